#pragma once
// Reading a whole file with its failures as values: plain reads, because a stream would throw
// on a read error (a directory, a failing disk) instead of reporting it.

#include <filesystem>
#include <string>

#include "ondrel/base/result.hpp"

namespace ondrel {

enum class FileKind {
  Any,      // whatever the path names: a pipe or a device is read to its end
  Regular,  // a regular file only, opened without blocking (a pipe planted in its place must
            // not hang the caller); anything else is "it is not a regular file"
};

// The whole file's bytes, or the system's reason why it cannot be read (a directory gives the
// text of EISDIR). `error_number`, when given, receives the errno of the failure, or 0.
Result<std::string> read_whole_file(const std::filesystem::path& path, FileKind kind = FileKind::Any,
                                    int* error_number = nullptr);

}  // namespace ondrel
