/*
 * Runs the gallery tool on the command-line arguments; an exception that escapes it ends the
 * program with status 1.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "ondrel/gallery/gallery_tool.hpp"
#include "prismel/tools/cli.hpp"

int main(int argc, char** argv) {
  return prismel::tools::guarded_main("ondrel-gallery", 1, [&] {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return ondrel::gallery::run_gallery_tool(args, std::cout, std::cerr);
  });
}
