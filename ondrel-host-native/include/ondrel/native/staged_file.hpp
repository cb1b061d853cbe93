#pragma once
// A file written whole or not at all. The bytes go to a new hidden file next to the target,
// created exclusively under a name of its own, so two writers never share one; only after every
// byte is written, synced and closed does it take the target's name, either replacing what is
// there or only where nothing is. A write that fails or is abandoned removes its hidden file and
// leaves the target as it was.
//
//   auto file = StagedFile::open("out.csv", Existing::write_through);
//   if (file) file->write("a,b\n"); ... file->replace();
//
// Errors read "{target}: {the system's reason}": the hidden name never appears in them.

#include <filesystem>
#include <string>
#include <string_view>

#include "ondrel/base/result.hpp"

namespace ondrel::native {

// What becomes of an entry that already has the target's name.
enum class Existing {
  // A command-line output: a symbolic link is followed and the file it leads to is replaced (the
  // link stays); a device or pipe, which no rename can replace, is written directly (so
  // /dev/null and /dev/stdout work), its errors still checked up to the close.
  write_through,
  // A store's own file: whatever entry has the name (a link included) is what gets replaced.
  replace_entry,
};

class StagedFile {
 public:
  static Result<StagedFile> open(const std::filesystem::path& requested, Existing existing);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // The path the file will have (a followed link's destination); the descriptor to write to,
  // for writers that need one (libsndfile). Whoever writes through it reports its own failures
  // through `fail` so that the file is never put in place.
  const std::filesystem::path& target() const noexcept { return target_; }
  int fd() const noexcept { return fd_; }
  // Writes all of `bytes`, retrying short writes.
  Status write(std::string_view bytes);
  void fail() noexcept { failed_ = true; }

  // Syncs and closes the file, reporting what the system could not store; `replace` and
  // `place_new` do this first when it has not been done.
  Status complete();
  // Completes the file, then renames it over the target. An existing target keeps its
  // permission bits.
  Status replace();
  // Syncs and closes the file, then gives it the target's name only when no entry has that
  // name, atomically (a name taken meanwhile by another writer is never replaced). Answers
  // false, with the hidden file removed, when the name was taken.
  Result<bool> place_new();

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path temp, int fd) noexcept
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  Error failure(int error_number) const;
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temp_;  // empty when the target is written directly
  int fd_ = -1;
  bool failed_ = false;
  bool completed_ = false;
};

// Writes `bytes` as the whole file at `target`, a command-line output (write_through): the
// target changes only once all of it is stored. The error is the staged file's own text.
Status write_whole_file(const std::filesystem::path& target, std::string_view bytes);

// The text "{path}: {the system's reason}" for an errno value.
Error file_error(const std::filesystem::path& path, int error_number);

}  // namespace ondrel::native
