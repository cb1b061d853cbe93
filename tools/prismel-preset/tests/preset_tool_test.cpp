/*
 * Runs the preset command-line tool inside the test program and compares its exit status and
 * output with exact expected text. Most tests call run() several times against one store, so each
 * call sees what the earlier ones left there. The fixture supplies a temporary home and the path
 * of the preset folder under it, which lets a test put files in place or inspect them without the
 * tool. Two tests fork real processes through run_in_processes, one to make imports collide and
 * one to meet file permissions as an ordinary user. Sample presets come from a checked-in data
 * folder.
 */
#include "prismel/preset_tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "ondrel/model/preset.hpp"
#include "ondrel/testing/files.hpp"
#include "ondrel/testing/temp_home.hpp"
#include "prismel/params.hpp"

namespace prismel {
namespace {
namespace fs = std::filesystem;
using ondrel::testing::put;
using ondrel::testing::slurp;

// The folder of sample presets, given as a macro from outside this source. Expected messages
// contain full paths under it, so they are built with data() and not written out.
const fs::path DATA = PRESET_TOOL_DATA;

// What one run left behind. Statuses the tests expect are 0 for success, 1 for a reported problem
// and 2 for wrong usage; run_in_processes can add 99 and -1 for processes that went wrong.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// The views borrow the strings in args, so args is taken by value and lives until the tool has
// returned.
Outcome run(std::vector<std::string> args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out;
  std::ostringstream err;
  const int status = run_preset_tool(views, out, err);
  return {status, out.str(), err.str()};
}

std::string data(const char* name) { return (DATA / name).string(); }

// Reads until end of file and then closes fd, so the caller must not use it again. End of file
// comes only when no process holds the write end any more, which is why the parent closes its own
// copy after each fork.
std::string read_pipe(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// Runs the tool in `count` processes at once (as many programs sharing one store), held at a
// gate until all are started. With `unprivileged`, a process running as root first becomes
// the user nobody, so that file permissions apply to it.
std::vector<Outcome> run_in_processes(std::size_t count, const std::vector<std::string>& args,
                                      bool unprivileged = false) {
  // Nothing is ever written to the gate. A child's read returns at end of file, which needs the
  // parent and every child to have closed their copies of gate[1], so no child goes ahead before
  // the last one is running.
  int gate[2];
  EXPECT_EQ(::pipe(gate), 0);
  std::vector<std::pair<pid_t, std::array<int, 2>>> children;
  for (std::size_t i = 0; i < count; ++i) {
    // Each child gets its own two pipes. The parent drops the write ends before the next fork, so
    // a later child cannot inherit them and hold an earlier child's output open.
    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      ::close(out[0]);
      ::close(err[0]);
      char go;
      (void)::read(gate[0], &go, 1);  // returns when the parent closes the gate
      // The group is changed first, because after setuid the process no longer has the right to
      // change it. Status 99 marks a failed switch, so that a run still made as root cannot pass
      // for an unprivileged one.
      if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        ::_exit(99);
      }
      const Outcome r = run(args);
      const auto send = [](int fd, const std::string& text) {
        // write may take only part of the text, so the loop goes on from where the last call
        // stopped.
        for (std::size_t done = 0; done < text.size();) {
          const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
          if (n <= 0) {
            return;
          }
          done += static_cast<std::size_t>(n);
        }
      };
      send(out[1], r.out);
      // After this the child leaves through _exit, which skips the exit handlers and the buffered
      // output it copied from the test program at the fork.
      send(err[1], r.err);
      ::_exit(r.status);
    }
    ::close(out[1]);
    ::close(err[1]);
    children.push_back({pid, {out[0], err[0]}});
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<Outcome> outcomes;
  for (auto& [pid, fds] : children) {
    // Braces evaluate from left to right, so standard output is read before standard error. Both
    // are read before waitpid, since a child blocked on a full pipe could not exit while the
    // parent only waited.
    Outcome r{-1, read_pipe(fds[0]), read_pipe(fds[1])};
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and becomes -1, which no test expects, so a
    // crash shows up as a failure.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcomes.push_back(r);
  }
  return outcomes;
}

// A Prismel preset with the default values under `name`.
std::string preset_named(const std::string& name) {
  // capture receives only the name and the values, so the product and version have to be filled in
  // before the text is written.
  ondrel::Preset preset = ondrel::Preset::capture(name, PARAMS, default_values());
  preset.product = std::string(PRODUCT_NAME);
  preset.version = std::string(PRODUCT_VERSION);
  return preset.to_text(PARAMS);
}

class PresetToolTest : public ::testing::Test {
 protected:
  ondrel::testing::TempHome home;
  // Initialised from home, so it must stay declared after it. Google Test builds a new fixture for
  // each test, which means that no store carries over from one test to the next.
  fs::path root = home.path() / "Library/Audio/Presets/Corvane Labs/Prismel";
};

// The checked-in preset captured from the defaults must keep loading and keep being written
// byte for byte the same.
TEST(GoldenPreset, DefaultsWriteTheGoldenFile) {
  ondrel::Preset init = ondrel::Preset::capture("Init", PARAMS, default_values());
  init.product = std::string(PRODUCT_NAME);
  init.version = std::string(PRODUCT_VERSION);
  // A change to the defaults, the product version or the text format makes this comparison fail,
  // even if writing and parsing still agree with each other.
  const std::string golden = slurp(DATA / "init.preset");
  EXPECT_EQ(init.to_text(PARAMS), golden);
  const auto back = ondrel::Preset::parse(golden);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, init);
  const auto defaults = default_values();
  // Compares the floats exactly, so the text has to carry enough digits to bring each default
  // value back unchanged.
  EXPECT_EQ(back->values_for(PARAMS), std::vector<float>(defaults.begin(), defaults.end()));
}

TEST_F(PresetToolTest, CheckNamesGoodFilesAndReportsEachError) {
  // out and err hold only what follows the file's path and a colon. An empty string means that the
  // stream must stay empty, so a good file may print nothing on standard error and a bad one
  // nothing on standard output.
  struct Case {
    const char* file;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"init.preset", 0, "Init", ""},
      {"glass_choir.preset", 0, "Glass Choir #2", ""},
      {"bad_number.preset", 1, "", "line 6: \"twenty-five\" is not a number"},
      {"no_name.preset", 1, "", "no `name = ...` line"},
      {"truncated.preset", 1, "", "line 6: \"\" is not a number"},
      {"old_version.preset", 1, "", "it was made by Prismel 0.2.0; this is 0.3.0, which reads 0.3.x"},
      {"other_product.preset", 1, "", "it is a Lumen preset, not Prismel"},
      {"future_format.preset", 1, "", "line 2: preset format \"2\" is not supported (this build reads format 1)"},
      {"wrong_library.presetbank", 1, "",
       "line 2: preset library version \"2\" is not supported (this build reads version 1)"},
  };
  for (const Case& c : cases) {
    const Outcome r = run({"check", data(c.file)});
    EXPECT_EQ(r.status, c.status) << c.file;
    EXPECT_EQ(r.out, c.out.empty() ? "" : data(c.file) + ": " + c.out + "\n") << c.file;
    EXPECT_EQ(r.err, c.err.empty() ? "" : data(c.file) + ": " + c.err + "\n") << c.file;
  }
  // The library with the faulty entry comes first and init.preset is still reported, so one bad
  // file sets the status to 1 without stopping the rest. The brackets in the message name the
  // entry inside the library.
  const Outcome library = run({"check", data("pack.presetbank"), data("init.preset")});
  EXPECT_EQ(library.status, 1);
  EXPECT_EQ(library.out, data("init.preset") + ": Init\n");
  EXPECT_EQ(library.err, data("pack.presetbank") +
                             ": [Pads/Old]: it was made by Prismel 0.2.0; this is 0.3.0, which reads 0.3.x\n");
  const Outcome missing = run({"check", data("absent.preset")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, data("absent.preset") + ": No such file or directory\n");
}

TEST_F(PresetToolTest, ImportExportListAndShow) {
  // All three sources hold an Init. The first import takes the name, the second becomes "Init 2"
  // and the library's becomes "Init 3", which is the one renamed preset of the last line.
  const Outcome first = run({"import", data("init.preset"), data("init.preset"), data("pack.presetbank")});
  EXPECT_EQ(first.status, 1);  // one library preset was skipped
  EXPECT_EQ(first.out, data("init.preset") + ": Imported 1 preset\n" + data("init.preset") +
                           ": Imported 1 preset (1 renamed)\n" + data("pack.presetbank") +
                           ": Imported 2 presets (1 renamed, 1 skipped: \u201cOld\u201d: it was made by Prismel "
                           "0.2.0; this is 0.3.0, which reads 0.3.x)\n");
  // Renaming on import changes only the file's name. The bytes stay those of init.preset, so the
  // name line inside still says Init.
  EXPECT_EQ(slurp(root / "Init 2.preset"), slurp(DATA / "init.preset"));

  const Outcome list = run({"list"});
  EXPECT_EQ(list.status, 0);
  // Presets outside folders come first, then each folder with its presets. Drafts/ is listed
  // although it holds none.
  EXPECT_EQ(list.out, "Init\nInit 2\nInit 3\nDrafts/\nPads/\nPads/Warm\n");
  const Outcome show = run({"show", "Pads/Warm"});
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.out.find("name = Warm\np7 = 150"), std::string::npos);
  EXPECT_EQ(run({"show", "Pads/Cold"}).err, "no preset \"Pads/Cold\"\n");

  const fs::path bank = home.path() / "all.presetbank";
  const Outcome exported = run({"export", bank.string()});
  // The four are Init, Init 2, Init 3 and Pads/Warm; the empty folder does not count. Checking the
  // exported library afterwards shows that the tool accepts what it wrote.
  EXPECT_EQ(exported.out, "Exported 4 presets to " + bank.string() + "\n");
  const Outcome check = run({"check", bank.string()});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, bank.string() + ": 4 presets\n");

  EXPECT_EQ(run({"import", data("bad_number.preset")}).err,
            data("bad_number.preset") + ": line 6: \"twenty-five\" is not a number\n");
}

TEST_F(PresetToolTest, RandomIsReproducibleBySeed) {
  // The seed is typed in lower case and reported in upper case. The second run uses the upper-case
  // form with another name and must give the same values, so neither the case nor the name may
  // influence them.
  const Outcome a = run({"random", "0sjfx", "--folder", "Dice"});
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, "seed 0SJFX: Dice/Random 0SJFX\n");
  const Outcome b = run({"random", "0SJFX", "--name", "Again"});
  EXPECT_EQ(b.out, "seed 0SJFX: Again\n");
  const auto first = ondrel::Preset::parse(slurp(root / "Dice/Random 0SJFX.preset"));
  const auto second = ondrel::Preset::parse(slurp(root / "Again.preset"));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->values, second->values);
  EXPECT_EQ(first->comment, "Random, seed 0SJFX");
  EXPECT_EQ(first->product, "Prismel");

  // Unlike import, random does not look for a free name when the chosen one is taken; it refuses.
  const Outcome twice = run({"random", "0SJFX", "--name", "Again"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "a preset called \"Again\" already exists\n");
  const Outcome fresh = run({"random"});
  EXPECT_EQ(fresh.status, 0);
  // The tool picks this seed itself, so only the length of the line is known: five characters for
  // the seed, printed twice.
  ASSERT_EQ(fresh.out.size(), std::string("seed XXXXX: Random XXXXX\n").size()) << fresh.out;
  // A malformed seed counts as wrong usage.
  EXPECT_EQ(run({"random", "NOPE!"}).status, 2);
  EXPECT_EQ(run({"random", "1", "--name", "../x"}).err,
            "\"../x\" can't be a preset name (no / \\ : or leading dot)\n");
}

TEST_F(PresetToolTest, RemoveMoveAndFolders) {
  ASSERT_EQ(run({"random", "1", "--name", "Lead"}).status, 0);
  ASSERT_EQ(run({"random", "2", "--name", "Bass"}).status, 0);
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The steps share one store, so their order matters. Lead moves into Pads, and the bare name
  // Warm then renames it where it is, giving Pads/Warm. Renaming the folder makes that Soft/Warm.
  // Bass goes into Soft, back out through "/", and is removed. Soft/Warm is all that remains.
  const Step steps[] = {
      {{"mkdir", "Pads"}, 0, ""},
      {{"mkdir", "pads/x"}, 1, "\"pads/x\" can't be a folder name (no / \\ : or leading dot)\n"},
      {{"mv", "Lead", "Bass"}, 1, "a preset called \"Bass\" already exists\n"},
      {{"mv", "Lead", "Keys/"}, 1, "no folder \"Keys\"\n"},
      {{"mv", "Lead", "Pads/"}, 0, ""},
      {{"mv", "Pads/Lead", "Warm"}, 0, ""},
      {{"mv", "Pads/", "Soft/"}, 0, ""},
      {{"mv", "Bass", "Soft/"}, 0, ""},
      {{"mv", "Soft/Bass", "/"}, 0, ""},
      {{"rm", "Soft/Gone"}, 1, "no preset \"Soft/Gone\"\n"},
      {{"rm", "Bass"}, 0, ""},
      {{"mv", "Soft/", "Plain"}, 2, ""},
  };
  for (const Step& s : steps) {
    const Outcome r = run(s.args);
    EXPECT_EQ(r.status, s.status) << s.args[0] << " " << s.args[1];
    // Status 2 comes with usage text, which these steps leave unchecked.
    if (s.status != 2) {
      EXPECT_EQ(r.err, s.err) << s.args[0] << " " << s.args[1];
    }
  }
  EXPECT_EQ(run({"list"}).out, "Soft/\nSoft/Warm\n");
  // The folder still holds Warm, so removing a folder removes its presets too, as the empty list
  // below shows.
  EXPECT_EQ(run({"rm", "Soft/"}).status, 0);
  EXPECT_EQ(run({"list"}).out, "");
}

// Programs importing into one store at the same time never overwrite each other's presets:
// every preset each one reports is a file afterwards, renamed where another took its name.
TEST_F(PresetToolTest, ParallelImportsKeepEveryPreset) {
  constexpr std::size_t COPIES = 8;
  std::string bank = "# ondrel preset library\nlibrary = 1\nproduct = Prismel\nversion = 0.3.0\n";
  const std::vector<std::string> names = {"Lead", "Bass", "Keys", "Pads/Warm", "Pads/Airy", "Drafts/Sketch"};
  for (const std::string& name : names) {
    // For a name without a slash, find returns npos and adding 1 wraps to 0, so the whole name is
    // kept. "Pads/Warm" gives "Warm".
    bank += "\n[" + name + "]\n" + preset_named(name.substr(name.find('/') + 1));
  }
  const fs::path file = home.path() / "pack.presetbank";
  put(file, bank);
  std::size_t reported = 0;
  for (const Outcome& r : run_in_processes(COPIES, {"import", file.string()})) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto at = r.out.find(": Imported ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // 11 is the length of ": Imported ", so the number starts there, and stoul stops at the first
    // character that is not a digit.
    reported += std::stoul(r.out.substr(at + 11));
  }
  // 8 processes with 6 presets each must report 48. The list then has 48 preset lines and one line
  // each for Pads/ and Drafts/.
  EXPECT_EQ(reported, COPIES * names.size());
  const Outcome list = run({"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  const auto lines = std::count(list.out.begin(), list.out.end(), '\n');
  EXPECT_EQ(static_cast<std::size_t>(lines), COPIES * names.size() + 2) << list.out;  // and two folder lines
  // Eight copies of one name fill the plain name and the numbers 2 to 8, so the file numbered 8
  // exists only if no copy was lost or skipped.
  for (const char* name : {"Lead 8.preset", "Pads/Warm 8.preset", "Drafts/Sketch 8.preset"}) {
    EXPECT_EQ(slurp(root / name).substr(0, 15), "# ondrel preset") << name;
  }
  std::size_t hidden = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // A name with a leading dot cannot be a preset, so such an entry would be something an import
    // left behind.
    hidden += entry.path().filename().string().starts_with(".");
  }
  EXPECT_EQ(hidden, 0u);

  // Each process picks its own seed but asks for the same name. Exactly one may create the file,
  // and the others must see it as taken.
  const auto racers = run_in_processes(COPIES, {"random", "--name", "Same"});
  EXPECT_EQ(std::count_if(racers.begin(), racers.end(), [](const Outcome& r) { return r.status == 0; }), 1);
  for (const Outcome& r : racers) {
    EXPECT_TRUE(r.status == 0 || r.err == "a preset called \"Same\" already exists\n") << r.err;
  }
}

TEST_F(PresetToolTest, AStoreRootThatIsAFileIsReportedAndKeepsTheBackup) {
  put(root, "a file where the preset folder should be");
  const fs::path backup = home.path() / "backup.presetbank";
  put(backup, "the old backup");
  const std::string problem = "the preset folder " + root.string() + " can't be read: Not a directory\n";
  const Outcome list = run({"list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err, problem);
  // An existing backup is not replaced by an export known to be incomplete. With --force it is
  // replaced, here by a bare library header, but the status stays 1 because the store could not be
  // read.
  const Outcome exported = run({"export", backup.string()});
  EXPECT_EQ(exported.status, 1);
  EXPECT_EQ(exported.err, problem + backup.string() +
                              " is kept as it was: this export would lack what could not be read (--force "
                              "replaces it)\n");
  EXPECT_EQ(exported.out, "");
  EXPECT_EQ(slurp(backup), "the old backup");
  const Outcome forced = run({"export", "--force", backup.string()});
  EXPECT_EQ(forced.status, 1);
  EXPECT_EQ(forced.out, "Exported 0 presets to " + backup.string() + "\n");
  EXPECT_EQ(slurp(backup), "# ondrel preset library\nlibrary = 1\nproduct = Prismel\nversion = 0.3.0\n");
}

TEST_F(PresetToolTest, PresetsThatCannotBeReadAreNamedNotHidden) {
  ASSERT_EQ(run({"import", data("init.preset")}).status, 0);
  ASSERT_EQ(run({"random", "1", "--folder", "Pads", "--name", "Warm"}).status, 0);
  // The byte 0xff never occurs in UTF-8. The link made next points at its own name, so opening it
  // fails with too many levels of symbolic links.
  put(root / "Pads/Bad.preset", "name = Bad\xff\n");
  fs::create_symlink("Loop.preset", root / "Loop.preset");

  const Outcome list = run({"list"});
  EXPECT_EQ(list.status, 1);
  // Pads/Bad is listed without complaint, since its text only matters once it is read. Loop cannot
  // be reached at all, so it appears on standard error instead.
  EXPECT_EQ(list.out, "Init\nPads/\nPads/Bad\nPads/Warm\n");
  EXPECT_EQ(list.err, "preset \"Loop\" can't be read: Too many levels of symbolic links\n");

  struct Case {
    const char* name;
    std::string err;
  };
  const Case cases[] = {
      {"Pads/Bad", "preset \"Pads/Bad\" can't be read: it is not UTF-8 text\n"},
      {"Loop", "preset \"Loop\" can't be read: Too many levels of symbolic links\n"},
      {"Pads/Gone", "no preset \"Pads/Gone\"\n"},
  };
  for (const Case& c : cases) {
    const Outcome show = run({"show", c.name});
    EXPECT_EQ(show.status, 1) << c.name;
    EXPECT_EQ(show.err, c.err) << c.name;
  }

  const fs::path bank = home.path() / "all.presetbank";
  // No bank exists yet, so the incomplete export is written: Init and Pads/Warm go in, the two
  // unreadable presets are named, and the status is 1.
  const Outcome exported = run({"export", bank.string()});
  EXPECT_EQ(exported.status, 1);
  EXPECT_EQ(exported.err,
            "preset \"Loop\" can't be read: Too many levels of symbolic links\n"
            "preset \"Pads/Bad\" can't be read: it is not UTF-8 text\n");
  EXPECT_EQ(exported.out, "Exported 2 presets to " + bank.string() + "\n");
  EXPECT_EQ(run({"check", bank.string()}).out, bank.string() + ": 2 presets\n");
  // A second export that would again lack them leaves the first alone unless forced.
  put(bank, "kept");
  EXPECT_EQ(run({"export", bank.string()}).status, 1);
  EXPECT_EQ(slurp(bank), "kept");
  EXPECT_EQ(run({"export", bank.string(), "--force"}).out, "Exported 2 presets to " + bank.string() + "\n");
  fs::remove(root / "Pads/Bad.preset");
  fs::remove(root / "Loop.preset");
  // With the unreadable presets gone the export is complete, so it replaces the existing bank
  // without --force.
  const Outcome clean = run({"export", bank.string()});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
}

TEST_F(PresetToolTest, AFolderThatCannotBeReadIsNamed) {
  ASSERT_EQ(run({"random", "1", "--folder", "Pads", "--name", "Warm"}).status, 0);
  ASSERT_EQ(run({"random", "2", "--name", "Lead"}).status, 0);
  // The unprivileged process must reach the store; only the folder is closed to it.
  fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(home.path() / "out");
  // The unprivileged process has to create the bank, so its folder must be writable by everyone.
  fs::permissions(home.path() / "out", fs::perms::all);
  fs::permissions(root / "Pads", fs::perms::none);
  const fs::path bank = home.path() / "out/all.presetbank";
  // Root ignores permission bits, so these runs need the child process that gives up root. When
  // the tests already run as an ordinary user, nothing is switched.
  const Outcome list = run_in_processes(1, {"list"}, true).front();
  const Outcome exported = run_in_processes(1, {"export", bank.string()}, true).front();
  // Access comes back before the checks, since an ordinary user could not list or empty the folder
  // otherwise.
  fs::permissions(root / "Pads", fs::perms::owner_all);
  EXPECT_EQ(list.status, 1);
  // The folder itself is still listed, because its name is read from the store's root; only its
  // contents are missing.
  EXPECT_EQ(list.out, "Lead\nPads/\n");
  EXPECT_EQ(list.err, "folder \"Pads\" can't be read: Permission denied\n");
  EXPECT_EQ(exported.status, 1);
  EXPECT_EQ(exported.err, "folder \"Pads\" can't be read: Permission denied\n");
  EXPECT_EQ(exported.out, "Exported 1 preset to " + bank.string() + "\n");
}

// Whatever is in the way, the tool answers with a line, never an abort.
TEST_F(PresetToolTest, UnreadableFilesEndInAMessage) {
  // A folder with a preset's file name: it looks like a preset until it is read.
  fs::create_directories(root / "Folder.preset");
  const Outcome show = run({"show", "Folder"});
  EXPECT_EQ(show.status, 1);
  EXPECT_EQ(show.err, "preset \"Folder\" can't be read: Is a directory\n");
  const Outcome check = run({"check", "/proc/self/mem"});  // opens, then fails to read
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err, "/proc/self/mem: Input/output error\n");
  const Outcome import = run({"import", root.string()});
  EXPECT_EQ(import.status, 1);
  EXPECT_EQ(import.err, root.string() + ": Is a directory\n");
}

TEST_F(PresetToolTest, NamesTooLongOrWithControlCharactersAreReportedByName) {
  const std::string too_long(250, 'x');   // 257 bytes with ".preset"
  const std::string just_fits(245, 'y');  // 252 bytes; its temporary file's name would not fit
  const std::string too_long_error =
      "\"" + too_long + "\" can't be a preset name (too long for the file system)\n";
  ASSERT_EQ(run({"random", "1", "--name", "Lead"}).status, 0);
  const Outcome created = run({"random", "2", "--name", too_long});
  EXPECT_EQ(created.status, 1);
  EXPECT_EQ(created.err, too_long_error);
  const Outcome moved = run({"mv", "Lead", too_long});
  EXPECT_EQ(moved.status, 1);
  EXPECT_EQ(moved.err, too_long_error);
  // Folders get no suffix, so 256 characters are one more than the usual limit of 255 bytes.
  const Outcome folder = run({"mkdir", std::string(256, 'z')});
  EXPECT_EQ(folder.err,
            "\"" + std::string(256, 'z') + "\" can't be a folder name (too long for the file system)\n");
  const Outcome fits = run({"random", "3", "--name", just_fits});
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_TRUE(fs::exists(root / (just_fits + ".preset")));

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"random", "1", "--name", "a\x1b[31mb"},
       "\"a\\x1b[31mb\" can't be a preset name (no / \\ : or leading dot)\n"},
      {{"show", "Pads/\x1b]0;owned\x07"},
       "\"\\x1b]0;owned\\x07\" can't be a preset name (no / \\ : or leading dot)\n"},
      {{"rm",
        "Le\x01"
        "ad"},
       "\"Le\\x01ad\" can't be a preset name (no / \\ : or leading dot)\n"},
      {{"mkdir",
        "x\xc2\x9b"
        "2J"},
       "\"x\\u009b2J\" can't be a folder name (no / \\ : or leading dot)\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  const fs::path bank = home.path() / "odd.presetbank";
  // Here the control character comes from a library's entry heading and not from the command line,
  // and the message must escape it all the same.
  put(bank, "# ondrel preset library\nlibrary = 1\nproduct = Prismel\nversion = 0.3.0\n\n[Bad\x1b[2JName]\n" +
                preset_named("Bad"));
  const Outcome import = run({"import", bank.string()});
  EXPECT_EQ(import.err.find('\x1b'), std::string::npos) << import.err;
  EXPECT_NE(import.err.find("Bad\\x1b[2JName"), std::string::npos) << import.err;
}

TEST_F(PresetToolTest, HelpAndUsage) {
  const Outcome overview = run({"--help"});
  EXPECT_EQ(overview.status, 0);
  EXPECT_NE(overview.out.find("usage: prismel-preset COMMAND"), std::string::npos);
  for (const char* command : {"list", "show", "check", "import", "export", "random", "rm", "mv", "mkdir"}) {
    const Outcome help = run({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_TRUE(help.out.starts_with(std::string("usage: prismel-preset ") + command)) << command;
  }
  // No command, a missing argument and an unknown command all count as wrong usage.
  EXPECT_EQ(run({}).status, 2);
  EXPECT_EQ(run({"show"}).status, 2);
  EXPECT_EQ(run({"frobnicate"}).status, 2);
  ::unsetenv("HOME");
  // HOME is gone while the process keeps running, so the tool has to look it up on each run. This
  // comes last because the test has no store from here on.
  const Outcome homeless = run({"list"});
  EXPECT_EQ(homeless.status, 1);
  EXPECT_EQ(homeless.err, "prismel-preset: HOME is not set, so there is no preset folder\n");
}

}  // namespace
}  // namespace prismel
