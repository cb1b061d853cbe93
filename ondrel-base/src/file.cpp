/*
 * Reads a file through a plain descriptor and turns a system failure into its message and errno.
 * The path is opened first, then the open descriptor is checked and read to its end, and it is
 * closed whether or not the read succeeded.
 */
#include "ondrel/base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ondrel {

namespace {

// Sized for one read of a typical preset or state file.
constexpr std::size_t READ_CHUNK = 65536;

Result<std::string> read_open_file(int fd, FileKind kind, int& error_number) {
  struct stat info {};
  // A directory becomes EISDIR before the kind is looked at, so both kinds report it alike. The
  // refusal below leaves the number at 0, as no system call failed.
  error_number = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  if (error_number == 0 && kind == FileKind::Regular && !S_ISREG(info.st_mode)) {
    return error("it is not a regular file");
  }
  std::string bytes;
  char buffer[READ_CHUNK];
  while (error_number == 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal may interrupt the read before any byte arrives; that is no failure, so it is tried
    // again.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      error_number = errno;
    } else if (n == 0) {
      break;
    } else {
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Bytes gathered before a failed read are dropped, never returned as a shorter file.
  if (error_number != 0) {
    return error(std::generic_category().message(error_number));
  }
  return bytes;
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path, FileKind kind, int* error_number) {
  const int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC | (kind == FileKind::Regular ? O_NONBLOCK : 0);
  const int fd = ::open(path.c_str(), flags);
  int failure = fd < 0 ? errno : 0;
  Result<std::string> bytes = fd < 0 ? Result<std::string>(error(std::generic_category().message(failure)))
                                     : read_open_file(fd, kind, failure);
  if (fd >= 0) {
    ::close(fd);
  }
  if (error_number != nullptr) {
    *error_number = failure;
  }
  return bytes;
}

}  // namespace ondrel
