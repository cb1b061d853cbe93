#include "ondrel/preset_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "ondrel/model/preset.hpp"

namespace ondrel {

Result<std::string> read_text_file(const std::filesystem::path& path) {
  // Plain reads: a stream would throw on a read error (a directory, a failing disk) instead of
  // reporting it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return error(std::generic_category().message(errno));
  }
  struct stat info {};
  int error_number = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  std::string text;
  char buffer[65536];
  while (error_number == 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      error_number = errno;
    } else if (n == 0) {
      break;
    } else {
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (error_number != 0) {
    return error(std::generic_category().message(error_number));
  }
  if (!is_valid_utf8(text)) {
    return error("the file is not UTF-8 text");
  }
  return text;
}

}  // namespace ondrel
