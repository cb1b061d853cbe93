// prismel-render: runs an audio file through the real prismel.clap, the way a host would
// (entry, factory, activate, start_processing, process in host-sized blocks with parameter
// events, stop, deactivate, destroy), and reports what happened.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "ondrel/base/file.hpp"
#include "ondrel/base/text.hpp"
#include "ondrel/host/host.hpp"
#include "ondrel/model/preset.hpp"
#include "ondrel/native/staged_file.hpp"
#include "prismel/engine.hpp"
#include "prismel/observe.hpp"
#include "prismel/params.hpp"
#include "prismel/tools/audiofile.hpp"
#include "prismel/tools/cli.hpp"

namespace {

namespace fs = std::filesystem;
// The engine's analysis hop in samples: one observation row per hop.
constexpr std::size_t HOP = 512;
using ondrel::host::AudioPort;
using ondrel::host::InputEvents;
using ondrel::host::OutputEvents;
using ondrel::native::Existing;
using ondrel::native::StagedFile;

// The block range and default repeated here are set in Options and parse_options, so a change
// there needs one here too.
constexpr const char* USAGE =
    "usage: prismel-render IN OUT [options]\n"
    "       prismel-render --list-params [--plugin PATH]\n"
    "\n"
    "Renders the audio file IN through the Prismel plug-in into OUT (.wav, .flac, .aif/.aiff\n"
    "or .ogg), at IN's sample rate; mono files are processed as one channel, stereo as two.\n"
    "\n"
    "options:\n"
    "  --param NAME=TEXT   set a parameter by name (any case) to a text the plug-in reads,\n"
    "                      e.g. --param \"Width=80 cents\" --param Grid=TET; repeatable\n"
    "  --preset FILE       apply a .preset file (it must be a Prismel 0.3 preset)\n"
    "  --state FILE        load a state saved with --save-state (before --param/--preset)\n"
    "  --save-state FILE   save the plug-in's state after rendering\n"
    "  --block N           host block size in samples (1 to 8192, default 512)\n"
    "  --plugin PATH       the plug-in file to load, a path even without a slash (default:\n"
    "                      ~/.clap/prismel.clap, else the build's)\n"
    "  --frames FILE.csv   one row per analysis frame: time, gains, peaks, voices (frequency,\n"
    "                      level, damping, state), spectrum in dB\n"
    "  --voices            count the voices that sounded, for the summary\n"
    "  --list-params       list the plug-in's parameters as a host sees them\n"
    "  --quiet             no summary\n"
    "\n"
    "The audio is streamed in blocks, so memory does not grow with the file's length. A host\n"
    "cannot see the plug-in's voices, so --frames and --voices run a copy of its engine beside\n"
    "it, which about doubles the time; a plain render runs only the plug-in.\n"
    "\n"
    "Every output (OUT, --frames, --save-state) is written whole or not at all: it goes to a\n"
    "hidden temporary file in the same folder that takes the file's name only after a complete,\n"
    "checked write, so a failed render leaves an existing file as it was. An output that is the\n"
    "same file as an input (by name, symbolic or hard link) is refused. An output that is a\n"
    "link replaces the file it leads to; a device such as /dev/null is written directly.\n"
    "\n"
    "Exit status: 0 when everything was rendered and written, 1 otherwise, with one line on\n"
    "standard error saying why.\n";

// Returns the exit status, so that callers can write "return fail(...)". Messages quote file names
// and arguments, which is why they go through printable first.
int fail(const std::string& message) {
  std::fprintf(stderr, "prismel-render: %s\n", prismel::tools::printable(message).c_str());
  return 1;
}

// The command line after parsing. An unset optional means that the option was not given, which
// differs from an empty value. plugin stays empty until parse_options has seen all arguments and
// fills in the default.
struct Options {
  std::string in, out;
  // Kept in the order given and not merged, because the changes are sent to the plug-in in this
  // order.
  std::vector<std::pair<std::string, std::string>> params;  // name, text
  std::optional<std::string> preset, state, save_state, frames_csv;
  std::string plugin;
  std::size_t block = 512;
  bool list_params = false;
  bool quiet = false;
  bool count_voices = false;
};

// A plug-in named without a slash would send the dynamic loader to its search path; the user
// means the file in the current folder, as with every other file argument.
std::string as_path(const std::string& name) { return name.find('/') == std::string::npos ? "./" + name : name; }

// Returns what is wrong, or nothing when the options are usable, so a value here means failure. A
// repeated option replaces its earlier value, except --param, which collects.
std::optional<std::string> parse_options(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Steps i past the value it returns, so the loop does not see that argument again. A value may
    // therefore start with a dash.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) {
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (arg == "--list-params") {
      o.list_params = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--voices") {
      o.count_voices = true;
    } else if (arg == "--param" || arg == "--preset" || arg == "--state" || arg == "--save-state" ||
               arg == "--block" || arg == "--plugin" || arg == "--frames") {
      const auto v = value();
      if (!v) {
        return "missing value after " + arg;
      }
      if (arg == "--param") {
        // Splits at the first '=', so the text may contain more of them: "Width=80 cents" gives
        // "Width" and "80 cents". An empty name is refused, but an empty text is passed on for the
        // plug-in to judge.
        const auto eq = v->find('=');
        if (eq == std::string::npos || eq == 0) {
          return "--param takes NAME=TEXT, not \"" + *v + "\"";
        }
        o.params.emplace_back(v->substr(0, eq), v->substr(eq + 1));
      } else if (arg == "--preset") {
        o.preset = *v;
      } else if (arg == "--state") {
        o.state = *v;
      } else if (arg == "--save-state") {
        o.save_state = *v;
      } else if (arg == "--plugin") {
        o.plugin = as_path(*v);
      } else if (arg == "--frames") {
        o.frames_csv = *v;
      } else {
        char* end = nullptr;
        const long n = std::strtol(v->c_str(), &end, 10);
        // No digits leave end at the start, trailing characters as in "512x" leave it before the
        // terminator, and a number too large for long is clamped by strtol and then fails the
        // range test.
        if (end == v->c_str() || *end != '\0' || n < 1 || n > 8192) {
          return "--block must be a whole number from 1 to 8192";
        }
        o.block = static_cast<std::size_t>(n);
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" does not get here; it counts as a file name.
      return "unknown option " + arg + " (try --help)";
    } else {
      positional.push_back(arg);
    }
  }
  if (o.plugin.empty()) {
    o.plugin = prismel::tools::default_plugin_path(PRISMEL_BUILD_PLUGIN);
  }
  // Listing needs no files, so in and out stay empty and must not be used in that mode.
  if (o.list_params) {
    return std::nullopt;
  }
  if (positional.size() != 2) {
    return "expected an input and an output file (try --help)";
  }
  o.in = positional[0];
  o.out = positional[1];
  // The type is judged from the name alone, so a wrong one is refused before a file is opened or a
  // plug-in loaded.
  if (!prismel::tools::is_supported_audio_path(o.out)) {
    return "unsupported output file type: " + o.out + " (use .wav, .flac, .aif, .aiff or .ogg)";
  }
  return std::nullopt;
}

// An output must not overwrite a file the render reads (the saved state may replace the state
// it was loaded from), nor another output.
std::optional<std::string> output_conflict(const Options& o) {
  struct Named {
    std::string what, path;
  };
  // The plug-in file is read by the render as well, so it is protected like the audio input.
  std::vector<Named> inputs = {{"the input", o.in}, {"the plug-in", o.plugin}};
  if (o.preset) {
    inputs.push_back({"the preset", *o.preset});
  }
  std::vector<Named> outputs = {{"the output", o.out}};
  if (o.frames_csv) {
    outputs.push_back({"the --frames file", *o.frames_csv});
  }
  if (o.save_state) {
    outputs.push_back({"the --save-state file", *o.save_state});
  }
  for (const Named& output : outputs) {
    // A fresh copy for each output, because the --state file is added for some outputs and not for
    // others. The label tested below must match the one given to the --save-state output above, or
    // its exception stops working.
    auto readers = inputs;
    if (o.state && output.what != "the --save-state file") {
      readers.push_back({"the --state file", *o.state});
    }
    for (const Named& input : readers) {
      if (prismel::tools::same_file(output.path, input.path)) {
        return output.path + " is the same file as " + input.what + " " + input.path + "; " + output.what +
               " would replace it";
      }
    }
  }
  // A device or pipe may well take several outputs (/dev/null).
  const auto is_file = [](const std::string& path) {
    struct stat info {};
    // A path that cannot be examined counts as a file, since an output that does not exist yet
    // will normally be created as one.
    return ::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode);
  };
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // When the first of a pair is a device or pipe the inner loop does not start, so /dev/null may
    // be named more than once.
    for (std::size_t j = i + 1; j < outputs.size() && is_file(outputs[i].path); ++j) {
      std::error_code ec_i, ec_j;
      // Outputs may not exist yet, and then there is no file to compare. weakly_canonical resolves
      // the part that exists and tidies the rest, so "a.wav" and "./a.wav" are found equal. If
      // either path cannot be resolved, same_file decides alone.
      const fs::path a = fs::weakly_canonical(outputs[i].path, ec_i);
      const fs::path b = fs::weakly_canonical(outputs[j].path, ec_j);
      if (prismel::tools::same_file(outputs[i].path, outputs[j].path) || (!ec_i && !ec_j && a == b)) {
        return outputs[i].path + " is given both as " + outputs[i].what + " and as " + outputs[j].what;
      }
    }
  }
  return std::nullopt;
}

// The parameters as the host sees them: id, name and range from the plug-in itself.
struct HostParam {
  clap_param_info info;
  std::size_t index;  // position in the plug-in's list, which is the product's table order
};

// Keeps each parameter's position beside its info, because the plug-in is addressed by id while
// the twin engine in render() is set by position.
std::vector<HostParam> host_params(const ondrel::host::Plugin& plugin) {
  std::vector<HostParam> params;
  for (std::uint32_t i = 0; i < plugin.param_count(); ++i) {
    if (auto info = plugin.param_info(i)) {
      params.push_back({*info, i});
    }
  }
  return params;
}

// Needs the plug-in initialised but not activated. A default for which the plug-in gives no text
// is shown as "?".
int list_params(ondrel::host::Plugin& plugin) {
  std::printf("%-14s %4s  %-9s %-9s %-9s %s\n", "name", "id", "min", "max", "default", "default text");
  for (const auto& p : host_params(plugin)) {
    const auto text = plugin.value_to_text(p.info.id, p.info.default_value).value_or("?");
    std::printf("%-14s %4u  %-9g %-9g %-9g %s%s\n", p.info.name, p.info.id, p.info.min_value, p.info.max_value,
                p.info.default_value, text.c_str(), (p.info.flags & CLAP_PARAM_IS_STEPPED) ? "  (stepped)" : "");
  }
  return 0;
}

// Full scale 1.0 gives 0 dB and 0.5 gives about -6.0. Silence is handled apart, as zero has no
// logarithm.
double dbfs(double linear) { return linear > 0 ? 20.0 * std::log10(linear) : -INFINITY; }

// Running peak and RMS over everything added, block by block, so no audio has to be kept.
struct Level {
  double peak = 0, sum_squares = 0;
  std::size_t count = 0;
  void add(std::span<const float> samples) {
    for (float s : samples) {
      peak = std::max(peak, static_cast<double>(std::fabs(s)));
      // Summed in double, because a float total would lose small squares as it grows over a long
      // file.
      sum_squares += static_cast<double>(s) * s;
    }
    // Counts samples and not frames, so the RMS is taken over all channels together: a steady 0.5
    // on one channel and silence on the other give sqrt(0.25 / 2), about 0.35.
    count += samples.size();
  }
  // With nothing added the result is 0 instead of a division by zero, and the summary then prints
  // it as -inf.
  double rms() const { return count ? std::sqrt(sum_squares / count) : 0.0; }
};

std::string format_db(double db) {
  if (!std::isfinite(db)) {
    return "-inf dBFS";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", db);
  return text;
}

// The counts 32, 24 and 160 must equal the sizes of the peaks, voices and spectrum that
// write_csv_row walks through, in this order; otherwise the values no longer stand under their
// headings.
void write_csv_header(std::ostringstream& csv) {
  csv << "time_s,sample,input_gain,wet_gain,width,peak_count";
  for (int i = 0; i < 32; ++i) {
    csv << ",peak" << i << "_hz,peak" << i << "_salience";
  }
  for (int v = 0; v < 24; ++v) {
    csv << ",voice" << v << "_hz,voice" << v << "_level,voice" << v << "_damping,voice" << v << "_state";
  }
  for (int i = 0; i < 160; ++i) {
    char name[32];
    // The column names are spaced evenly in pitch: i = 0 gives 40 Hz, and i = 159 gives 40 * 400 =
    // 16000 Hz.
    std::snprintf(name, sizeof name, ",spectrum_%.1fhz_db", 40.0 * std::pow(400.0, i / 159.0));
    csv << name;
  }
  csv << '\n';
}

// Appends one row in the header's column order. The time is the sample position over the rate, so
// sample 512 at 48000 Hz is about 0.0107 s. The casts to int make the count and the state print as
// numbers, where a byte-sized type would come out as a character.
void write_csv_row(std::ostringstream& csv, const prismel::Observation& o, std::uint64_t sample, float rate) {
  csv << static_cast<double>(sample) / rate << ',' << sample << ',' << o.input_gain << ',' << o.wet_gain << ','
      << o.width << ',' << static_cast<int>(o.peak_count);
  for (const auto& p : o.peaks) {
    csv << ',' << p.frequency << ',' << p.salience;
  }
  for (const auto& v : o.voices) {
    csv << ',' << v.frequency << ',' << v.level << ',' << v.damping << ',' << static_cast<int>(v.state);
  }
  for (float s : o.spectrum) {
    csv << ',' << s;
  }
  csv << '\n';
}

// A one-line bar on standard error, redrawn only when the whole percentage changes, so calling
// update after each block costs little.
class Progress {
 public:
  explicit Progress(std::size_t total, bool enabled) : total_(total), enabled_(enabled) {}
  void update(std::size_t done) {
    if (!enabled_) {
      return;
    }
    // The lower bound of 1 avoids dividing by zero for an empty total.
    const int percent = static_cast<int>(100 * done / std::max<std::size_t>(total_, 1));
    if (percent == last_) {
      return;
    }
    last_ = percent;
    const int width = 40;
    // At 25 percent this is 10 of the 40 places. The format prints that many marks and pads the
    // rest with spaces, and the leading carriage return makes each drawing cover the last one.
    const int filled = percent * width / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", width - filled,
                 "", percent);
    std::fflush(stderr);
  }
  void finish() {
    if (enabled_) {
      // The drawn line is 47 characters wide, so 48 spaces wipe it before the summary is printed.
      std::fprintf(stderr, "\r%*s\r", 48, "");
    }
  }

 private:
  std::size_t total_;
  bool enabled_;
  // Starts at a value no percentage has, so the first update draws even at 0.
  int last_ = -1;
};

// The --frames rows, written to their file in pieces of about 64 kB as the render goes.
class FramesFile {
 public:
  static ondrel::Result<FramesFile> open(const std::string& path) {
    auto file = StagedFile::open(path, Existing::write_through);
    if (!file) {
      return ondrel::error("could not write " + file.error());
    }
    return FramesFile(std::move(*file));
  }
  std::ostringstream& rows() { return rows_; }
  // tellp gives the bytes waiting since the last flush, because emptying the buffer sets it back
  // to 0. The check runs between rows, so a piece may be somewhat larger than the limit.
  ondrel::Status flush_if_full() { return rows_.tellp() >= 65536 ? flush() : ondrel::success(); }
  ondrel::Status finish() {
    if (ondrel::Status flushed = flush(); !flushed) {
      return flushed;
    }
    // Reached only after the last rows were written without error, so a file cut short by a failed
    // write does not take the final name.
    if (ondrel::Status placed = file_.replace(); !placed) {
      return ondrel::error("could not write " + placed.error());
    }
    return ondrel::success();
  }

 private:
  // Seven significant digits for each number. The setting belongs to the stream and outlasts the
  // emptying of its buffer, so it is made once.
  explicit FramesFile(StagedFile file) : file_(std::move(file)) { rows_.precision(7); }
  ondrel::Status flush() {
    const std::string text = rows_.str();
    rows_.str({});
    if (ondrel::Status written = file_.write(text); !written) {
      return ondrel::error("could not write " + written.error());
    }
    return ondrel::success();
  }
  StagedFile file_;
  std::ostringstream rows_;
};

// The plug-in's state, written whole to its file.
ondrel::Status write_state(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Views the bytes as text without copying them. The length is given, so zero bytes inside the
  // state do not end it early.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (ondrel::Status written = ondrel::native::write_whole_file(path, text); !written) {
    return ondrel::error("could not write " + written.error());
  }
  return ondrel::success();
}

// The whole run, from arguments to summary, returning the exit status. Everything that can be
// refused cheaply is checked first, then the plug-in gets its state and values, and only after it
// is running are the output files opened.
int render(int argc, char** argv) {
  // Looks for help before any parsing, so it wins over every mistake elsewhere on the line, and
  // even where it stands as another option's value.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(USAGE, stdout);
      return 0;
    }
  }
  Options options;
  if (const auto problem = parse_options(argc, argv, options)) {
    return fail(*problem);
  }

  // The library, the host and the plug-in are declared in this order because they are destroyed in
  // reverse: the plug-in has to go while its host exists and its code is still loaded.
  auto library = ondrel::host::Library::open(options.plugin);
  if (!library) {
    return fail(library.error());
  }
  ondrel::host::HostOptions host_options;
  host_options.echo_logs = true;
  ondrel::host::Host host(host_options);
  auto created = ondrel::host::Plugin::create(*library, host);
  if (!created) {
    return fail("could not create the plug-in: " + created.error());
  }
  ondrel::host::Plugin& plugin = *created;
  if (!plugin.init()) {
    return fail("the plug-in refused to initialise");
  }

  // Must come before the conflict check, since no input or output path is set in this mode.
  if (options.list_params) {
    return list_params(plugin);
  }

  // Done before any output is opened, while the files it protects are still untouched.
  if (const auto conflict = output_conflict(options)) {
    return fail(*conflict);
  }
  auto input = prismel::tools::AudioReader::open(options.in);
  if (!input) {
    return fail(input.error());
  }
  // The twin's array of spans further down has room for two channels and relies on this limit.
  if (input->channels() > 2) {
    return fail(options.in + " has " + std::to_string(input->channels()) +
                " channels; only mono and stereo files can be rendered");
  }
  const std::size_t channels = input->channels();
  const auto rate = static_cast<float>(input->sample_rate());

  // The state goes in before the parameter changes, so that --preset and --param adjust it and are
  // not overwritten by it.
  if (options.state) {
    const auto bytes = ondrel::read_whole_file(*options.state);
    if (!bytes) {
      return fail("could not read the state file " + *options.state + ": " + bytes.error());
    }
    const std::span state(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    if (!plugin.load_state(state)) {
      return fail("the plug-in refused the state in " + *options.state);
    }
  }

  // Parameter changes: the preset first, then --param.
  const auto params = host_params(plugin);
  // Changes are gathered and sent together. A parameter may appear twice, once from the preset and
  // once from --param, and the later entry then has the last word.
  std::vector<std::pair<clap_id, double>> changes;
  if (options.preset) {
    const auto text = ondrel::read_whole_file(*options.preset);
    if (!text) {
      return fail("could not read the preset " + *options.preset + ": " + text.error());
    }
    const auto preset = ondrel::Preset::parse(*text);
    if (!preset) {
      return fail(*options.preset + ": " + preset.error());
    }
    const ondrel::AppVersion app{std::string(prismel::PRODUCT_NAME), std::string(prismel::PRODUCT_VERSION)};
    // A preset that parses may still belong to another product or version, whose values would mean
    // something else here.
    if (const auto ok = app.accepts(preset->product, preset->version); !ok) {
      return fail(*options.preset + ": " + ok.error());
    }
    const auto values = preset->values_for(prismel::PARAMS);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // values_for gives the values in the order of PARAMS, so the same i finds the id that goes
      // with each value.
      changes.emplace_back(prismel::PARAMS[i].id(), values[i]);
    }
  }
  for (const auto& [name, text] : options.params) {
    // A copy for the lambda: clang 14 cannot capture a structured binding.
    const std::string wanted = name;
    const auto match = std::find_if(params.begin(), params.end(), [&](const HostParam& p) {
      return ondrel::equal_ignoring_ascii_case(p.info.name, wanted);
    });
    // The message lists the names the loaded plug-in reported, not those this program was built
    // with.
    if (match == params.end()) {
      std::string known;
      for (const auto& p : params) {
        known += (known.empty() ? "" : ", ") + std::string(p.info.name);
      }
      return fail("unknown parameter \"" + name + "\" (parameters: " + known + ")");
    }
    // The plug-in reads its own text, so units and choices such as "80 cents" or "TET" need no
    // knowledge here.
    const auto value = plugin.text_to_value(match->info.id, text.c_str());
    if (!value) {
      return fail("the plug-in does not accept \"" + text + "\" for " + match->info.name);
    }
    changes.emplace_back(match->info.id, *value);
  }

  // Like a host restoring a project: the values reach the plug-in before it is activated, so
  // the engine starts on them instead of gliding there from the defaults.
  if (!changes.empty()) {
    InputEvents flush_events;
    for (const auto& [id, value] : changes) {
      // All events carry time 0, so only their order in the list decides which of two values for
      // one parameter stays.
      flush_events.param_value(0, id, value);
    }
    OutputEvents flushed;
    if (!plugin.flush(flush_events, flushed)) {
      return fail("the plug-in has no parameter interface");
    }
  }
  std::vector<double> activation_values(params.size(), 0.0);
  for (const auto& p : params) {
    // Read back from the plug-in and not taken from the changes, so values that came with a loaded
    // state are included too. The twin starts on these.
    activation_values[p.index] = plugin.param_value(p.info.id).value_or(p.info.default_value);
  }

  // Announces blocks of 1 up to the chosen size, which covers the shorter last block as well.
  if (!plugin.activate(rate, 1, static_cast<std::uint32_t>(options.block))) {
    return fail("the plug-in could not be activated at " + std::to_string(input->sample_rate()) + " Hz");
  }
  if (!plugin.start_processing()) {
    return fail("the plug-in would not start processing");
  }

  // Nothing appears under an output's name before the render is complete.
  auto output = prismel::tools::AudioWriter::create(options.out, input->sample_rate(), channels);
  if (!output) {
    return fail(output.error());
  }
  std::optional<FramesFile> csv;
  if (options.frames_csv) {
    auto opened = FramesFile::open(*options.frames_csv);
    if (!opened) {
      return fail(opened.error());
    }
    csv.emplace(std::move(*opened));
    write_csv_header(csv->rows());
  }
  // A host has no way to read the observation frames the plug-in publishes to its editor, so
  // when they are asked for, an in-process twin of the engine, fed the same input and values,
  // yields them. It is built and reset like the plug-in's engine, on the values the plug-in
  // was activated with.
  std::unique_ptr<prismel::PrismelEngine> twin;
  // The twin costs about as much as the plug-in, so it exists only when its observations are used.
  // Later code tests the pointer to see whether it does.
  if (csv || options.count_voices) {
    twin = prismel::PrismelEngine::make(rate);
    for (const auto& p : params) {
      // The loaded plug-in may list more parameters than the engine built into this program; those
      // are passed over.
      if (p.index < prismel::PARAM_COUNT) {
        twin->set_param(p.index, static_cast<float>(activation_values[p.index]));
      }
    }
    // Comes after the values are set, so that the engine starts on them.
    twin->reset();
  }

  AudioPort in(channels, options.block), out(channels, options.block);
  std::vector<std::span<float>> in_spans;
  for (std::size_t c = 0; c < channels; ++c) {
    // These spans view the port's own buffers, so reading the file fills the plug-in's input
    // directly.
    in_spans.push_back(in.f32(c));
  }
  std::vector<std::span<const float>> out_spans(channels);
  // Stays empty through the render, because every parameter change was already sent by the flush
  // above.
  InputEvents events;
  OutputEvents out_events;

  Level in_level, out_level;
  // Holds voice positions and not notes: a voice that sounds ten times counts once, so the summary
  // cannot exceed the number of voices.
  std::set<std::size_t> voices_sounded;
  const double expected_seconds = static_cast<double>(input->frames()) / input->sample_rate();
  // The bar is drawn only on a terminal and only for more than 3 seconds of audio, so redirected
  // error output stays free of it.
  Progress progress(input->frames(), isatty(STDERR_FILENO) && expected_seconds > 3.0);
  double plugin_seconds = 0.0;  // time inside the plug-in's process calls only
  // The twin works in place, so it gets a copy of the input. One hop is enough room, because no
  // piece is longer than that.
  std::vector<std::vector<float>> twin_buffers(channels, std::vector<float>(HOP));

  std::size_t frames = 0;
  for (;;) {
    const auto got = input->read(in_spans, options.block);
    if (!got) {
      return fail(got.error());
    }
    const std::size_t n = *got;
    // The render ends with the input and runs no further blocks, so the output has as many frames
    // as the input.
    if (n == 0) {
      break;
    }
    const std::size_t start = frames;
    // Only the file's last block can be short; its ports are made for it.
    std::optional<AudioPort> short_in, short_out;
    // A file of 1100 frames in blocks of 512 gives 512, 512 and 76; the last 76 are copied into
    // ports of just that length.
    if (n < options.block) {
      short_in.emplace(channels, n);
      short_out.emplace(channels, n);
      for (std::size_t c = 0; c < channels; ++c) {
        std::copy_n(in.f32(c).begin(), n, short_in->f32(c).begin());
      }
    }
    AudioPort& bin = short_in ? *short_in : in;
    AudioPort& bout = short_out ? *short_out : out;
    // Events the plug-in sends are not used, but they would pile up from block to block without
    // this.
    out_events.clear();
    const auto call_started = std::chrono::steady_clock::now();
    const auto status = plugin.process(bin, bout, events, out_events);
    // Only the process call is timed, so reading, writing and the twin do not slow the reported
    // speed.
    plugin_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - call_started).count();
    if (status == CLAP_PROCESS_ERROR) {
      return fail("the plug-in failed to process the block at sample " + std::to_string(start));
    }
    for (std::size_t c = 0; c < channels; ++c) {
      out_spans[c] = bout.f32(c);
      in_level.add(bin.f32(c));
      out_level.add(bout.f32(c));
    }
    if (const auto written = output->write(out_spans, n); !written) {
      return fail(written.error());
    }

    // The twin runs in pieces that end where the analysis hops end, so each analysis frame
    // gives one observation.
    for (std::size_t off = 0; twin && off < n;) {
      const std::size_t position = start + off;
      // Takes what is left of the hop or of the block, whichever is shorter. With blocks of 700,
      // the first gives pieces of 512 and 188, and the second begins with 324, which completes the
      // hop at sample 1024.
      const std::size_t m = std::min(HOP - position % HOP, n - off);
      std::array<std::span<float>, 2> spans;
      for (std::size_t c = 0; c < channels; ++c) {
        std::copy_n(bin.f32(c).begin() + static_cast<std::ptrdiff_t>(off), m, twin_buffers[c].begin());
        spans[c] = std::span<float>(twin_buffers[c].data(), m);
      }
      twin->process(std::span(spans).first(channels));
      // Advanced before the test below, because its continue would otherwise repeat the same piece
      // for ever.
      off += m;
      // A piece that stops inside a hop yields no observation. Samples after the file's last full
      // hop therefore give no row: 1100 frames make two.
      if ((position + m) % HOP != 0) {
        continue;
      }
      // The engine offers audio to this callback; it is ignored, as only the observation that
      // follows is wanted.
      twin->frame([](std::span<const float>) {});
      const auto& observation = twin->observation();
      for (std::size_t v = 0; v < observation.voices.size(); ++v) {
        // Any state other than 0 counts as sounding. This is collected for --frames too, so the
        // summary has a count with either option.
        if (observation.voices[v].state != 0) {
          voices_sounded.insert(v);
        }
      }
      if (csv) {
        write_csv_row(csv->rows(), observation, observation.total, rate);
        if (const auto flushed = csv->flush_if_full(); !flushed) {
          return fail(flushed.error());
        }
      }
    }
    frames += n;
    progress.update(frames);
  }
  progress.finish();

  // Undoes the start-up in reverse, as CLAP requires processing to stop before deactivation.
  plugin.stop_processing();
  plugin.deactivate();

  std::optional<std::vector<std::uint8_t>> state;
  if (options.save_state) {
    // Fetched before any output takes its final name, so a plug-in that cannot save its state
    // leaves none of them behind.
    state = plugin.save_state();
    if (!state) {
      return fail("the plug-in could not save its state");
    }
  }
  // The files are completed one after another: audio, frames, then state. A failure at one ends
  // the run, but those already in place stay.
  if (const auto written = output->finish(); !written) {
    return fail(written.error());
  }
  if (csv) {
    if (const auto written = csv->finish(); !written) {
      return fail(written.error());
    }
  }
  if (state) {
    if (const auto written = write_state(*options.save_state, *state); !written) {
      return fail(written.error());
    }
  }

  if (!options.quiet) {
    const double seconds = static_cast<double>(frames) / input->sample_rate();
    std::printf("%s -> %s\n", prismel::tools::printable(options.in).c_str(),
                prismel::tools::printable(options.out).c_str());
    std::printf("  duration       %.2f s, %zu channel%s at %d Hz, blocks of %zu\n", seconds, channels,
                channels == 1 ? "" : "s", input->sample_rate(), options.block);
    std::printf("  input          peak %s, rms %s\n", format_db(dbfs(in_level.peak)).c_str(),
                format_db(dbfs(in_level.rms())).c_str());
    std::printf("  output         peak %s, rms %s\n", format_db(dbfs(out_level.peak)).c_str(),
                format_db(dbfs(out_level.rms())).c_str());
    if (twin) {
      // The 24 is the voice count that the CSV header uses as well.
      std::printf("  voices sounded %zu of 24\n", voices_sounded.size());
    } else {
      std::printf("  voices sounded not counted (--voices counts them)\n");
    }
    // One minute of audio processed in half a second shows as 120x. An empty input may measure no
    // time at all, and 0 is shown then.
    std::printf("  speed          %.0fx real time (%.3f s in the plug-in's process calls)\n",
                plugin_seconds > 0 ? seconds / plugin_seconds : 0.0, plugin_seconds);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The name and the status 1 match what fail() prints and returns, so failures handled there look
  // the same to the user.
  return prismel::tools::guarded_main("prismel-render", 1, [&] { return render(argc, argv); });
}
