/*
 * Runs the tool from the command line to the exit code. run_host_tool parses the options, loads
 * the audio and the plug-in and opens the editor in a window, then splits the work: an audio
 * thread feeds blocks through the plug-in while the calling thread serves window, timers and file
 * descriptors. Apart from the plug-in itself, the two exchange data through FrameRing and two
 * atomics, and the input audio is read-only once the thread runs. At the end the audio thread is
 * joined first, then the screenshot is taken, the editor destroyed and the plug-in deactivated, in
 * that order.
 */
#include "prismel/host_tool.hpp"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ondrel/base/text.hpp"
#include "ondrel/core/png.hpp"
#include "ondrel/core/raster.hpp"
#include "ondrel/host/host.hpp"
#include "ondrel/xserver/toplevel.hpp"
#include "ondrel/xserver/xserver.hpp"
#include "prismel/tools/audiofile.hpp"
#include "prismel/tools/cli.hpp"

namespace prismel {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ondrel::host::AudioPort;
using ondrel::host::InputEvents;
using ondrel::host::OutputEvents;

constexpr std::size_t BLOCK = 256;

constexpr std::string_view USAGE =
    "usage: prismel-host [options] [INPUT]\n"
    "\n"
    "Shows Prismel's editor in a window while INPUT (an audio file: WAV, FLAC, AIFF or Ogg\n"
    "Vorbis) plays through the plug-in in a loop, in real time. Without INPUT a harmonic tone\n"
    "plays. Close the window (or press Ctrl+C) to quit.\n"
    "\n"
    "  --plugin PATH       the plug-in to load (default: ~/.clap/prismel.clap when installed,\n"
    "                      else the one in the build folder)\n"
    "  --output FILE       also write what the plug-in outputs (stereo, INPUT's sample rate)\n"
    "  --zoom Z            editor zoom: 0.75, 1, 1.25, 1.5 or 2 (default 1)\n"
    "  --param NAME=TEXT   set a parameter by name before playing, e.g. --param Grid=TET;\n"
    "                      repeatable\n"
    "  --timer MS          the host timer's period in milliseconds (default 16)\n"
    "  --no-fd             do not watch the editor's X connection (posix-fd-support); the\n"
    "                      timer alone drives the editor\n"
    "  --seconds S         quit after S seconds\n"
    "  --screenshot FILE   write a PNG picture of the editor when quitting\n"
    "  --help              this text\n"
    "\n"
    "The editor needs an X display ($DISPLAY).\n";

struct Options {
  std::optional<std::string> input;
  std::optional<std::string> output;
  std::optional<std::string> screenshot;
  std::string plugin;
  float zoom = 1.0f;
  std::vector<std::pair<std::string, std::string>> params;
  int timer_ms = 16;
  bool watch_fd = true;
  std::optional<double> seconds;
  bool help = false;
};

// Reads the arguments left to right; a repeated option overwrites the earlier value, except
// --param, which adds up. The first bad argument ends it with an error, so --help followed by an
// unknown option reports the option instead of showing the help.
ondrel::Result<Options> parse(std::span<const std::string_view> args) {
  Options o;
  o.plugin = tools::default_plugin_path(PRISMEL_BUILD_PLUGIN);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // Takes the next argument and moves the loop index past it, so it is not read as an option; a
    // value may therefore begin with a dash.
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) {
        return std::nullopt;
      }
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--no-fd") {
      o.watch_fd = false;
    } else if (a == "--plugin" || a == "--output" || a == "--zoom" || a == "--param" || a == "--timer" ||
               a == "--seconds" || a == "--screenshot") {
      const auto v = value();
      if (!v) {
        return ondrel::error(std::string(a) + " needs a value");
      }
      if (a == "--plugin") {
        o.plugin = *v;
      } else if (a == "--output") {
        if (!tools::is_supported_audio_path(std::string(*v))) {
          return ondrel::error("--output must end in .wav, .flac, .aif, .aiff or .ogg");
        }
        o.output = *v;
      } else if (a == "--screenshot") {
        o.screenshot = *v;
      } else if (a == "--zoom") {
        const auto z = tools::parse_number(*v);
        if (!z || (*z != 0.75 && *z != 1.0 && *z != 1.25 && *z != 1.5 && *z != 2.0)) {
          return ondrel::error("--zoom takes 0.75, 1, 1.25, 1.5 or 2, not \"" + std::string(*v) + "\"");
        }
        o.zoom = static_cast<float>(*z);
      } else if (a == "--timer") {
        const auto t = tools::parse_number(*v);
        if (!t || *t < 1 || *t > 1000 || *t != std::floor(*t)) {
          return ondrel::error("--timer takes whole milliseconds from 1 to 1000");
        }
        o.timer_ms = static_cast<int>(*t);
      } else if (a == "--seconds") {
        const auto s = tools::parse_number(*v);
        if (!s || *s <= 0) {
          return ondrel::error("--seconds takes a positive number");
        }
        o.seconds = *s;
      } else {
        // Only the first equals sign splits, so "A=b=c" sets A to "b=c". The name may not be
        // empty, but the text may.
        const std::size_t eq = v->find('=');
        if (eq == std::string_view::npos || eq == 0) {
          return ondrel::error("--param takes NAME=TEXT, not \"" + std::string(*v) + "\"");
        }
        o.params.emplace_back(std::string(v->substr(0, eq)), std::string(v->substr(eq + 1)));
      }
    } else if (a.starts_with("-")) {
      return ondrel::error("unknown option " + std::string(a) + " (see --help)");
    } else if (o.input) {
      return ondrel::error("one input file only");
    } else {
      o.input = std::string(a);
    }
  }
  return o;
}

// Four seconds of a 110 Hz tone with twenty harmonics, swelling and fading, at -12 dBFS.
tools::Audio built_in_tone() {
  tools::Audio audio;
  audio.sample_rate = 48000;
  const std::size_t n = 4 * 48000;
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    double s = 0.0;
    for (int k = 1; k <= 20; ++k) {
      s += std::sin(2.0 * M_PI * 110.0 * k * t) / k;
    }
    // The swell is 0 at both ends and 1 after 2 s, and 110 Hz fits 440 whole cycles into 4 s, so
    // the loop has no click at the seam.
    const double swell = 0.5 - 0.5 * std::cos(2.0 * M_PI * t / 4.0);
    samples[i] = static_cast<float>(0.25 * swell * s / 2.0);
  }
  audio.channels = {samples, samples};
  return audio;
}

// Stereo frames from the audio thread to the main thread, wait-free. When the main thread
// falls behind, the audio thread drops what does not fit (and counts it).
class FrameRing {
 public:
  explicit FrameRing(std::size_t frames) : data_(2 * frames), capacity_(frames) {}

  // Audio thread only; right must be at least as long as left, whose size sets the count. write_
  // and read_ count frames since the start and are not wrapped, so their difference is the fill
  // level and only the slot index takes the modulo.
  void push(std::span<const float> left, std::span<const float> right) noexcept {
    const std::size_t w = write_.load(std::memory_order_relaxed);
    // Acquire pairs with the release in drain(): slots counted as free have been fully read before
    // they are written over.
    const std::size_t r = read_.load(std::memory_order_acquire);
    // Example with 131072 slots: written 131070 and read 10 leaves 12 free, so a block of 256
    // stores 12 frames in slots 131070, 131071 and 0 to 9, and drops 244.
    const std::size_t n = std::min(left.size(), capacity_ - (w - r));
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = (w + i) % capacity_;
      data_[2 * at] = left[i];
      data_[2 * at + 1] = right[i];
    }
    dropped_.fetch_add(left.size() - n, std::memory_order_relaxed);
    // Release publishes the samples along with the count; stored any earlier, the reader could
    // copy slots not yet filled.
    write_.store(w + n, std::memory_order_release);
  }

  // Main thread only, as the sole writer of read_. Appends to the first two channels, which must
  // exist already.
  void drain(tools::Audio& into) {
    const std::size_t r = read_.load(std::memory_order_relaxed);
    const std::size_t w = write_.load(std::memory_order_acquire);
    for (std::size_t i = r; i < w; ++i) {
      const std::size_t at = i % capacity_;
      into.channels[0].push_back(data_[2 * at]);
      into.channels[1].push_back(data_[2 * at + 1]);
    }
    read_.store(w, std::memory_order_release);
  }

  std::size_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::vector<float> data_;
  std::size_t capacity_;
  std::atomic<std::size_t> write_{0};
  std::atomic<std::size_t> read_{0};
  std::atomic<std::size_t> dropped_{0};
};

volatile std::sig_atomic_t interrupted = 0;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Works over a connection of its own and finds the editor as the single child of the top-level
// window, so it has to run before the editor is destroyed.
ondrel::Status write_screenshot(const std::string& path, std::uint32_t parent, std::uint32_t width,
                                std::uint32_t height) {
  const char* display = std::getenv("DISPLAY");
  auto client = ondrel::xserver::Client::connect(display != nullptr ? display : "");
  if (!client) {
    return ondrel::error(client.error());
  }
  const auto kids = (*client)->children(parent);
  if (kids.size() != 1) {
    return ondrel::error("the editor's window is not there");
  }
  const std::vector<std::uint8_t> rgb = (*client)->read_rgb(kids[0], width, height);
  if (rgb.empty()) {
    return ondrel::error("could not read the editor's pixels");
  }
  std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
    rgba[4 * i] = rgb[3 * i];
    rgba[4 * i + 1] = rgb[3 * i + 1];
    rgba[4 * i + 2] = rgb[3 * i + 2];
    rgba[4 * i + 3] = 255;
  }
  const auto pixmap = ondrel::Pixmap::from_bytes(std::move(rgba), width, height);
  if (!pixmap) {
    return ondrel::error("could not make a picture of the editor");
  }
  const auto png = ondrel::encode_png(pixmap->view());
  if (!png) {
    return ondrel::error(png.error());
  }
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  if (!file) {
    return ondrel::error("could not write " + path);
  }
  return ondrel::success();
}

}  // namespace

int run_host_tool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  const auto fail = [&](const std::string& message) {
    err << "prismel-host: " << message << "\n";
    return 1;
  };
  const auto parsed = parse(args);
  if (!parsed) {
    return fail(parsed.error());
  }
  const Options& o = *parsed;
  if (o.help) {
    out << USAGE;
    return 0;
  }

  tools::Audio input;
  if (o.input) {
    auto read = tools::read_audio(*o.input);
    if (!read) {
      return fail(read.error());
    }
    input = std::move(*read);
  } else {
    input = built_in_tone();
  }
  if (input.frames() == 0 || input.channels.empty()) {
    return fail("the input has no audio");
  }
  // Mono plays on both sides; channels beyond two are left out.
  if (input.channels.size() == 1) {
    input.channels.push_back(input.channels[0]);
  }
  input.channels.resize(2);

  // Locals die in reverse order: the plug-in goes before the host it calls, and the library
  // holding its code goes last. Keep the declarations in this order.
  auto library = ondrel::host::Library::open(o.plugin);
  if (!library) {
    return fail(library.error());
  }
  ondrel::host::HostOptions host_options;
  host_options.posix_fd = o.watch_fd;
  ondrel::host::Host host(host_options);
  auto created = ondrel::host::Plugin::create(*library, host);
  if (!created) {
    return fail(created.error());
  }
  ondrel::host::Plugin& plugin = *created;
  if (!plugin.init()) {
    return fail("the plug-in did not initialise");
  }
  const auto last_error = [&](const std::string& fallback) {
    const auto errors = host.messages(CLAP_LOG_ERROR);
    return errors.empty() ? fallback : errors.back();
  };

  if (!o.params.empty()) {
    InputEvents changes;
    for (const auto& [name, text] : o.params) {
      std::optional<clap_param_info> found;
      for (std::uint32_t i = 0; i < plugin.param_count(); ++i) {
        const auto info = plugin.param_info(i);
        // The scan does not stop at a match, so if two parameters share a name the last one is
        // set.
        if (info && ondrel::equal_ignoring_ascii_case(info->name, name)) {
          found = info;
        }
      }
      if (!found) {
        return fail("unknown parameter \"" + name + "\"");
      }
      const auto value = plugin.text_to_value(found->id, text.c_str());
      if (!value) {
        return fail("the plug-in does not accept \"" + text + "\" for " + found->name);
      }
      changes.param_value(0, found->id, *value);
    }
    // All changes go in one flush before activation, and a bad name or text has returned by then,
    // so the settings are not applied by halves.
    OutputEvents flushed;
    plugin.flush(changes, flushed);
  }

  const clap_plugin_gui* gui = plugin.gui();
  if (gui == nullptr || !gui->create(plugin.clap(), CLAP_WINDOW_API_X11, false)) {
    return fail("the plug-in has no editor for X11");
  }
  // From here on, each early return has to destroy the editor first.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  gui->get_size(plugin.clap(), &width, &height);
  if (o.zoom != 1.0f) {
    gui->set_size(plugin.clap(), static_cast<std::uint32_t>(std::lround(width * o.zoom)),
                  static_cast<std::uint32_t>(std::lround(height * o.zoom)));
    // The plug-in may settle on another size than asked for, so the real one is read back before
    // the window is made to fit it.
    gui->get_size(plugin.clap(), &width, &height);
  }
  auto top = ondrel::xserver::TopLevelWindow::open("Prismel", width, height);
  if (!top) {
    gui->destroy(plugin.clap());
    return fail(top.error());
  }
  clap_window window{};
  window.api = CLAP_WINDOW_API_X11;
  window.x11 = (*top)->id();
  if (!gui->set_parent(plugin.clap(), &window)) {
    gui->destroy(plugin.clap());
    return fail("the editor did not open: " + last_error("no reason given"));
  }
  gui->show(plugin.clap());

  const double rate = input.sample_rate;
  if (!plugin.activate(rate, 1, BLOCK)) {
    gui->destroy(plugin.clap());
    return fail("the plug-in could not be activated at " + std::to_string(input.sample_rate) + " Hz");
  }

  // The host's audio thread: the file in a loop, block by block at the file's own pace.
  FrameRing ring(1u << 17);
  std::atomic<bool> stop_audio{false};
  std::atomic<std::uint64_t> frames_played{0};
  // No return may come between here and the join: destroying a std::thread that is still joinable
  // ends the program.
  std::thread audio([&] {
    AudioPort in(2, BLOCK);
    AudioPort outp(2, BLOCK);
    const InputEvents none;
    OutputEvents events;
    // CLAP wants start_processing and stop_processing called on the audio thread, so both sit
    // inside it rather than around it.
    plugin.start_processing();
    const auto period = std::chrono::duration<double>(static_cast<double>(BLOCK) / rate);
    auto deadline = Clock::now();
    std::size_t position = 0;
    while (!stop_audio.load(std::memory_order_relaxed)) {
      for (std::size_t i = 0; i < BLOCK; ++i) {
        in.f32(0)[i] = input.channels[0][position];
        in.f32(1)[i] = input.channels[1][position];
        // The position wraps inside a block too, so a file shorter than 256 frames repeats within
        // it; frames() is not 0, as checked above.
        position = (position + 1) % input.frames();
      }
      plugin.process(in, outp, none, events);
      events.clear();
      // Pushed whether or not --output is given. Without it nothing drains the ring, which is full
      // after 512 blocks and then drops what follows; the count is only printed with --output.
      ring.push(outp.f32(0), outp.f32(1));
      frames_played.fetch_add(BLOCK, std::memory_order_relaxed);
      // Adding to the deadline instead of to the current time keeps late wake-ups from piling up:
      // after a 20 ms delay the next few blocks run without sleeping until the pace is regained.
      deadline += std::chrono::duration_cast<Clock::duration>(period);
      const auto now = Clock::now();
      if (now - deadline > std::chrono::milliseconds(200)) {
        deadline = now;  // fell far behind (a stopped debugger, a busy machine): do not rush
      }
      std::this_thread::sleep_until(deadline);
    }
    plugin.stop_processing();
  });

  const auto previous_handler = std::signal(SIGINT, [](int) { interrupted = 1; });
  tools::Audio recorded;
  recorded.sample_rate = input.sample_rate;
  recorded.channels.resize(2);
  const auto start = Clock::now();
  const double cpu_start = thread_cpu_seconds();
  const auto end =
      o.seconds ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*o.seconds))
                : Clock::time_point::max();
  const auto period = std::chrono::milliseconds(o.timer_ms);
  auto next_timer = start;
  std::size_t resizes_seen = 0;
  bool closed = false;
  while (interrupted == 0) {
    if (!(*top)->pump()) {
      closed = true;
      break;
    }
    const auto now = Clock::now();
    if (now >= end) {
      break;
    }
    // The plug-in asked for a new size (a loaded state with another zoom): the window follows.
    const auto& resizes = host.resize_requests();
    for (; resizes_seen < resizes.size(); ++resizes_seen) {
      (*top)->resize(resizes[resizes_seen].first, resizes[resizes_seen].second);
    }
    if (o.output) {
      ring.drain(recorded);
    }
    if (now >= next_timer) {
      plugin.fire_timers();
      next_timer += period;
      // Missed ticks are skipped, not made up: with a 16 ms period, a tick due at 100 and served
      // at 150 moves to 116, which is past, and so to 166.
      if (next_timer < now) {
        next_timer = now + period;
      }
    }
    std::vector<pollfd> watched{pollfd{(*top)->fd(), POLLIN, 0}};
    for (const auto& fd : host.fds()) {
      watched.push_back(pollfd{fd.fd, POLLIN, 0});
    }
    // Rounding up avoids spinning: 0.4 ms left would otherwise become 0, and poll would return at
    // once until the tick is due. A time already past is clamped to 0, as a negative timeout means
    // waiting without end; the upper limit of 1000 ms bounds how late Ctrl+C is noticed.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min(next_timer, end) - Clock::now());
    ::poll(watched.data(), watched.size(), static_cast<int>(std::clamp<long long>(wait.count(), 0, 1000)));
    // The results of ::poll are not read; it only serves as the sleep. This call sees to the
    // plug-in's descriptors, and pump() picks up window events on the next turn.
    plugin.poll_fds(0);
  }
  std::signal(SIGINT, previous_handler);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = thread_cpu_seconds() - cpu_start;

  stop_audio = true;
  // The plug-in must have stopped processing before it can be deactivated, and after the join no
  // more frames enter the ring, so the last drain below is complete.
  audio.join();
  // A failed picture is only remembered here, so that the editor is still destroyed and the
  // recording still written; it is reported last, with exit code 1.
  std::optional<std::string> screenshot_error;
  if (o.screenshot && !closed) {
    gui->get_size(plugin.clap(), &width, &height);
    if (auto shot = write_screenshot(*o.screenshot, (*top)->id(), width, height); !shot) {
      screenshot_error = shot.error();
    }
  }
  gui->destroy(plugin.clap());
  plugin.deactivate();
  if (o.output) {
    ring.drain(recorded);
  }

  out << "played " << static_cast<double>(frames_played.load()) / rate << " s of "
      << (o.input ? *o.input : std::string("the built-in tone")) << " through " << o.plugin << "\n";
  out << "editor: zoom " << o.zoom << ", host timer " << o.timer_ms << " ms, "
      << (o.watch_fd ? "X connection watched" : "timer only") << "; main thread used "
      << (wall > 0 ? 100.0 * cpu / wall : 0.0) << " % of one core\n";
  if (o.output) {
    if (auto written = tools::write_audio(*o.output, recorded); !written) {
      return fail(written.error());
    }
    out << "wrote " << recorded.seconds() << " s to " << *o.output;
    if (ring.dropped() > 0) {
      out << " (" << ring.dropped() << " frames dropped)";
    }
    out << "\n";
  }
  if (screenshot_error) {
    return fail(*screenshot_error);
  }
  if (o.screenshot && !closed) {
    out << "wrote the editor's picture to " << *o.screenshot << "\n";
  }
  return 0;
}

}  // namespace prismel
