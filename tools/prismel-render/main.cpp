// prismel-render: runs an audio file through the real prismel.clap, the way a host would
// (entry, factory, activate, start_processing, process in host-sized blocks with parameter
// events, stop, deactivate, destroy), and reports what happened.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ondrel/host/host.hpp"
#include "ondrel/model/preset.hpp"
#include "prismel/engine.hpp"
#include "prismel/observe.hpp"
#include "prismel/params.hpp"
#include "prismel/tools/audiofile.hpp"

namespace {

namespace fs = std::filesystem;
// The engine's analysis hop in samples: one observation row per hop.
constexpr std::size_t HOP = 512;
using ondrel::host::AudioPort;
using ondrel::host::InputEvents;
using ondrel::host::OutputEvents;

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
    "  --plugin PATH       the plug-in to load (default: ~/.clap/prismel.clap, else the build's)\n"
    "  --frames FILE.csv   one row per analysis frame: time, gains, peaks, voices (frequency,\n"
    "                      level, damping, state), spectrum in dB\n"
    "  --list-params       list the plug-in's parameters as a host sees them\n"
    "  --quiet             no summary\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "prismel-render: %s\n", message.c_str());
  return 1;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string default_plugin_path() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    const fs::path installed = fs::path(home) / ".clap" / "prismel.clap";
    if (fs::exists(installed)) {
      return installed.string();
    }
  }
  return PRISMEL_BUILD_PLUGIN;
}

struct Options {
  std::string in, out;
  std::vector<std::pair<std::string, std::string>> params;  // name, text
  std::optional<std::string> preset, state, save_state, frames_csv;
  std::string plugin;
  std::size_t block = 512;
  bool list_params = false;
  bool quiet = false;
};

std::optional<std::string> parse_options(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--list-params") {
      o.list_params = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--param" || arg == "--preset" || arg == "--state" ||
               arg == "--save-state" || arg == "--block" || arg == "--plugin" ||
               arg == "--frames") {
      const auto v = value();
      if (!v) return "missing value after " + arg;
      if (arg == "--param") {
        const auto eq = v->find('=');
        if (eq == std::string::npos || eq == 0) return "--param takes NAME=TEXT, not \"" + *v + "\"";
        o.params.emplace_back(v->substr(0, eq), v->substr(eq + 1));
      } else if (arg == "--preset") {
        o.preset = *v;
      } else if (arg == "--state") {
        o.state = *v;
      } else if (arg == "--save-state") {
        o.save_state = *v;
      } else if (arg == "--plugin") {
        o.plugin = *v;
      } else if (arg == "--frames") {
        o.frames_csv = *v;
      } else {
        char* end = nullptr;
        const long n = std::strtol(v->c_str(), &end, 10);
        if (end == v->c_str() || *end != '\0' || n < 1 || n > 8192) {
          return "--block must be a whole number from 1 to 8192";
        }
        o.block = static_cast<std::size_t>(n);
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option " + arg + " (try --help)";
    } else {
      positional.push_back(arg);
    }
  }
  if (o.plugin.empty()) o.plugin = default_plugin_path();
  if (o.list_params) return std::nullopt;
  if (positional.size() != 2) return "expected an input and an output file (try --help)";
  o.in = positional[0];
  o.out = positional[1];
  if (!prismel::tools::is_supported_audio_path(o.out)) {
    return "unsupported output file type: " + o.out + " (use .wav, .flac, .aif, .aiff or .ogg)";
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> read_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

bool write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

// The parameters as the host sees them: id, name and range from the plug-in itself.
struct HostParam {
  clap_param_info info;
  std::size_t index;  // position in the plug-in's list, which is the product's table order
};

std::vector<HostParam> host_params(const ondrel::host::Plugin& plugin) {
  std::vector<HostParam> params;
  for (std::uint32_t i = 0; i < plugin.param_count(); ++i) {
    if (auto info = plugin.param_info(i)) params.push_back({*info, i});
  }
  return params;
}

int list_params(ondrel::host::Plugin& plugin) {
  std::printf("%-14s %4s  %-9s %-9s %-9s %s\n", "name", "id", "min", "max", "default", "default text");
  for (const auto& p : host_params(plugin)) {
    const auto text = plugin.value_to_text(p.info.id, p.info.default_value).value_or("?");
    std::printf("%-14s %4u  %-9g %-9g %-9g %s%s\n", p.info.name, p.info.id, p.info.min_value,
                p.info.max_value, p.info.default_value, text.c_str(),
                (p.info.flags & CLAP_PARAM_IS_STEPPED) ? "  (stepped)" : "");
  }
  return 0;
}

double dbfs(double linear) { return linear > 0 ? 20.0 * std::log10(linear) : -INFINITY; }

struct Level {
  double peak = 0, sum_squares = 0;
  std::size_t count = 0;
  void add(std::span<const float> samples) {
    for (float s : samples) {
      peak = std::max(peak, static_cast<double>(std::fabs(s)));
      sum_squares += static_cast<double>(s) * s;
    }
    count += samples.size();
  }
  double rms() const { return count ? std::sqrt(sum_squares / count) : 0.0; }
};

std::string format_db(double db) {
  if (!std::isfinite(db)) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", db);
  return text;
}

void write_csv_header(std::ofstream& csv) {
  csv << "time_s,sample,input_gain,wet_gain,width,peak_count";
  for (int i = 0; i < 32; ++i) csv << ",peak" << i << "_hz,peak" << i << "_salience";
  for (int v = 0; v < 24; ++v) csv << ",voice" << v << "_hz,voice" << v << "_level,voice" << v << "_damping,voice" << v << "_state";
  for (int i = 0; i < 160; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, ",spectrum_%.1fhz_db", 40.0 * std::pow(400.0, i / 159.0));
    csv << name;
  }
  csv << '\n';
}

void write_csv_row(std::ofstream& csv, const prismel::Observation& o, std::uint64_t sample, float rate) {
  csv << static_cast<double>(sample) / rate << ',' << sample << ',' << o.input_gain << ',' << o.wet_gain << ','
      << o.width << ',' << static_cast<int>(o.peak_count);
  for (const auto& p : o.peaks) csv << ',' << p.frequency << ',' << p.salience;
  for (const auto& v : o.voices) {
    csv << ',' << v.frequency << ',' << v.level << ',' << v.damping << ',' << static_cast<int>(v.state);
  }
  for (float s : o.spectrum) csv << ',' << s;
  csv << '\n';
}

class Progress {
 public:
  explicit Progress(std::size_t total, bool enabled) : total_(total), enabled_(enabled) {}
  void update(std::size_t done) {
    if (!enabled_) return;
    const int percent = static_cast<int>(100 * done / std::max<std::size_t>(total_, 1));
    if (percent == last_) return;
    last_ = percent;
    const int width = 40;
    const int filled = percent * width / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                 width - filled, "", percent);
    std::fflush(stderr);
  }
  void finish() {
    if (enabled_) std::fprintf(stderr, "\r%*s\r", 48, "");
  }

 private:
  std::size_t total_;
  bool enabled_;
  int last_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(USAGE, stdout);
      return 0;
    }
  }
  Options options;
  if (const auto problem = parse_options(argc, argv, options)) return fail(*problem);

  auto library = ondrel::host::Library::open(options.plugin);
  if (!library) return fail(library.error());
  ondrel::host::HostOptions host_options;
  host_options.echo_logs = true;
  ondrel::host::Host host(host_options);
  auto created = ondrel::host::Plugin::create(*library, host);
  if (!created) return fail("could not create the plug-in: " + created.error());
  ondrel::host::Plugin& plugin = *created;
  if (!plugin.init()) return fail("the plug-in refused to initialise");

  if (options.list_params) return list_params(plugin);

  auto input = prismel::tools::read_audio(options.in);
  if (!input) return fail(input.error());
  if (input->channels.size() > 2) {
    return fail(options.in + " has " + std::to_string(input->channels.size()) +
                " channels; only mono and stereo files can be rendered");
  }
  const std::size_t channels = input->channels.size();
  const std::size_t frames = input->frames();
  const auto rate = static_cast<float>(input->sample_rate);

  if (options.state) {
    const auto bytes = read_bytes(*options.state);
    if (!bytes) return fail("could not read the state file " + *options.state);
    if (!plugin.load_state(*bytes)) return fail("the plug-in refused the state in " + *options.state);
  }

  // Parameter changes: the preset first, then --param.
  const auto params = host_params(plugin);
  std::vector<std::pair<clap_id, double>> changes;
  if (options.preset) {
    const auto bytes = read_bytes(*options.preset);
    if (!bytes) return fail("could not read the preset " + *options.preset);
    const std::string text(bytes->begin(), bytes->end());
    const auto preset = ondrel::Preset::parse(text);
    if (!preset) return fail(*options.preset + ": " + preset.error());
    const ondrel::AppVersion app{std::string(prismel::PRODUCT_NAME), std::string(prismel::PRODUCT_VERSION)};
    if (const auto ok = app.accepts(preset->product, preset->version); !ok) {
      return fail(*options.preset + ": " + ok.error());
    }
    const auto values = preset->values_for(prismel::PARAMS);
    for (std::size_t i = 0; i < values.size(); ++i) changes.emplace_back(prismel::PARAMS[i].id(), values[i]);
  }
  for (const auto& [name, text] : options.params) {
    const auto match = std::find_if(params.begin(), params.end(),
                                    [&](const HostParam& p) { return lower(p.info.name) == lower(name); });
    if (match == params.end()) {
      std::string known;
      for (const auto& p : params) known += (known.empty() ? "" : ", ") + std::string(p.info.name);
      return fail("unknown parameter \"" + name + "\" (parameters: " + known + ")");
    }
    const auto value = plugin.text_to_value(match->info.id, text.c_str());
    if (!value) return fail("the plug-in does not accept \"" + text + "\" for " + match->info.name);
    changes.emplace_back(match->info.id, *value);
  }

  // Like a host restoring a project: the values reach the plug-in before it is activated, so
  // the engine starts on them instead of gliding there from the defaults.
  if (!changes.empty()) {
    InputEvents flush_events;
    for (const auto& [id, value] : changes) flush_events.param_value(0, id, value);
    OutputEvents flushed;
    if (!plugin.flush(flush_events, flushed)) return fail("the plug-in has no parameter interface");
  }
  std::vector<double> activation_values(params.size(), 0.0);
  for (const auto& p : params) activation_values[p.index] = plugin.param_value(p.info.id).value_or(p.info.default_value);

  if (!plugin.activate(rate, 1, static_cast<std::uint32_t>(options.block))) {
    return fail("the plug-in could not be activated at " + std::to_string(input->sample_rate) + " Hz");
  }
  if (!plugin.start_processing()) return fail("the plug-in would not start processing");

  std::ofstream csv;
  if (options.frames_csv) {
    csv.open(*options.frames_csv, std::ios::trunc);
    if (!csv) return fail("could not write " + *options.frames_csv);
    csv.precision(7);
    write_csv_header(csv);
  }
  // An in-process twin of the engine, fed the same input and values, yields the observation
  // frames the plug-in publishes to its editor (a host has no way to read them). It is built
  // and reset like the plug-in's engine, on the values the plug-in was activated with.
  auto twin = prismel::PrismelEngine::make(rate);
  for (const auto& p : params) {
    if (p.index < prismel::PARAM_COUNT) twin->set_param(p.index, static_cast<float>(activation_values[p.index]));
  }
  twin->reset();

  prismel::tools::Audio output;
  output.sample_rate = input->sample_rate;
  output.channels.assign(channels, std::vector<float>(frames));
  AudioPort in(channels, options.block), out(channels, options.block);
  InputEvents events;
  OutputEvents out_events;

  Level in_level, out_level;
  std::set<std::size_t> voices_sounded;
  Progress progress(frames, isatty(STDERR_FILENO) && input->seconds() > 3.0);
  double plugin_seconds = 0.0;  // time inside the plug-in's process calls only
  std::vector<std::vector<float>> twin_buffers(channels, std::vector<float>(HOP));

  for (std::size_t start = 0; start < frames; start += options.block) {
    const std::size_t n = std::min(options.block, frames - start);
    AudioPort block_in(channels, n), block_out(channels, n);
    AudioPort& bin = n == options.block ? in : block_in;
    AudioPort& bout = n == options.block ? out : block_out;
    for (std::size_t c = 0; c < channels; ++c) {
      std::copy_n(input->channels[c].begin() + static_cast<std::ptrdiff_t>(start), n, bin.f32(c).begin());
    }
    out_events.clear();
    const auto call_started = std::chrono::steady_clock::now();
    const auto status = plugin.process(bin, bout, events, out_events);
    plugin_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - call_started).count();
    if (status == CLAP_PROCESS_ERROR) {
      return fail("the plug-in failed to process the block at sample " + std::to_string(start));
    }
    for (std::size_t c = 0; c < channels; ++c) {
      std::copy_n(bout.f32(c).begin(), n, output.channels[c].begin() + static_cast<std::ptrdiff_t>(start));
      in_level.add(bin.f32(c));
      out_level.add(bout.f32(c));
    }

    // The twin runs in pieces that end where the analysis hops end, so each analysis frame
    // gives one observation.
    for (std::size_t off = 0; off < n;) {
      const std::size_t position = start + off;
      const std::size_t m = std::min(HOP - position % HOP, n - off);
      std::array<std::span<float>, 2> spans;
      for (std::size_t c = 0; c < channels; ++c) {
        std::copy_n(input->channels[c].begin() + static_cast<std::ptrdiff_t>(position), m, twin_buffers[c].begin());
        spans[c] = std::span<float>(twin_buffers[c].data(), m);
      }
      twin->process(std::span(spans).first(channels));
      off += m;
      if ((position + m) % HOP != 0) continue;
      twin->frame([](std::span<const float>) {});
      const auto& observation = twin->observation();
      for (std::size_t v = 0; v < observation.voices.size(); ++v) {
        if (observation.voices[v].state != 0) voices_sounded.insert(v);
      }
      if (csv.is_open()) write_csv_row(csv, observation, observation.total, rate);
    }
    progress.update(start + n);
  }
  progress.finish();

  plugin.stop_processing();
  plugin.deactivate();

  if (options.save_state) {
    const auto state = plugin.save_state();
    if (!state) return fail("the plug-in could not save its state");
    if (!write_bytes(*options.save_state, *state)) return fail("could not write " + *options.save_state);
  }
  if (const auto written = prismel::tools::write_audio(options.out, output); !written) {
    return fail(written.error());
  }
  if (csv.is_open()) {
    csv.close();
    if (!csv) return fail("could not write " + *options.frames_csv);
  }

  if (!options.quiet) {
    std::printf("%s -> %s\n", options.in.c_str(), options.out.c_str());
    std::printf("  duration       %.2f s, %zu channel%s at %d Hz, blocks of %zu\n", input->seconds(),
                channels, channels == 1 ? "" : "s", input->sample_rate, options.block);
    std::printf("  input          peak %s, rms %s\n", format_db(dbfs(in_level.peak)).c_str(),
                format_db(dbfs(in_level.rms())).c_str());
    std::printf("  output         peak %s, rms %s\n", format_db(dbfs(out_level.peak)).c_str(),
                format_db(dbfs(out_level.rms())).c_str());
    std::printf("  voices sounded %zu of 24\n", voices_sounded.size());
    std::printf("  speed          %.0fx real time (%.3f s in the plug-in's process calls)\n",
                plugin_seconds > 0 ? input->seconds() / plugin_seconds : 0.0, plugin_seconds);
  }
  return 0;
}
