/*
 * Parses a command line into Options, plays a Source block by block through an in-process plug-in
 * instance, and ticks an editor view over that instance's state until the requested moment, whose
 * frame becomes the PNG. snapshot() ties the parts together: parameter_changes() gives the values
 * to send before activation, script_for() gives the timed pointer events, and one tick step
 * advances audio, pointer and view in that order. Time is computed from the tick loop and the
 * count of samples processed, not read from a real clock. Errors travel up as an optional string,
 * and an empty optional means success.
 */
#include "prismel/snapshot_tool.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/base/text.hpp"
#include "ondrel/clap/clap.hpp"
#include "ondrel/clap/instance.hpp"
#include "ondrel/clap/zoom.hpp"
#include "ondrel/core/png.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/host/host.hpp"
#include "ondrel/model/preset.hpp"
#include "ondrel/native/staged_file.hpp"
#include "ondrel/standard_panels.hpp"
#include "ondrel/view.hpp"
#include "prismel/faceplate.hpp"
#include "prismel/faceplate_raster.hpp"
#include "prismel/params.hpp"
#include "prismel/plugin.hpp"
#include "prismel/tools/audiofile.hpp"
#include "prismel/tools/cli.hpp"

namespace prismel {
namespace {

constexpr std::string_view USAGE =
    "usage: prismel-snapshot OUT.png [options]\n"
    "\n"
    "Plays audio through the Prismel plug-in and writes a picture of its editor, as a host\n"
    "window would show it, at a chosen moment. The editor is ticked every 16 ms of playing time.\n"
    "\n"
    "options:\n"
    "  --audio FILE        play an audio file (.wav, .flac, .aif/.aiff, .ogg; mono or stereo)\n"
    "  --tone HZ           play a harmonic tone at HZ instead (default: 110 Hz, 12 harmonics)\n"
    "  --at SECONDS        the moment of the picture (default 2); silence follows a short file\n"
    "  --zoom Z            0.75, 1, 1.25, 1.5 or 2 (default 1)\n"
    "  --param NAME=TEXT   set a parameter by name (any case), e.g. --param \"Width=80 cents\";\n"
    "                      repeatable; applied before playing, after --preset\n"
    "  --preset FILE       apply a .preset file (it must be a Prismel preset)\n"
    "  --hover CONTROL     rest the pointer on a control, so that its tooltip shows\n"
    "  --drag CONTROL:DY   press on a control and move the pointer DY units down (negative: up)\n"
    "                      just before the moment; the picture shows the drag in progress\n"
    "  --block N           host block size in samples (1 to 8192, default 512)\n"
    "\n"
    "CONTROL is a control's name (mix, mono, stereo, dry_cut, a_amount, a_mult, a_div, b_amount,\n"
    "b_mult, b_div, display, grid_lin, grid_irr, grid_tet, resonance, focus, width, speed, tone,\n"
    "threshold) or its number 0-19.\n"
    "\n"
    "The picture is written whole or not at all (through a hidden file in the same folder), so a\n"
    "failed run leaves an existing file as it was; an output that is the same file as the audio\n"
    "or the preset is refused. Exit status: 0 when the picture was written, 1 otherwise, with\n"
    "one line on standard error saying why.\n";

// In milliseconds. The drag steps use the same spacing, so the pointer moves about once per
// rendered frame.
constexpr double TICK_MS = 16.0;
// The pointer rests this long before the moment, a little more than the tooltip delay.
constexpr double HOVER_LEAD_MS = 600.0;
// A drag presses this long before the moment and moves in DRAG_STEPS steps, one per tick.
constexpr double DRAG_LEAD_MS = 250.0;
// Ten steps of 16 ms end 160 ms after the press, 90 ms before the picture. The 250 ms lead has
// room for 15 steps (240 ms); a 16th would fall after the moment and never reach the view.
constexpr int DRAG_STEPS = 10;
constexpr double TONE_SAMPLE_RATE = 48000.0;
// An upper limit: fill() also stops at 16 kHz, so the 110 Hz default gets all 12 harmonics (the
// highest at 1320 Hz) and a 10000 Hz tone only its fundamental.
constexpr int TONE_HARMONICS = 12;

struct Drag {
  ondrel::ControlId control;
  float dy;
};

// Filled by parse_options() and read-only afterwards. The defaults are repeated as text in USAGE,
// so the two have to change together. After a successful parse at most one of hover and drag is
// set.
struct Options {
  std::string out;
  std::optional<std::string> audio;
  // Used only when no audio file is given; with both options present the file wins, whatever their
  // order.
  double tone_hz = 110.0;
  float zoom = 1.0f;
  double at_s = 2.0;
  std::vector<std::pair<std::string, std::string>> params;  // name, text
  std::optional<std::string> preset;
  std::optional<ondrel::ControlId> hover;
  std::optional<Drag> drag;
  std::size_t block = 512;
};

// Accepts a control's name in any ASCII case or its number. The number is compared as decimal
// text, so "7" can match but "07" cannot.
std::optional<ondrel::ControlId> find_control(std::string_view name) {
  for (const ondrel::Control& c : faceplate::CONTROLS) {
    if (ondrel::equal_ignoring_ascii_case(c.id, name) || std::to_string(c.control_id) == name) {
      return c.control_id;
    }
  }
  return std::nullopt;
}

// Parses the arguments; the error text when they are not usable.
std::optional<std::string> parse_options(std::span<const std::string_view> args, Options& o) {
  std::vector<std::string_view> positional;
  // The callback returns an error text, or nullopt to carry on. Its branches assign, so a later
  // value replaces an earlier one, except for --param, which appends.
  auto problem = tools::each_option(
      args, positional, [&](std::string_view arg, std::string_view v) -> std::optional<std::string> {
        if (arg == "--audio") {
          o.audio = std::string(v);
        } else if (arg == "--tone") {
          const auto hz = tools::parse_number(v);
          if (!hz || *hz < 20.0 || *hz > 10000.0) {
            return "--tone takes a frequency from 20 to 10000 Hz, not \"" + std::string(v) + "\"";
          }
          o.tone_hz = *hz;
        } else if (arg == "--at") {
          const auto at = tools::parse_number(v);
          if (!at || *at <= 0.0 || *at > 600.0) {
            return "--at takes a moment in seconds above 0 and at most 600, not \"" + std::string(v) + "\"";
          }
          o.at_s = *at;
        } else if (arg == "--zoom") {
          const auto z = tools::parse_number(v);
          // Exact comparison works here because 0.75, 1, 1.25, 1.5 and 2 all have exact binary
          // values. Text that is not a number leaves z empty, matches no level and gets the same
          // message.
          const auto level = std::find_if(ondrel::clap::ZOOM_LEVELS.begin(), ondrel::clap::ZOOM_LEVELS.end(),
                                          [&](float l) { return z && *z == l; });
          if (level == ondrel::clap::ZOOM_LEVELS.end()) {
            return "--zoom takes 0.75, 1, 1.25, 1.5 or 2, not \"" + std::string(v) + "\"";
          }
          o.zoom = *level;
        } else if (arg == "--param") {
          // Splits at the first '=', so the value text may contain further ones. An empty name is
          // refused here; an empty text is passed on for the plug-in to judge.
          const auto eq = v.find('=');
          if (eq == std::string_view::npos || eq == 0) {
            return "--param takes NAME=TEXT, not \"" + std::string(v) + "\"";
          }
          o.params.emplace_back(std::string(v.substr(0, eq)), std::string(v.substr(eq + 1)));
        } else if (arg == "--preset") {
          o.preset = std::string(v);
        } else if (arg == "--hover") {
          o.hover = find_control(v);
          if (!o.hover) {
            return "unknown control \"" + std::string(v) + "\" (try --help)";
          }
        } else if (arg == "--drag") {
          // Without a colon both halves stay empty, so one check below covers a missing colon, an
          // unknown control and a bad number. "mix:-40" gives the control mix and a dy of -40.
          const auto colon = v.rfind(':');
          const auto control = colon == std::string_view::npos ? std::nullopt : find_control(v.substr(0, colon));
          const auto dy =
              colon == std::string_view::npos ? std::nullopt : tools::parse_number(v.substr(colon + 1));
          if (!control || !dy || std::fabs(*dy) > 10000.0) {
            return "--drag takes CONTROL:DY, e.g. mix:-40, not \"" + std::string(v) + "\"";
          }
          o.drag = Drag{*control, static_cast<float>(*dy)};
        } else if (arg == "--block") {
          const auto n = tools::parse_number(v);
          // The floor comparison turns away fractions such as 2.5, so the cast below loses
          // nothing.
          if (!n || *n < 1 || *n > 8192 || *n != std::floor(*n)) {
            return "--block must be a whole number from 1 to 8192";
          }
          o.block = static_cast<std::size_t>(*n);
        } else {
          return "unknown option " + std::string(arg) + " (try --help)";
        }
        return std::nullopt;
      });
  if (problem) {
    return problem;
  }
  if (positional.size() != 1) {
    return "expected one output file (try --help)";
  }
  o.out = std::string(positional[0]);
  if (o.hover && o.drag) {
    return "--hover and --drag cannot be combined";
  }
  // At exactly 0.6 s the pointer event falls at 0 ms and the first tick, at 16 ms, delivers it. An
  // earlier moment would leave less than the full resting time.
  if (o.hover && o.at_s * 1000.0 < HOVER_LEAD_MS) {
    return "--hover needs --at 0.6 or later, so that the pointer can rest long enough for the tooltip";
  }
  if (o.drag && o.at_s * 1000.0 < DRAG_LEAD_MS) {
    return "--drag needs --at 0.25 or later";
  }
  // Compared only once all arguments are in, because the output name may come before or after the
  // inputs.
  for (const auto& [what, input] : {std::pair{"the audio file", o.audio}, std::pair{"the preset", o.preset}}) {
    if (input && tools::same_file(o.out, *input)) {
      return o.out + " is the same file as " + what + " " + *input + "; the picture would replace it";
    }
  }
  return std::nullopt;
}

// Reads the file's bytes unchanged. An empty file yields an empty string, which callers can tell
// apart from nullopt, the result when opening or reading fails.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    return std::nullopt;
  }
  return text;
}

// What plays: a file's samples (silence after its end) or a harmonic tone.
class Source {
 public:
  static Source tone(double hz) {
    Source s;
    s.rate_ = TONE_SAMPLE_RATE;
    s.tone_hz_ = hz;
    return s;
  }
  static Source file(tools::Audio audio) {
    Source s;
    // The file's own rate becomes the playing rate: snapshot() activates the plug-in at it, so the
    // samples are not resampled here.
    s.rate_ = audio.sample_rate;
    s.audio_ = std::move(audio);
    return s;
  }

  double rate() const noexcept { return rate_; }
  std::string describe() const {
    if (audio_) {
      return std::to_string(audio_->channels.size() == 1 ? 1 : 2) + "-channel audio at " +
             std::to_string(static_cast<int>(rate_)) + " Hz";
    }
    char text[64];
    std::snprintf(text, sizeof text, "a %g Hz tone", tone_hz_);
    return text;
  }

  // Stereo samples from `start`; a mono file plays on both channels.
  void fill(std::span<float> left, std::span<float> right, std::size_t start) const {
    // Keeps no position of its own: the caller passes the absolute sample index, so any block can
    // be produced independently of the ones before. The loop is sized by the left span, and the
    // right one must be at least as long.
    for (std::size_t i = 0; i < left.size(); ++i) {
      const std::size_t n = start + i;
      if (audio_) {
        const auto& ch = audio_->channels;
        const bool inside = n < audio_->frames();
        left[i] = inside ? ch[0][n] : 0.0f;
        right[i] = inside ? ch[ch.size() > 1 ? 1 : 0][n] : 0.0f;
        continue;
      }
      // Harmonics falling as 1/k, below 16 kHz; the phase is kept exact by reducing n.
      double sum = 0.0;
      // At 5000 Hz, for example, harmonics 1 to 3 sound, since the fourth would lie at 20 kHz.
      for (int k = 1; k <= TONE_HARMONICS && k * tone_hz_ < 16000.0; ++k) {
        const double cycles = std::fmod(static_cast<double>(n) * k * tone_hz_ / rate_, 1.0);
        sum += std::sin(2.0 * std::numbers::pi * cycles) / k;
      }
      // The amplitudes 1 + 1/2 + ... + 1/12 add up to about 3.10, so the factor 0.25 keeps the
      // tone below 0.78 even if all the peaks coincided.
      left[i] = right[i] = static_cast<float>(0.25 * sum);
    }
  }

 private:
  double rate_ = TONE_SAMPLE_RATE;
  double tone_hz_ = 110.0;
  std::optional<tools::Audio> audio_;
};

// Uses the id as an index, which relies on control n standing at position n of CONTROLS;
// find_control() searches by control_id instead.
ondrel::Point centre_of(ondrel::ControlId id) {
  const ondrel::Rect r = faceplate::CONTROLS[id].rect;
  return {r.x + r.width / 2.0f, r.y + r.height / 2.0f};
}

// The pointer events leading up to the moment `at_ms`, oldest first, and those after it.
struct Script {
  std::vector<ondrel::RawEvent> before;
  std::vector<ondrel::RawEvent> after;
};

// Events must be pushed in time order, because the tick step in snapshot() looks only at the front
// one and would hold back everything behind an event that is not yet due.
Script script_for(const Options& o, double at_ms) {
  using namespace ondrel::raw;
  Script s;
  const ondrel::MouseButton left = ondrel::MouseButton::left();
  if (o.hover) {
    // A single move is enough: with no later event the pointer stays where it is up to the
    // picture.
    s.before.push_back({Move{{}, centre_of(*o.hover)}, at_ms - HOVER_LEAD_MS});
  }
  if (o.drag) {
    const ondrel::Point p = centre_of(o.drag->control);
    const double press_ms = at_ms - DRAG_LEAD_MS;
    // The pointer arrives 1 ms before the button goes down, so the press finds it already on the
    // control.
    s.before.push_back({Move{{}, p}, press_ms - 1.0});
    s.before.push_back({Press{{}, p, left}, press_ms});
    for (int i = 1; i <= DRAG_STEPS; ++i) {
      // Each position is worked out from the press point, not from the previous step, so rounding
      // does not build up. With a dy of 100 the offsets are 10, 20 and so on to 100.
      const ondrel::Point q{p.x, p.y + o.drag->dy * static_cast<float>(i) / DRAG_STEPS};
      s.before.push_back({Move{{}, q}, press_ms + TICK_MS * i});
    }
    // Kept out of `before` so that the button is still down in the picture. The extra tick at
    // at_ms + 16 is late enough to deliver it.
    s.after.push_back({Release{{}, {p.x, p.y + o.drag->dy}, left}, at_ms + 1.0});
  }
  return s;
}

// Parameter changes as the host would apply them: the preset first, then each --param.
std::optional<std::string> parameter_changes(const Options& o, ondrel::host::Plugin& plugin,
                                             std::vector<std::pair<clap_id, double>>& changes) {
  std::vector<clap_param_info> params;
  for (std::uint32_t i = 0; i < plugin.param_count(); ++i) {
    if (auto info = plugin.param_info(i)) {
      params.push_back(*info);
    }
  }
  if (o.preset) {
    const auto text = read_text(*o.preset);
    if (!text) {
      return "could not read the preset " + *o.preset;
    }
    const auto preset = ondrel::Preset::parse(*text);
    if (!preset) {
      return *o.preset + ": " + preset.error();
    }
    const ondrel::AppVersion app{std::string(PRODUCT_NAME), std::string(PRODUCT_VERSION)};
    if (const auto ok = app.accepts(preset->product, preset->version); !ok) {
      return *o.preset + ": " + ok.error();
    }
    // Read in step with PARAMS: values[i] is queued under the id of PARAMS[i], so the two must
    // keep the same order.
    const auto values = preset->values_for(PARAMS);
    for (std::size_t i = 0; i < values.size(); ++i) {
      changes.emplace_back(PARAMS[i].id(), values[i]);
    }
  }
  for (const auto& param : o.params) {
    const std::string& name = param.first;
    const std::string& text = param.second;
    const auto match = std::find_if(params.begin(), params.end(), [&](const clap_param_info& p) {
      return ondrel::equal_ignoring_ascii_case(p.name, name);
    });
    if (match == params.end()) {
      std::string known;
      for (const auto& p : params) {
        known += (known.empty() ? "" : ", ") + std::string(p.name);
      }
      return "unknown parameter \"" + name + "\" (parameters: " + known + ")";
    }
    // The plug-in's own text conversion turns "80 cents" into a value, so units and spelling
    // follow its rules, not this tool's.
    const auto value = plugin.text_to_value(match->id, text.c_str());
    if (!value) {
      return "the plug-in does not accept \"" + text + "\" for " + match->name;
    }
    // Queued behind the preset's values: a parameter set by both is sent twice, with the --param
    // value last.
    changes.emplace_back(match->id, *value);
  }
  return std::nullopt;
}

// The whole run; the error text on failure.
std::optional<std::string> snapshot(const Options& o, std::ostream& out) {
  std::optional<Source> source;
  if (o.audio) {
    auto audio = tools::read_audio(*o.audio);
    if (!audio) {
      return audio.error();
    }
    // fill() reads channel 0 and, if present, channel 1. An empty list would be indexed out of
    // range, and channels beyond the second would silently go unheard.
    if (audio->channels.empty() || audio->channels.size() > 2) {
      return *o.audio + " has " + std::to_string(audio->channels.size()) +
             " channels; only mono and stereo files can be played";
    }
    source = Source::file(std::move(*audio));
  } else {
    source = Source::tone(o.tone_hz);
  }

  // The product's own plug-in, linked in: the instance, its processor, bridge and telemetry
  // and its editor state are exactly what a host gets from prismel.clap.
  auto library = ondrel::host::Library::from_entry(ondrel::clap::Clap<PrismelPlugin>::entry, "prismel (built in)");
  if (!library) {
    return library.error();
  }
  ondrel::host::HostOptions host_options;
  host_options.echo_logs = true;
  // Locals are destroyed in reverse order, so the view declared further down goes before the
  // plug-in, and the plug-in before the host and library it was created with. Keep that order when
  // moving declarations.
  ondrel::host::Host host(host_options);
  auto created = ondrel::host::Plugin::create(*library, host);
  if (!created) {
    return "could not create the plug-in: " + created.error();
  }
  ondrel::host::Plugin& plugin = *created;
  if (!plugin.init()) {
    return "the plug-in refused to initialise";
  }
  ondrel::clap::Instance* instance = ondrel::clap::Instance::from(plugin.clap(), "prismel-snapshot");
  if (instance == nullptr || instance->main_thread() == nullptr) {
    return "the plug-in has no editor state";
  }
  const ondrel::SharedEditorState editor = instance->main_thread()->editor_state;

  // Values reach the plug-in before it is activated, as when a host restores a project; the
  // editor picks them up as host changes.
  std::vector<std::pair<clap_id, double>> changes;
  if (auto problem = parameter_changes(o, plugin, changes)) {
    return problem;
  }
  // No blocks are running yet to carry parameter events, so they go in through a flush, all at
  // time 0 and in list order.
  if (!changes.empty()) {
    ondrel::host::InputEvents events;
    for (const auto& [id, value] : changes) {
      events.param_value(0, id, value);
    }
    ondrel::host::OutputEvents flushed;
    if (!plugin.flush(events, flushed)) {
      return "the plug-in has no parameter interface";
    }
  }
  // The last two arguments are the smallest and largest block the plug-in must expect.
  // play_until() hands over blocks of exactly o.block samples, and CLAP requires activation before
  // processing starts.
  if (!plugin.activate(source->rate(), 1, static_cast<std::uint32_t>(o.block))) {
    return "the plug-in could not be activated at " + std::to_string(source->rate()) + " Hz";
  }
  if (!plugin.start_processing()) {
    return "the plug-in would not start processing";
  }

  // The editor window's part: the view over the instance's editor state, at the zoom.
  auto borrowed = editor.try_borrow();
  if (!borrowed) {
    return std::string(ondrel::EDITOR_STATE_BUSY);
  }
  ondrel::EditorView view(*borrowed, faceplate::faceplate_raster());
  view.panel_builders() = ondrel::standard_panel_builders();
  // Gives the borrow back before the first tick, which borrows the same state again and ends the
  // run as busy if it cannot.
  borrowed = {};
  // Has to come before frame_size(), so that the pixmap is made for the zoomed size.
  view.set_scale(o.zoom);
  const auto [width, height] = view.frame_size();
  auto frame = ondrel::Pixmap::create(width, height);
  if (!frame) {
    return "could not make a " + std::to_string(width) + " x " + std::to_string(height) + " picture";
  }

  ondrel::host::AudioPort in(2, o.block), out_port(2, o.block);
  ondrel::host::InputEvents no_events;
  ondrel::host::OutputEvents out_events;
  std::size_t played = 0;  // samples processed
  const auto play_until = [&](double ms) -> std::optional<std::string> {
    // Plays whole blocks, so the audio may run ahead of `ms` by less than one block. At 48000 Hz,
    // 16 ms needs 768 samples and two blocks of 512 give 1024. With blocks of 8192 the first tick
    // plays one block and the next is not due until the tick at 176 ms.
    while (static_cast<double>(played) < ms / 1000.0 * source->rate()) {
      source->fill(in.f32(0), in.f32(1), played);
      out_events.clear();
      if (plugin.process(in, out_port, no_events, out_events) == CLAP_PROCESS_ERROR) {
        return "the plug-in failed to process the block at sample " + std::to_string(played);
      }
      played += o.block;
    }
    return std::nullopt;
  };
  // One timer tick at `ms`: the audio so far, the pointer events due, the tick and the frame.
  const auto tick = [&](double ms, std::vector<ondrel::RawEvent>& events) -> std::optional<std::string> {
    if (auto problem = play_until(ms)) {
      return problem;
    }
    // Borrowed only after the audio has been played, and released when the tick returns.
    auto state = editor.try_borrow();
    if (!state) {
      return std::string(ondrel::EDITOR_STATE_BUSY);
    }
    // Due events go in before view.tick(), so this tick's frame already shows their effect. Each
    // keeps its own time_ms, which can be earlier than the tick's.
    while (!events.empty() && events.front().time_ms <= ms) {
      view.handle(*state, events.front());
      events.erase(events.begin());
    }
    view.tick(*state, ms);
    view.render(*state, frame->view_mut());
    return std::nullopt;
  };

  const double at_ms = o.at_s * 1000.0;
  Script script = script_for(o, at_ms);
  // The last tick is pulled back to the exact moment: for 0.7 s the ticks run 16, 32, up to 688
  // and then 700 instead of 704. A moment below 16 ms gets a single tick.
  for (double ms = TICK_MS;; ms += TICK_MS) {
    const double now = std::min(ms, at_ms);
    if (auto problem = tick(now, script.before)) {
      return problem;
    }
    if (now >= at_ms) {
      break;
    }
  }
  // Copied now, because the closing tick delivers the release and may change the tooltip, while
  // the summary has to describe the picture.
  std::optional<std::string> tooltip;
  if (const std::string* tip = view.tooltip()) {
    tooltip = *tip;
  }

  // Must be encoded before the closing tick, which renders into the same frame and would replace
  // the picture.
  const auto png = ondrel::encode_png(frame->view());
  if (!png) {
    return "could not encode the picture: " + png.error();
  }
  const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
  if (auto written = ondrel::native::write_whole_file(o.out, bytes); !written) {
    return "could not write " + written.error();
  }

  // The gesture ends as a user's would: the release, one more tick, then the window closes.
  if (auto problem = tick(at_ms + TICK_MS, script.after)) {
    return problem;
  }
  if (auto state = editor.try_borrow()) {
    view.cancel(*state);
  }

  char summary[160];
  std::snprintf(summary, sizeof summary, "wrote %s: %u x %u pixels (zoom %g) at %.3f s of ", o.out.c_str(), width,
                height, static_cast<double>(o.zoom), o.at_s);
  out << tools::printable(summary) << source->describe() << '\n';
  if (tooltip) {
    out << "tooltip: " << tools::printable(*tooltip) << '\n';
  }
  return std::nullopt;
}

}  // namespace

// Both callbacks follow the same convention, a returned string being the error, so the shared
// runner can treat parsing and running alike.
int run_snapshot_tool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  return tools::run_with_options<Options>("prismel-snapshot", USAGE, args, out, err, parse_options, snapshot);
}

}  // namespace prismel
