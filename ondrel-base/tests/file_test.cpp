#include "ondrel/base/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace ondrel {
namespace {

namespace fs = std::filesystem;

// A self-deleting folder holding a file with bytes (NUL and non-UTF-8 included), a folder and a
// pipe.
struct Folder {
  Folder() : path(fs::temp_directory_path() / ("ondrel-file-" + std::to_string(::getpid()))) {
    fs::create_directories(path / "folder");
    std::ofstream(path / "file", std::ios::binary) << std::string("one\0two\xff", 8);
    ::mkfifo((path / "pipe").c_str(), 0600);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

TEST(File, ReadsWholeFilesAndReportsWhyOthersCannotBeRead) {
  const Folder folder;
  struct Case {
    const char* name;
    FileKind kind;
    bool ok;
    int error_number;
    const char* error;  // when not ok
  };
  const Case cases[] = {
      {"file", FileKind::Any, true, 0, ""},
      {"file", FileKind::Regular, true, 0, ""},
      {"missing", FileKind::Any, false, ENOENT, "No such file or directory"},
      {"folder", FileKind::Any, false, EISDIR, "Is a directory"},
      {"folder", FileKind::Regular, false, EISDIR, "Is a directory"},
      // Opened without blocking: no writer ever comes, and the read must not wait for one.
      {"pipe", FileKind::Regular, false, 0, "it is not a regular file"},
  };
  for (const Case& c : cases) {
    int error_number = -1;
    const Result<std::string> read = read_whole_file(folder.path / c.name, c.kind, &error_number);
    ASSERT_EQ(read.ok(), c.ok) << c.name;
    EXPECT_EQ(error_number, c.error_number) << c.name;
    if (c.ok) {
      EXPECT_EQ(*read, std::string("one\0two\xff", 8)) << c.name;
    } else {
      EXPECT_EQ(read.error(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace ondrel
