/*
 * Checks StagedFile and write_whole_file on a real directory. For an ordinary target, writes
 * collect in a hidden file beside it, and only replace() or place_new() brings them under the
 * target's name. So the tests look at what the target holds and, through entries(), at whether a
 * hidden file stayed behind. Failures come from /dev/full, a missing folder and a file size limit
 * that applies to the whole process and has to be lifted again.
 */
#include "ondrel/native/staged_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "ondrel/testing/files.hpp"
#include "ondrel/testing/temp_home.hpp"

namespace ondrel::native {
namespace {
namespace fs = std::filesystem;
using ondrel::testing::put;
using ondrel::testing::slurp;

class StagedFileTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  // Initialised from home, so it must stay declared after it.
  fs::path dir = home.path();

  // Hidden files count too: directory_iterator leaves out only "." and "..".
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
};

TEST_F(StagedFileTest, TheTargetChangesOnlyWhenTheFileIsComplete) {
  put(dir / "out.txt", "old");
  // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so the check after
  // replace() shows that the old file's mode was carried over.
  fs::permissions(dir / "out.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    auto file = StagedFile::open(dir / "out.txt", Existing::write_through);
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_TRUE(file->write("new ").ok());
    ASSERT_TRUE(file->write("text").ok());
    EXPECT_EQ(slurp(dir / "out.txt"), "old");  // not yet
    EXPECT_EQ(entries(), 2u);                  // the hidden file beside it
    ASSERT_TRUE(file->replace().ok());
  }
  EXPECT_EQ(slurp(dir / "out.txt"), "new text");
  EXPECT_EQ(fs::status(dir / "out.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries(), 1u);

  // Abandoned or failed: the target stays, the hidden file goes.
  {
    // Without replace(), leaving the block destroys the object, which has to remove the hidden
    // file.
    auto file = StagedFile::open(dir / "out.txt", Existing::write_through);
    ASSERT_TRUE(file->write("half").ok());
  }
  {
    auto file = StagedFile::open(dir / "out.txt", Existing::write_through);
    ASSERT_TRUE(file->write("written by someone else").ok());
    // The write succeeded, so it is fail() that makes replace() refuse.
    file->fail();
    EXPECT_FALSE(file->replace().ok());
  }
  EXPECT_EQ(slurp(dir / "out.txt"), "new text");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(StagedFileTest, WriteWholeFileReplacesOnlyWithAllOfIt) {
  put(dir / "out.txt", "old");
  ASSERT_TRUE(write_whole_file(dir / "out.txt", "new text").ok());
  EXPECT_EQ(slurp(dir / "out.txt"), "new text");
  EXPECT_EQ(write_whole_file("/dev/full", "x").error(), "/dev/full: No space left on device");
  EXPECT_EQ(write_whole_file(dir / "none/x", "x").error(),
            (dir / "none/x").string() + ": No such file or directory");
  EXPECT_EQ(entries(), 1u) << "no hidden file stays behind";
}

// As on a full disk: the file may not grow past 10 bytes.
TEST_F(StagedFileTest, AWriteTheDiskRefusesLeavesTheTarget) {
  put(dir / "out.txt", "old");
  // SIGXFSZ ends the process by default; when it is ignored, the oversized write fails with EFBIG
  // instead.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  // Only the soft limit drops; with the hard one kept, an unprivileged process can raise it again.
  const rlimit limit{10, previous.rlim_max};
  setrlimit(RLIMIT_FSIZE, &limit);
  auto file = StagedFile::open(dir / "out.txt", Existing::write_through);
  // These are 19 bytes against a limit of 10. The kernel may take the first 10 as a short write,
  // which must not pass for success.
  const Status written = file->write("more than ten bytes");
  // Restored before the assertions, because a failing ASSERT returns from the test and would leave
  // the limit on for later tests. The signal handler follows, so the default action never meets
  // the lowered limit.
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), (dir / "out.txt").string() + ": File too large");
  EXPECT_FALSE(file->replace().ok());
  EXPECT_EQ(slurp(dir / "out.txt"), "old");
  // The object is still alive here, so the hidden file has to go on failure, not just in the
  // destructor.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(StagedFileTest, PlaceNewNeverReplaces) {
  auto first = StagedFile::open(dir / "name", Existing::replace_entry);
  // Both are staged for one name at the same time, so their hidden files need different names.
  auto second = StagedFile::open(dir / "name", Existing::replace_entry);
  ASSERT_TRUE(first->write("first").ok());
  ASSERT_TRUE(second->write("second").ok());
  EXPECT_EQ(first->place_new().value(), true);
  // A taken name is an ordinary answer, false, and not an error.
  EXPECT_EQ(second->place_new().value(), false);
  EXPECT_EQ(slurp(dir / "name"), "first");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(StagedFileTest, LinksDevicesAndFolders) {
  put(dir / "real.txt", "real");
  fs::create_symlink("real.txt", dir / "link.txt");
  // An output through a link replaces the file it leads to; the link stays.
  auto through = StagedFile::open(dir / "link.txt", Existing::write_through);
  ASSERT_TRUE(through->write("through").ok());
  ASSERT_TRUE(through->replace().ok());
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(slurp(dir / "real.txt"), "through");
  // A store's entry is replaced as it is, link or not.
  auto entry = StagedFile::open(dir / "link.txt", Existing::replace_entry);
  ASSERT_TRUE(entry->write("entry").ok());
  ASSERT_TRUE(entry->replace().ok());
  EXPECT_FALSE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(slurp(dir / "real.txt"), "through");
  // A device is written directly, its errors reported with the system's reason.
  auto null = StagedFile::open("/dev/null", Existing::write_through);
  ASSERT_TRUE(null.ok()) << null.error();
  ASSERT_TRUE(null->write("gone").ok());
  EXPECT_TRUE(null->replace().ok());
  // replace() must not rename a regular file over the device node.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  auto full = StagedFile::open("/dev/full", Existing::write_through);
  EXPECT_EQ(full->write("x").error(), "/dev/full: No space left on device");
  EXPECT_EQ(StagedFile::open(dir, Existing::write_through).error(), dir.string() + ": Is a directory");
  EXPECT_EQ(StagedFile::open(dir / "none/x", Existing::write_through).error(),
            (dir / "none/x").string() + ": No such file or directory");
  // A name that fits is never refused for the length of its temporary file's name.
  const fs::path longest = dir / std::string(255, 'n');
  // 255 bytes is the usual limit for a name on Linux, so a hidden name made by lengthening the
  // target's would not fit.
  auto file = StagedFile::open(longest, Existing::replace_entry);
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_TRUE(file->write("fits").ok());
  EXPECT_EQ(file->place_new().value(), true);
  EXPECT_EQ(slurp(longest), "fits");
}

}  // namespace
}  // namespace ondrel::native
