#include "ondrel/native/staged_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace ondrel::native {
namespace fs = std::filesystem;
namespace {

// Six letters and digits drawn afresh for every attempt; a collision only costs another try.
std::string random_tag() {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    bits = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^ static_cast<std::uint64_t>(::getpid());
  }
  std::string tag;
  for (int i = 0; i < 6; ++i) {
    tag += ALPHABET[bits % 36];
    bits /= 36;
  }
  return tag;
}

// ".{file name}.{tag}.tmp", hidden so that no listing shows it; a file name too long to carry
// along gives ".{tag}.tmp", so a name that fits is never refused for its temporary name.
fs::path temp_name(const fs::path& target, const std::string& tag) {
  const std::string file_name = target.filename().string();
  std::string name = "." + file_name + "." + tag + ".tmp";
  if (name.size() > NAME_MAX) {
    name = "." + tag + ".tmp";
  }
  return target.parent_path() / name;
}

}  // namespace

Error file_error(const fs::path& path, int error_number) {
  return error(path.string() + ": " + std::generic_category().message(error_number));
}

Result<StagedFile> StagedFile::open(const fs::path& requested, Existing existing) {
  fs::path target = requested;
  struct stat own {};
  const bool present = ::lstat(target.c_str(), &own) == 0;
  if (!present && errno != ENOENT) {
    return file_error(target, errno);
  }
  if (present && existing == Existing::write_through) {
    if (S_ISLNK(own.st_mode)) {
      std::error_code ec;
      target = fs::weakly_canonical(requested, ec);
      if (ec) {
        return file_error(requested, ec.value());
      }
    }
    struct stat seen {};
    if (::stat(target.c_str(), &seen) == 0) {
      if (S_ISDIR(seen.st_mode)) {
        return file_error(target, EISDIR);
      }
      if (!S_ISREG(seen.st_mode)) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
          return file_error(target, errno);
        }
        return StagedFile(target, {}, fd);
      }
      own = seen;
    }
  }
  // An existing file keeps its permission bits; a new one gets the usual 0666 before the mask.
  const bool replaces_file = present && S_ISREG(own.st_mode);
  for (int attempt = 0;; ++attempt) {
    fs::path temp = temp_name(target, random_tag());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 100) {
        continue;
      }
      return file_error(target, errno);
    }
    StagedFile file(target, std::move(temp), fd);
    if (replaces_file && ::fchmod(fd, own.st_mode & 07777) != 0) {
      return file_error(target, errno);
    }
    return file;
  }
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(other.fd_),
      failed_(other.failed_),
      completed_(other.completed_) {
  other.temp_.clear();
  other.fd_ = -1;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

Error StagedFile::failure(int error_number) const { return file_error(target_, error_number); }

Status StagedFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      failed_ = true;
      return failure(n < 0 ? errno : EIO);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return success();
}

Status StagedFile::complete() {
  if (completed_) {
    return success();
  }
  if (fd_ < 0 || failed_) {
    discard();
    return failure(EIO);
  }
  // A device or pipe written directly has nothing to sync (and some refuse fsync).
  int error_number = 0;
  if (!temp_.empty() && ::fsync(fd_) != 0) {
    error_number = errno;
  }
  // Errors of delayed writes (a full disk on some file systems) surface only here.
  if (::close(fd_) != 0 && error_number == 0 && errno != EINTR) {
    error_number = errno;
  }
  fd_ = -1;
  if (error_number != 0) {
    discard();
    return failure(error_number);
  }
  completed_ = true;
  return success();
}

Status StagedFile::replace() {
  if (Status completed = complete(); !completed) {
    return completed;
  }
  if (temp_.empty()) {
    return success();
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int error_number = errno;
    discard();
    return failure(error_number);
  }
  temp_.clear();
  return success();
}

Result<bool> StagedFile::place_new() {
  if (Status completed = complete(); !completed) {
    return error(completed.error());
  }
  if (temp_.empty()) {
    return false;  // the name belongs to a device or pipe
  }
  int result = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
    // A file system without the no-replace rename: a hard link is just as exclusive, and the
    // hidden name is dropped once the file has its own.
    result = ::link(temp_.c_str(), target_.c_str());
    if (result == 0) {
      ::unlink(temp_.c_str());
      temp_.clear();
      return true;
    }
  }
  if (result != 0) {
    const int error_number = errno;
    discard();
    if (error_number == EEXIST) {
      return false;
    }
    return failure(error_number);
  }
  temp_.clear();
  return true;
}

Status write_whole_file(const fs::path& target, std::string_view bytes) {
  auto file = StagedFile::open(target, Existing::write_through);
  if (!file) {
    return error(file.error());
  }
  if (Status written = file->write(bytes); !written) {
    file->fail();
    return written;
  }
  return file->replace();
}

}  // namespace ondrel::native
