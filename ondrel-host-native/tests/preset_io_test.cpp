/*
 * Runs NativePresetIo against shell scripts that stand in for zenity and kdialog, then checks the
 * arguments they got, the files on disk and the events that come back. What a script does is set
 * through environment variables, so a test sets them before it makes the request. The request
 * returns at once, settle() polls until the dialog is over, and argv() reads back what the last
 * script logged. PATH and the other variables belong to the whole process, so these tests can't
 * run side by side in threads.
 */
#include "ondrel/native/preset_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "ondrel/testing/files.hpp"
#include "ondrel/testing/temp_home.hpp"

namespace ondrel::native {
namespace {

namespace fs = std::filesystem;

// A PATH with stand-ins for the dialog programs: each records its arguments (one per line) and
// answers what the test put in the environment, after an optional delay.
class FakeDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv gives null when the variable is unset, and a std::string must not be built from null.
    // old_path_ then stays empty.
    if (const char* path = std::getenv("PATH")) {
      old_path_ = path;
    }
    bin_ = home_.path() / "bin";
    fs::create_directories(bin_);
    // PATH is replaced, not extended, so a real zenity or kdialog on the machine is never started
    // by these tests.
    setenv("PATH", bin_.c_str(), 1);
    setenv("FAKE_DIALOG_LOG", (home_.path() / "argv.txt").c_str(), 1);
    // Values left by an earlier test in the same process would change the script's behaviour.
    // Without them it prints no answer, exits with 0 and doesn't sleep.
    unsetenv("FAKE_DIALOG_ANSWER");
    unsetenv("FAKE_DIALOG_STATUS");
    unsetenv("FAKE_DIALOG_DELAY");
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  void install(const char* name) {
    const fs::path script = bin_ / name;
    // The stream is a temporary, so the script is written and closed by the end of this statement,
    // before it can be run. The script logs its arguments before it sleeps, which lets a test read
    // them while the dialog is still open.
    std::ofstream(script) << "#!/bin/sh\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$FAKE_DIALOG_LOG\"\n"
                             // PATH holds only the stand-ins: sleep by its full name.
                             "/bin/sleep \"${FAKE_DIALOG_DELAY:-0}\"\n"
                             "[ -n \"$FAKE_DIALOG_ANSWER\" ] && printf '%s\\n' \"$FAKE_DIALOG_ANSWER\"\n"
                             "exit \"${FAKE_DIALOG_STATUS:-0}\"\n";
    // A new file from ofstream has no execute bit, and find_dialog_program() passes over a program
    // that lacks it.
    chmod(script.c_str(), 0755);
  }

  // Each run of a script overwrites the log, so this gives the arguments of the latest dialog
  // only. It is empty when no dialog has run.
  std::vector<std::string> argv() const {
    std::ifstream in(home_.path() / "argv.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  // Polls until an event arrives and the dialog is over (at most five seconds).
  static std::optional<IoEvent> settle(NativePresetIo& io) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      // The event is asked for before the pending state, so one that is ready as the dialog ends
      // is returned and not lost. An empty result means either a dialog that ended without an
      // event or a timeout; is_pending() tells them apart.
      if (auto e = io.take_event()) {
        return e;
      }
      if (!io.is_pending()) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  ondrel::testing::TempHome home_;
  fs::path bin_;
  std::string old_path_;
};

// Nothing is installed, so bin_ is empty. The message is there right after the request, without
// polling, and the last check shows that each event is handed out once.
TEST_F(FakeDialogs, WithoutADialogProgramAMessageSaysSo) {
  NativePresetIo io(0);
  io.import_file();
  EXPECT_EQ(
      io.take_event(),
      (IoEvent{io_event::Message{"Couldn't import: no file dialog is available (install zenity or kdialog)"}}));
  io.export_file("Lead.preset", "x");
  EXPECT_EQ(
      io.take_event(),
      (IoEvent{io_event::Message{"Couldn't export: no file dialog is available (install zenity or kdialog)"}}));
  EXPECT_EQ(io.take_event(), std::nullopt);
}

// The title and filter follow the extension of the suggested name: .presetbank gives "Export User
// Presets" and .preset gives "Export Preset".
TEST_F(FakeDialogs, ZenityExportsWriteTheFileAndReportItsName) {
  install("zenity");
  const std::string home = home_.path().string();
  struct Case {
    const char* suggested;
    const char* answer;
    std::vector<std::string> args;
    const char* written;
  };
  const Case cases[] = {
      {"User presets.presetbank",
       "User presets.presetbank",
       {"--file-selection", "--save", "--title=Export User Presets",
        "--filename=" + home + "/User presets.presetbank", "--file-filter=Preset library | *.presetbank"},
       "User presets.presetbank"},
      {"Lead.preset",
       "Lead.preset",
       {"--file-selection", "--save", "--title=Export Preset", "--filename=" + home + "/Lead.preset",
        "--file-filter=Preset | *.preset"},
       "Lead.preset"},
      // A typed name without the extension gets it.
      {"Lead.preset", "Lead 2", {}, "Lead 2.preset"},
  };
  for (const Case& c : cases) {
    // The script reads its answer from the environment it inherits, so this must come before
    // export_file() starts it.
    setenv("FAKE_DIALOG_ANSWER", (home_.path() / c.answer).c_str(), 1);
    NativePresetIo io(0);
    io.export_file(c.suggested, "name Lead\n");
    EXPECT_TRUE(io.is_pending());
    EXPECT_EQ(settle(io), (IoEvent{io_event::Exported{c.written}})) << c.suggested;
    EXPECT_EQ(ondrel::testing::slurp(home_.path() / c.written), "name Lead\n");
    // An empty list means that the case looks only at the written file and the reported name.
    if (!c.args.empty()) {
      std::vector<std::string> args = argv();
      EXPECT_EQ(args, c.args);
    }
  }
  // The folder "missing" doesn't exist, so the file can't be created there and the message ends
  // with the system's own error text.
  setenv("FAKE_DIALOG_ANSWER", (home_.path() / "missing" / "x.preset").c_str(), 1);
  NativePresetIo io(0);
  io.export_file("x.preset", "x");
  EXPECT_EQ(settle(io), (IoEvent{io_event::Message{"Couldn't export: No such file or directory"}}));
}

TEST_F(FakeDialogs, ImportsReadThePickedFile) {
  install("zenity");
  std::ofstream(home_.path() / "Pad.preset") << "name Pad\n";
  setenv("FAKE_DIALOG_ANSWER", (home_.path() / "Pad.preset").c_str(), 1);
  NativePresetIo io(0);
  io.import_file();
  EXPECT_EQ(settle(io), (IoEvent{io_event::Imported{"name Pad\n"}}));
  EXPECT_EQ(argv(), (std::vector<std::string>{"--file-selection", "--title=Import Presets",
                                              "--file-filter=Preset or library | *.preset *.presetbank"}));

  // The same object takes a second request, since the first has settled. The picked file doesn't
  // exist, and only the start of the message is compared.
  setenv("FAKE_DIALOG_ANSWER", (home_.path() / "nothing.preset").c_str(), 1);
  io.import_file();
  const auto failed = settle(io);
  ASSERT_TRUE(failed);
  const auto* message = std::get_if<io_event::Message>(&*failed);
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(message->text.starts_with("Couldn't import: ")) << message->text;
}

TEST_F(FakeDialogs, CancelGivesNoEvent) {
  install("zenity");
  // Both dialog programs exit with 1 when the user cancels.
  setenv("FAKE_DIALOG_STATUS", "1", 1);
  NativePresetIo io(0);
  io.import_file();
  EXPECT_EQ(settle(io), std::nullopt);
  // settle() also returns nothing on a timeout, so this proves that the dialog really ended.
  EXPECT_FALSE(io.is_pending());
  io.export_file("Lead.preset", "x");
  EXPECT_EQ(settle(io), std::nullopt);
  EXPECT_FALSE(fs::exists(home_.path() / "Lead.preset"));
}

TEST_F(FakeDialogs, KdialogWhenZenityIsMissing) {
  install("kdialog");
  const std::string home = home_.path().string();
  // Cancelling keeps this test to the arguments alone: no file is written or read.
  setenv("FAKE_DIALOG_STATUS", "1", 1);
  NativePresetIo io(4242);
  io.export_file("All.presetbank", "x");
  EXPECT_EQ(settle(io), std::nullopt);
  // The number given to the constructor comes back as the value of --attach. An export starts at
  // the suggested name in the home folder, an import at the folder itself.
  EXPECT_EQ(argv(),
            (std::vector<std::string>{"--attach", "4242", "--title", "Export User Presets", "--getsavefilename",
                                      home + "/All.presetbank", "Preset library (*.presetbank)"}));
  io.import_file();
  EXPECT_EQ(settle(io), std::nullopt);
  EXPECT_EQ(argv(), (std::vector<std::string>{"--attach", "4242", "--title", "Import Presets", "--getopenfilename",
                                              home, "Preset or library (*.preset *.presetbank)"}));
}

TEST_F(FakeDialogs, PollingNeverWaitsAndASecondRequestIsIgnored) {
  install("zenity");
  // Five seconds is longer than the three allowed below, so waiting for the dialog to finish would
  // fail the test.
  setenv("FAKE_DIALOG_DELAY", "5", 1);
  auto io = std::make_unique<NativePresetIo>(0);
  io->import_file();
  io->export_file("Lead.preset", "x");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(io->take_event(), std::nullopt);
  EXPECT_TRUE(io->is_pending());
  // The import logs three arguments. Waiting for them, for two seconds at most, makes sure the
  // script has got as far as its sleep before the service is dropped.
  while (argv().size() < 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Dropping the service ends the dialog instead of waiting for it.
  io.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // A second dialog would have overwritten the log with the export's arguments.
  EXPECT_EQ(argv(), (std::vector<std::string>{"--file-selection", "--title=Import Presets",
                                              "--file-filter=Preset or library | *.preset *.presetbank"}));
}

TEST(DialogProgram, FoundOnlyAsAnExecutableInAnAbsolutePathEntry) {
  ondrel::testing::TempHome home;
  const fs::path bin = home.path() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\n";
  const char* old = std::getenv("PATH");
  // The text is copied because the pointer from getenv may no longer be valid after setenv.
  const std::string saved = old ? old : "";
  setenv("PATH", bin.c_str(), 1);
  EXPECT_EQ(find_dialog_program(), std::nullopt) << "not executable";
  chmod((bin / "zenity").c_str(), 0755);
  const auto found = find_dialog_program();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->second, bin / "zenity");
  // A relative entry is never searched.
  fs::current_path(home.path());
  // The current folder now holds an executable bin/zenity, so the entry "bin" would find it if
  // relative entries were followed. The trailing colon adds an empty entry, which by convention
  // means the current folder.
  setenv("PATH", "bin:", 1);
  EXPECT_EQ(find_dialog_program(), std::nullopt);
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace ondrel::native
