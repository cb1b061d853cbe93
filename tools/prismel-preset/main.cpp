/*
 * Turns argv into string views without the program name and runs the preset tool inside
 * guarded_main.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "prismel/preset_tool.hpp"
#include "prismel/tools/cli.hpp"

int main(int argc, char** argv) {
  return prismel::tools::guarded_main("prismel-preset", 1, [&] {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return prismel::run_preset_tool(args, std::cout, std::cerr);
  });
}
