// prismel-render and prismel-synth run as a user runs them, on files they write, with the
// result measured the way an engineer would: spectra of the steady part, bit comparisons.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "ondrel/testing/files.hpp"
#include "prismel/observe.hpp"
#include "prismel/params.hpp"
#include "prismel/tools/audiofile.hpp"

namespace {

namespace fs = std::filesystem;
using ondrel::testing::slurp;
using prismel::tools::Audio;

// What run() hands back about one finished program. exit_code is the program's own status only
// when it exited normally. It is -1 when a signal ended it or the pipe could not be made, 126 when
// the working folder could not be entered and 127 when the program could not be started. Tests
// that expect exactly 1 therefore tell a reported error from an abort.
struct Outcome {
  int exit_code;
  std::string output;  // stdout and stderr together
  // Peak resident memory in kilobytes, the unit Linux uses for ru_maxrss.
  long max_rss_kb = 0;
};

// Settings applied in the child between fork and execv, so the test process keeps its own folder
// and limits.
struct RunOptions {
  std::string cwd;           // where the program runs (here when empty)
  long file_size_limit = 0;  // the most bytes a file it writes may hold, as on a full disk (0: none)
};

// Runs a program with arguments (no shell), capturing its output.
Outcome run(std::vector<std::string> args, const RunOptions& options = {}) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    return {-1, "pipe failed"};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // Both streams go into the same pipe, so messages arrive in the order they were written and
    // tests need not know which stream carried them.
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
      // _exit skips the exit handlers and stdio buffers copied from the test process, which a
      // plain exit would run and flush a second time.
      _exit(126);
    }
    if (options.file_size_limit > 0) {
      // A write past the limit then fails with EFBIG instead of ending the program.
      signal(SIGXFSZ, SIG_IGN);
      // Both the soft and the hard limit are set. The limit and the ignored signal survive execv,
      // so they hold for the program that is started.
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The pointers refer to the characters of args itself, which is why args is taken by value and
    // must not change before execv. execv needs the closing null pointer to find the end of the
    // list.
    std::vector<char*> argv;
    for (auto& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // execv does no PATH search, so args[0] has to be a path. It returns only on failure, and then
    // 127 reports that nothing was started.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent has to drop its copy of the write end. While one stays open, read() never sees the
  // end of the output and the loop below would hang.
  close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t got;
  // The pipe is emptied before waiting for the child. In the other order, a program that prints
  // more than the pipe holds would block on its write while the test blocks on the wait.
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child. getrusage for all children would give the largest
  // peak so far, which would spoil the comparison of two runs.
  wait4(pid, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output, usage.ru_maxrss};
}

// Gives each test a folder of its own and wraps the two command-line tools, so a test deals in
// file names and outcomes.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run in parallel processes out of
    // each other's folders.
    dir_ = fs::temp_directory_path() / ("prismel-render-test-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // remove_all deletes symbolic links without following them, so a link to the plug-in goes and
  // the plug-in stays.
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name) const { return (dir_ / name).string(); }

  // The names in the test's folder, so that a left-over temporary file shows.
  std::vector<std::string> listing() const {
    // Directory iteration has no defined order. Sorting lets two listings be compared with ==.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs the renderer with the plug-in under test. The extra arguments go last, and the outcome is
  // returned unchecked because many tests expect a failure.
  Outcome render(const std::string& in, const std::string& out, std::vector<std::string> extra = {},
                 const RunOptions& options = {}) {
    std::vector<std::string> args = {PRISMEL_RENDER, in, out, "--plugin", PRISMEL_PLUGIN};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, options);
  }

  // Writes a test tone into the test's folder and returns its full path. The check is an EXPECT
  // because an ASSERT can only be used in a function returning void, so the path comes back even
  // after a recorded failure.
  std::string tone(const std::string& name, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {PRISMEL_SYNTH, "tone", file(name)};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return file(name);
  }

  // Loads an audio file. A read error is recorded as a test failure and yields an empty Audio.
  static Audio read(const std::string& path) {
    auto audio = prismel::tools::read_audio(path);
    EXPECT_TRUE(audio) << (audio ? "" : audio.error());
    return audio ? *audio : Audio{};
  }

  fs::path dir_;
};

// Amplitude of the component at `freq` over samples [start, start + length), Hann-windowed.
double amplitude_at(const std::vector<float>& x, int rate, double freq, std::size_t start, std::size_t length) {
  // Correlates the signal with one complex oscillation, which is a single Fourier bin at any
  // frequency, not just at multiples of rate / length. The caller must keep start + length within
  // the signal.
  std::complex<double> sum = 0;
  double window_sum = 0;
  for (std::size_t i = 0; i < length; ++i) {
    // The window fades both ends towards zero, so neighbouring harmonics leak little into the
    // result even when the stretch holds no whole number of periods.
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / length);
    const double phase = -2.0 * std::numbers::pi * freq * static_cast<double>(start + i) / rate;
    sum += w * static_cast<double>(x[start + i]) * std::polar(1.0, phase);
    window_sum += w;
  }
  // A real sine of amplitude A has half its strength at the positive frequency, so the sum comes
  // to A / 2 times the window's sum. With A = 0.5 that is 0.25 * window_sum, and the factor 2
  // restores 0.5.
  return 2.0 * std::abs(sum) / window_sum;
}

// For amplitude ratios, not power: 2 gives about +6 dB, 1 gives 0 and 0.5 about -6 dB.
double db(double ratio) { return 20.0 * std::log10(ratio); }

// The last analysis frame of a --frames file, as the engine's observation.
prismel::Observation last_observation(const std::string& csv_path, float sample_rate) {
  std::ifstream csv(csv_path);
  std::string header, line, last;
  // The header is read and dropped first, so that a file without data rows leaves `last` empty and
  // ends in the default observation below.
  std::getline(csv, header);
  while (std::getline(csv, line)) {
    last = line;
  }
  std::vector<double> cells;
  std::stringstream row(last);
  for (std::string cell; std::getline(row, cell, ',');) {
    cells.push_back(std::stod(cell));
  }
  prismel::Observation o;
  // Columns: time, sample, input_gain, wet_gain, width, peak_count, 32 x (hz, salience),
  // then 24 x (hz, level, damping, state), then the spectrum.
  if (cells.size() < 6 + 64 + 96) {
    return o;
  }
  // The sample rate is not among the columns read here, so the caller supplies it.
  o.sample_rate = sample_rate;
  o.input_gain = static_cast<float>(cells[2]);
  o.wet_gain = static_cast<float>(cells[3]);
  o.width = static_cast<float>(cells[4]);
  for (std::size_t v = 0; v < 24; ++v) {
    // Voice v starts at column 70 + 4 * v: voice 0 fills 70 to 73 and voice 23 fills 162 to 165.
    // That is the last cell the size check above guarantees.
    const std::size_t at = 6 + 64 + 4 * v;
    o.voices[v].frequency = static_cast<float>(cells[at]);
    o.voices[v].level = static_cast<float>(cells[at + 1]);
    o.voices[v].damping = static_cast<float>(cells[at + 2]);
    o.voices[v].state = static_cast<std::uint8_t>(cells[at + 3]);
  }
  return o;
}

// Frequencies, in bank order, of the voices whose state is 1 or 2. Entries in another state are
// left out, since their frequency would otherwise count as a match in the tests.
std::vector<double> sounding_voices(const prismel::Observation& o) {
  std::vector<double> voices;
  for (const auto& v : o.voices) {
    if (v.state == 1 || v.state == 2) {
      voices.push_back(v.frequency);
    }
  }
  return voices;
}

// Distance in cents, 1200 to the octave, the same in either order: 220 and 440 Hz are 1200 apart,
// and 5 cents at 440 Hz is about 1.3 Hz. Both frequencies must be above zero.
double cents_between(double a, double b) { return std::fabs(1200.0 * std::log2(a / b)); }

TEST_F(RenderTest, MixZeroIsABitIdenticalCopy) {
  // Full-scale peaks at +-1, a stereo tone with every harmonic the bank would boost.
  const auto in = tone("in.wav", {"--channels", "2", "--level", "0", "--seconds", "2"});
  const auto r = render(in, file("out.wav"), {"--param", "Mix=0", "--block", "300"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const Audio a = read(in), b = read(file("out.wav"));
  // Channel counts and lengths are compared before any indexing, so a dropped or added tail fails
  // here and the loop stays in range. The sample check is an ASSERT so that the first difference
  // ends the test instead of printing thousands.
  ASSERT_EQ(a.channels.size(), b.channels.size());
  for (std::size_t c = 0; c < a.channels.size(); ++c) {
    ASSERT_EQ(a.channels[c].size(), b.channels[c].size());
    for (std::size_t i = 0; i < a.channels[c].size(); ++i) {
      ASSERT_EQ(a.channels[c][i], b.channels[c][i]) << "channel " << c << " sample " << i;
    }
  }
}

TEST_F(RenderTest, FocusedVoicesRaiseTheBoostedPartialsOnly) {
  const int rate = 48000;
  const auto in = tone("in.wav", {"--harmonics", "8", "--seconds", "4", "--level", "-12"});
  const auto r = render(in, file("out.wav"),
                        {"--param", "Focus=100", "--param", "A Amount=100", "--param", "B Amount=100", "--frames",
                         file("frames.csv")});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const Audio a = read(in), b = read(file("out.wav"));
  const auto observation = last_observation(file("frames.csv"), rate);
  const auto voices = sounding_voices(observation);
  ASSERT_FALSE(voices.empty());

  // Samples 96000 to 143999 of a four-second tone, which leaves a second unused at the end as
  // well.
  const std::size_t start = 2 * rate, length = rate;  // a steady second, long after the onset
  // Output against input at one frequency, so the level each harmonic had in the source cancels
  // out.
  auto gain_db = [&](double f) {
    return db(amplitude_at(b.channels[0], rate, f, start, length) /
              amplitude_at(a.channels[0], rate, f, start, length));
  };
  int boosted = 0;
  for (int h = 1; h <= 8; ++h) {
    const double f = 110.0 * h;
    // An even harmonic is the double of harmonic h / 2, and a multiple of three is 3/2 of harmonic
    // 2h / 3. So 3 is 3/2 of 2, and 6 is both 2 x 3 and 3/2 x 4. Of the eight, 1, 5 and 7 are
    // neither and must stay level.
    const bool is_double_or_three_halves = h % 2 == 0 || h % 3 == 0;
    // A target counts only if a voice sits on it, within 5 cents. Targets without a voice are
    // passed over here, and the count after the loop makes sure enough were tested.
    const bool has_voice =
        std::any_of(voices.begin(), voices.end(), [&](double v) { return cents_between(v, f) < 5; });
    if (!is_double_or_three_halves) {
      EXPECT_LT(std::fabs(gain_db(f)), 1.5) << "harmonic " << h << " is no boost target";
    } else if (has_voice) {
      // The engine's own account of its response at f: a fully weighted voice adds four
      // times the partial (20 log10 5, about +14 dB); lower weights add less.
      const double predicted = db(observation.response(static_cast<float>(f)));
      EXPECT_NEAR(gain_db(f), predicted, 1.0) << "harmonic " << h;
      // A floor besides the prediction: were the engine's account and the output both flat, they
      // would agree with each other and the check above would pass.
      EXPECT_GT(gain_db(f), 6.0) << "harmonic " << h;
      ++boosted;
    }
  }
  // The possible targets are 2, 3, 4, 6 and 8, and at least three of these five must have been
  // measured.
  EXPECT_GE(boosted, 3);
}

TEST_F(RenderTest, DefaultSettingsChangeThePartialsNearTheGridPointsTheBoostsSnappedTo) {
  const int rate = 48000;
  const auto in = tone("in.wav", {"--harmonics", "20", "--seconds", "4", "--level", "-12"});
  const auto r = render(in, file("out.wav"), {"--frames", file("frames.csv")});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const Audio a = read(in), b = read(file("out.wav"));
  const auto voices = sounding_voices(last_observation(file("frames.csv"), rate));
  ASSERT_FALSE(voices.empty());
  const std::size_t start = 2 * rate, length = rate;
  // The largest change in each group. For the near group one clear change is enough, while for the
  // far group the maximum bounds every member.
  double nearest_change = 0.0, far_change = 0.0;
  for (int h = 1; h <= 20; ++h) {
    const double f = 110.0 * h;
    double closest = 1e9;
    for (double v : voices) {
      closest = std::min(closest, cents_between(v, f));
    }
    // The absolute value counts a cut as much as a boost.
    const double change = std::fabs(db(amplitude_at(b.channels[0], rate, f, start, length) /
                                       amplitude_at(a.channels[0], rate, f, start, length)));
    // Harmonics 19 and 20 are only about 89 cents apart, so a narrow limit is needed to tie a
    // voice to one partial. Partials between 25 and 300 cents from a voice are left unjudged, as
    // they may be partly affected.
    if (closest < 25) {
      nearest_change = std::max(nearest_change, change);
    }
    if (closest > 300) {
      far_change = std::max(far_change, change);
    }
  }
  EXPECT_GT(nearest_change, 3.0);
  EXPECT_LT(far_change, 1.5);
}

TEST_F(RenderTest, PresetParamsAndStateGiveTheSameOutput) {
  const auto in = tone("in.wav", {"--harmonics", "12", "--seconds", "1.5", "--channels", "2"});
  // These values are written as a user reads them, with units and names. The preset further down
  // gives plain numbers under parameter ids, so equal output also shows that the text was parsed
  // to the same values: "80 cents" matches p7 = 80.
  const std::vector<std::string> params = {"--param", "Width=80 cents", "--param", "Grid=TET",
                                           "--param", "Mode=stereo",    "--param", "Resonance=40 %"};
  std::vector<std::string> with_params = params;
  with_params.insert(with_params.end(), {"--save-state", file("saved.state")});
  ASSERT_EQ(render(in, file("params.wav"), with_params).exit_code, 0);

  // The state saved after the first render reproduces it.
  const auto by_state = render(in, file("state.wav"), {"--state", file("saved.state")});
  ASSERT_EQ(by_state.exit_code, 0) << by_state.output;

  // So does a preset with the same values.
  std::ofstream(file("same.preset")) << "# ondrel preset\nformat = 1\nproduct = Prismel\nversion = 0.3.0\n"
                                        "name = Same\np7 = 80\np14 = 2\np17 = 1\np8 = 40\n";
  // The stream that wrote the preset was a temporary, closed at the end of its statement, so the
  // file is complete before the renderer opens it.
  const auto by_preset = render(in, file("preset.wav"), {"--preset", file("same.preset")});
  ASSERT_EQ(by_preset.exit_code, 0) << by_preset.output;

  const Audio p = read(file("params.wav")), s = read(file("state.wav")), q = read(file("preset.wav"));
  EXPECT_EQ(p.channels, s.channels);
  EXPECT_EQ(p.channels, q.channels);
  const Audio original = read(in);
  // Without this, three renders that all ignored their settings would agree and pass.
  EXPECT_NE(p.channels, original.channels);
}

TEST_F(RenderTest, ClearErrorsAndExitCodes) {
  const auto in = tone("in.wav", {"--seconds", "0.2"});
  std::ofstream(file("other.preset")) << "# ondrel preset\nformat = 1\nproduct = Elsewhere\nversion = 1.0.0\n"
                                         "name = Other\np1 = 5\n";
  // A command line without the program and plug-in, and a piece of text its error output must
  // contain.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{file("missing.wav"), file("o.wav")}, "missing.wav"},
      {{in, file("o.wav"), "--param", "Sparkle=3"}, "unknown parameter \"Sparkle\""},
      {{in, file("o.wav"), "--param", "Grid=Hexatonic"}, "does not accept \"Hexatonic\" for Grid"},
      {{in, file("o.wav"), "--preset", file("other.preset")}, "Elsewhere"},
      {{in, file("o.mp3")}, "unsupported output file type"},
      {{in, file("o.wav"), "--block", "0"}, "--block"},
  };
  for (const auto& c : cases) {
    // The command is put together here because each case brings its own input and output paths,
    // which render() takes separately.
    std::vector<std::string> args = {PRISMEL_RENDER};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--plugin", PRISMEL_PLUGIN});
    const auto r = run(args);
    EXPECT_NE(r.exit_code, 0) << c.message;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.message << " not in: " << r.output;
  }
  // This one stands outside the table because the loop adds the real plug-in to each case.
  const auto no_plugin = run({PRISMEL_RENDER, in, file("o.wav"), "--plugin", file("none.clap")});
  EXPECT_NE(no_plugin.exit_code, 0);
  EXPECT_NE(no_plugin.output.find("none.clap"), std::string::npos) << no_plugin.output;
}

TEST_F(RenderTest, AnOutputThatIsTheInputIsRefused) {
  const auto in = tone("in.wav", {"--seconds", "0.3"});
  const std::string original = slurp(in);
  fs::create_symlink(in, file("link.wav"));
  fs::create_hard_link(in, file("hard.wav"));
  // The folder has to exist for "sub/../in.wav" to resolve, since the system looks up each part of
  // a path.
  fs::create_directories(file("sub"));
  struct Case {
    std::string out;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {in, {}},
      {file("link.wav"), {}},             // a symbolic link to the input
      {file("hard.wav"), {}},             // another name of the same file
      {file("sub/../in.wav"), {}},        // the same name spelled otherwise
      {file("o.wav"), {"--frames", in}},  // the frames file
      {file("o.wav"), {"--save-state", file("link.wav")}},
  };
  for (const Case& c : cases) {
    const auto r = render(in, c.out, c.extra);
    EXPECT_EQ(r.exit_code, 1) << c.out << r.output;
    EXPECT_NE(r.output.find("is the same file as the input"), std::string::npos) << r.output;
    // Comparing inside ASSERT_TRUE keeps a failure from printing two whole audio files. It stops
    // the test because the later cases need an intact input.
    ASSERT_TRUE(slurp(in) == original) << "replaced through " << c.out;
  }
  // Here the two outputs collide with each other instead of with the input.
  const auto twice = render(in, file("o.wav"), {"--frames", file("o.wav")});
  EXPECT_EQ(twice.exit_code, 1);
  EXPECT_NE(twice.output.find("is given both as the output and as the --frames file"), std::string::npos)
      << twice.output;
  // Saving the state over the state it was loaded from is an update, not a conflict.
  ASSERT_EQ(render(in, file("o.wav"), {"--save-state", file("s.state")}).exit_code, 0);
  const auto update = render(in, file("o.wav"), {"--state", file("s.state"), "--save-state", file("s.state")});
  EXPECT_EQ(update.exit_code, 0) << update.output;
}

// A render that cannot write all its outputs (here: no file may grow past 20 kB, as on a full
// disk) fails and leaves every existing output as it was, with no temporary file behind.
TEST_F(RenderTest, AFailedRenderKeepsTheExistingOutputs) {
  // Half a second is 24000 frames, so even at one byte a sample the audio passes the 20000-byte
  // limit and the render cannot finish.
  const auto in = tone("in.wav", {"--seconds", "0.5"});
  for (const char* name : {"out.wav", "frames.csv", "saved.state"}) {
    // Each file holds its own name, so a swap between outputs would show as well as an overwrite.
    std::ofstream(file(name)) << "old " << name;
  }
  const auto before = listing();
  const auto r = render(in, file("out.wav"), {"--frames", file("frames.csv"), "--save-state", file("saved.state")},
                        {.cwd = {}, .file_size_limit = 20000});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  // The system's text for EFBIG. It can be reported only because run() has the child ignore
  // SIGXFSZ, which would otherwise end the program.
  EXPECT_NE(r.output.find("File too large"), std::string::npos) << r.output;
  for (const char* name : {"out.wav", "frames.csv", "saved.state"}) {
    EXPECT_EQ(slurp(file(name)), std::string("old ") + name);
  }
  EXPECT_EQ(listing(), before);

  // Without the limit the same render replaces them all, and the old permissions stay.
  fs::permissions(file("out.wav"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto ok =
      render(in, file("out.wav"), {"--frames", file("frames.csv"), "--save-state", file("saved.state")});
  ASSERT_EQ(ok.exit_code, 0) << ok.output;
  // 0.5 s at 48000 frames a second.
  EXPECT_EQ(read(file("out.wav")).frames(), 24000u);
  EXPECT_TRUE(slurp(file("frames.csv")).starts_with("time_s,"));
  EXPECT_TRUE(slurp(file("saved.state")).starts_with("ONDR"));
  // Owner read and write plus group read is 0640. A file newly created under the common umask 022
  // would be 0644, so the mode shows whether the old permissions were carried over.
  EXPECT_EQ(fs::status(file("out.wav")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(listing(), before);
}

TEST_F(RenderTest, AFullDeviceIsAFailureWithTheSystemsReason) {
  const auto in = tone("in.wav", {"--seconds", "0.3"});
  // Every write to /dev/full fails with ENOSPC, which gives a full disk without filling one.
  for (const char* option : {"--save-state", "--frames"}) {
    const auto r = render(in, file("o.wav"), {option, "/dev/full"});
    EXPECT_EQ(r.exit_code, 1) << option;
    EXPECT_NE(r.output.find("could not write /dev/full: No space left on device"), std::string::npos) << r.output;
  }
  // A device takes the output directly and stays a device.
  const auto r = render(in, file("o.wav"), {"--frames", "/dev/null", "--save-state", "/dev/null"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // Writing a temporary file and renaming it over the target would put a regular file where the
  // device was.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// Whatever the input, the tool ends with one line saying why, never with an abort.
TEST_F(RenderTest, UnreadableInputsEndInOneLineNotAnAbort) {
  const auto in = tone("in.wav", {"--seconds", "0.2"});
  fs::create_directories(file("folder"));
  const std::vector<std::string> cases[] = {
      {"--state", file("folder")},
      {"--preset", file("folder")},
      {"--state", "/proc/self/mem"},  // opens, then fails to read
      {"--preset", "/proc/self/mem"},
  };
  for (const auto& extra : cases) {
    const auto r = render(in, file("o.wav"), extra);
    // An abort ends the program by a signal, which run() reports as -1, so only an orderly error
    // exit gives 1.
    EXPECT_EQ(r.exit_code, 1) << extra[0] << " " << extra[1] << ": " << r.output;
    EXPECT_TRUE(r.output.starts_with("prismel-render: could not read")) << r.output;
    // Both streams are captured together, so a single newline means nothing else was printed on
    // either.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
  const auto folder_in = render(file("folder"), file("o.wav"));
  EXPECT_EQ(folder_in.exit_code, 1) << folder_in.output;
}

// The render streams: a file twenty times longer needs no more memory (the whole file in
// memory would add over 30 MB here).
TEST_F(RenderTest, MemoryDoesNotGrowWithTheFilesLength) {
  const auto short_in = tone("short.wav", {"--seconds", "2", "--channels", "2"});
  const auto long_in = tone("long.wav", {"--seconds", "40", "--channels", "2"});
  // Both runs come before read() loads the long output. On Linux a child's peak can include what
  // it shared with the test process before execv, so a test process grown in between would distort
  // the second figure.
  const auto short_run = render(short_in, file("short_out.wav"), {"--quiet"});
  const auto long_run = render(long_in, file("long_out.wav"), {"--quiet"});
  ASSERT_EQ(short_run.exit_code, 0) << short_run.output;
  ASSERT_EQ(long_run.exit_code, 0) << long_run.output;
  // Shows that the long render went through to the end, so low memory use cannot come from
  // stopping early.
  EXPECT_EQ(read(file("long_out.wav")).frames(), 40u * 48000u);
  // As floats, 40 s of stereo takes 40 x 48000 x 2 x 4 bytes, about 15 MB, for the input alone.
  // The 10 MB margin absorbs ordinary variation but not a whole file held in memory.
  EXPECT_LT(long_run.max_rss_kb, short_run.max_rss_kb + 10 * 1024)
      << "short: " << short_run.max_rss_kb << " kB, long: " << long_run.max_rss_kb << " kB";
}

// A plain render runs only the plug-in; the voices are counted by the engine's twin, which
// runs only when asked for.
TEST_F(RenderTest, VoicesAreCountedWhenAskedFor) {
  const auto in = tone("in.wav", {"--harmonics", "8", "--seconds", "1"});
  const auto plain = render(in, file("o.wav"));
  ASSERT_EQ(plain.exit_code, 0) << plain.output;
  EXPECT_NE(plain.output.find("voices sounded not counted (--voices counts them)"), std::string::npos)
      << plain.output;
  // Either option must turn the count on. The first element names its type because the loop
  // deduces the element type from it, which the bare braces of the second cannot provide.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--voices"}, {"--frames", file("f.csv")}}) {
    const auto counted = render(in, file("o.wav"), extra);
    ASSERT_EQ(counted.exit_code, 0) << counted.output;
    const auto at = counted.output.find("voices sounded ");
    ASSERT_NE(at, std::string::npos) << counted.output;
    // 15 is the length of "voices sounded " with its space, so atoi starts at the number. Text
    // such as "not counted" gives 0 and fails.
    EXPECT_GT(std::atoi(counted.output.c_str() + at + 15), 0) << counted.output;
  }
}

TEST_F(RenderTest, APluginNamedWithoutASlashIsTheFileHere) {
  const auto in = tone("in.wav", {"--seconds", "0.2"});
  // dlopen looks up a name without a slash in the library search path, not in the current folder,
  // so a bare name must be turned into a path before it gets there.
  fs::create_symlink(PRISMEL_PLUGIN, file("prismel.clap"));
  // The child changes folder before execv, so PRISMEL_RENDER has to be an absolute path here. The
  // same goes for the link's target, which would otherwise be resolved from the link's own folder.
  const auto r =
      run({PRISMEL_RENDER, "in.wav", "out.wav", "--plugin", "prismel.clap", "--quiet"}, {.cwd = dir_.string()});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(fs::exists(file("out.wav")));
  const auto listed = run({PRISMEL_RENDER, "--list-params", "--plugin", "prismel.clap"}, {.cwd = dir_.string()});
  EXPECT_EQ(listed.exit_code, 0) << listed.output;
}

TEST_F(RenderTest, ASilentToneIsRefused) {
  // Each tone has all its content at or above half the sample rate. In the last case half the rate
  // is 4000 Hz, below the 5000 asked for.
  const std::vector<std::string> silent[] = {
      {"--freq", "30000"},
      {"--freq", "24000"},                 // exactly half the rate
      {"--freq", "10000", "--only", "3"},  // its only harmonic at 30 kHz
      {"--freq", "5000", "--rate", "8000"},
  };
  for (const auto& extra : silent) {
    std::vector<std::string> args = {PRISMEL_SYNTH, "tone", file("t.wav")};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = run(args);
    EXPECT_NE(r.exit_code, 0) << extra[1];
    EXPECT_NE(r.output.find("the tone would be silent"), std::string::npos) << r.output;
    // The refusal must come before the output file is created.
    EXPECT_FALSE(fs::exists(file("t.wav"))) << extra[1];
  }
  // The other side of the limit: 23000 Hz lies below 24000 and must still be written at an audible
  // level. The 4800 samples are the whole 0.1 s.
  const auto high = tone("high.wav", {"--freq", "23000", "--seconds", "0.1"});
  EXPECT_GT(amplitude_at(read(high).channels[0], 48000, 23000, 0, 4800), 0.1);
}

TEST_F(RenderTest, ListsTheParametersAsAHostSeesThem) {
  const auto r = run({PRISMEL_RENDER, "--list-params", "--plugin", PRISMEL_PLUGIN});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Going through the table itself means a parameter added later is checked without touching this
  // test.
  for (const auto& spec : prismel::PARAMS) {
    EXPECT_NE(r.output.find(std::string(spec.name())), std::string::npos) << spec.name();
  }
  EXPECT_NE(r.output.find("IRR"), std::string::npos);
  // Values must appear as display text with their unit, not as bare numbers.
  EXPECT_NE(r.output.find("50 cents"), std::string::npos);
}

}  // namespace
