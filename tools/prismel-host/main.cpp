/*
 * Hands the command line, without the program name, to run_host_tool and returns its exit code.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "prismel/host_tool.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  return prismel::run_host_tool(args, std::cout, std::cerr);
}
