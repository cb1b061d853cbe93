// prismel-synth: writes the demo phrase and steady harmonic test tones as audio files, so the
// plug-in can be heard and measured without recordings of our own.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "prismel/tools/audiofile.hpp"
#include "prismel/tools/cli.hpp"

namespace {

using prismel::tools::Audio;

constexpr const char* USAGE =
    "usage: prismel-synth demo OUT [--rate HZ]\n"
    "       prismel-synth tone OUT [--freq HZ] [--harmonics N] [--seconds S] [--rate HZ]\n"
    "                              [--channels 1|2] [--level DBFS] [--only LIST]\n"
    "\n"
    "demo   a short phrase of plucked harmonic notes and a chord (stereo, about 6 s)\n"
    "tone   a steady harmonic tone: harmonic k at amplitude 1/k, scaled so the peak sits at\n"
    "       --level (default -6 dBFS); --only 1,2,5 keeps just those harmonics\n"
    "\n"
    "       harmonics at or above half the sample rate are left out; a tone with none left is\n"
    "       refused\n"
    "\n"
    "OUT's extension picks the format: .wav, .flac, .aif/.aiff or .ogg. OUT is written whole\n"
    "or not at all (through a hidden temporary file beside it). Exit status: 0 when the file\n"
    "was written, 2 otherwise, with one line on standard error saying why.\n";

// A plucked note: harmonics with amplitudes 1/k, each decaying faster the higher it is, with a
// few milliseconds of attack so the onset does not click.
void add_pluck(std::vector<float>& out, int rate, double start_s, double freq, double gain, double length_s) {
  const auto start = static_cast<std::size_t>(start_s * rate);
  const auto length = static_cast<std::size_t>(length_s * rate);
  // Mixes into what is already there, so notes can overlap, and stops at the end of the buffer.
  // The last chord note starts at 3.28 s and would last 2.8 s, so it is cut at 6 s.
  for (std::size_t i = 0; i < length && start + i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    // Rises linearly over 4 ms, which is 192 samples at 48000 Hz.
    const double attack = std::min(1.0, t / 0.004);
    double sum = 0.0;
    // Stays below 0.45 of the rate so that no harmonic folds back. At 8000 Hz the limit is 3600
    // Hz, and a 329.63 Hz note keeps 10 of its 12 harmonics.
    for (int k = 1; k <= 12 && k * freq < 0.45 * rate; ++k) {
      // The fundamental decays at 2.1 per second and falls to about 12 % after one second; the
      // twelfth harmonic decays at 12 per second.
      const double decay = std::exp(-t * (1.2 + 0.9 * k));
      sum += std::sin(2.0 * std::numbers::pi * k * freq * t) * decay / k;
    }
    out[start + i] += static_cast<float>(gain * attack * sum);
  }
}

Audio demo_phrase(int rate) {
  Audio audio;
  audio.sample_rate = rate;
  const double seconds = 6.0;
  // Both channels need their full length of zeros first, since add_pluck() adds to the samples and
  // never grows the buffer.
  audio.channels.assign(2, std::vector<float>(static_cast<std::size_t>(seconds * rate), 0.0f));
  // A rising figure in A minor, then an A minor add9 chord left to ring.
  struct Note {
    double at, freq, pan;
  };
  const Note notes[] = {{0.0, 110.0, 0.4},   {0.5, 164.81, 0.6}, {1.0, 220.0, 0.45},
                        {1.5, 261.63, 0.55}, {2.0, 329.63, 0.5}, {2.5, 246.94, 0.6}};
  for (const auto& n : notes) {
    // Linear panning: the two gains add up to 0.30. The first note, at 0.4, gets 0.18 on the left
    // and 0.12 on the right.
    add_pluck(audio.channels[0], rate, n.at, n.freq, 0.30 * (1.0 - n.pan), 2.5);
    add_pluck(audio.channels[1], rate, n.at, n.freq, 0.30 * n.pan, 2.5);
  }
  const double chord[] = {110.0, 164.81, 220.0, 246.94, 261.63};
  for (std::size_t i = 0; i < std::size(chord); ++i) {
    // Spreads the five notes from 0.3 to 0.7 across the stereo field; their starts below are 20 ms
    // apart, like a strum.
    const double pan = 0.3 + 0.1 * static_cast<double>(i);
    add_pluck(audio.channels[0], rate, 3.2 + 0.02 * i, chord[i], 0.22 * (1.0 - pan), 2.8);
    add_pluck(audio.channels[1], rate, 3.2 + 0.02 * i, chord[i], 0.22 * pan, 2.8);
  }
  return audio;
}

// Sums the harmonics in double precision, measures the peak that results, and only then scales and
// converts to float, so the level holds for any choice of harmonics. All channels get identical
// samples.
Audio harmonic_tone(int rate, double freq, int harmonics, double seconds, int channels, double level_db,
                    const std::vector<int>& only) {
  Audio audio;
  audio.sample_rate = rate;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<double> mono(frames, 0.0);
  for (int k = 1; k <= harmonics; ++k) {
    if (!only.empty() && std::find(only.begin(), only.end(), k) == only.end()) {
      continue;
    }
    // Frequencies only rise with k, so the first one at or above half the rate ends the loop.
    if (k * freq >= 0.5 * rate) {
      break;
    }
    const double w = 2.0 * std::numbers::pi * k * freq / rate;
    for (std::size_t i = 0; i < frames; ++i) {
      mono[i] += std::sin(w * static_cast<double>(i)) / k;
    }
  }
  double peak = 0.0;
  for (double s : mono) {
    peak = std::max(peak, std::fabs(s));
  }
  // A level of -6 gives 10^(-0.3), about 0.501, divided by the measured peak. An all-zero signal
  // gets a gain of 0 instead of a division by zero.
  const double gain = peak > 0 ? std::pow(10.0, level_db / 20.0) / peak : 0.0;
  audio.channels.assign(static_cast<std::size_t>(channels), std::vector<float>(frames));
  for (auto& ch : audio.channels) {
    for (std::size_t i = 0; i < frames; ++i) {
      ch[i] = static_cast<float>(mono[i] * gain);
    }
  }
  return audio;
}

// Returns the failure status itself, so callers can write `return fail(...)`.
int fail(const std::string& message) {
  std::fprintf(stderr, "prismel-synth: %s\n", prismel::tools::printable(message).c_str());
  return 2;
}

// Whether any of the tone's harmonics lies below half the sample rate; the others are left out,
// so without one the file would be silent.
bool has_audible_harmonic(double rate, double freq, double harmonics, const std::vector<int>& only) {
  // Mirrors the harmonic selection in harmonic_tone(); a change to the limit or to the list rule
  // there has to be made here too.
  for (int k = 1; k <= harmonics && k * freq < 0.5 * rate; ++k) {
    if (only.empty() || std::find(only.begin(), only.end(), k) != only.end()) {
      return true;
    }
  }
  return false;
}

std::string hz(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g Hz", value);
  return text;
}

int synth(int argc, char** argv) {
  // Asking for help prints to standard output and succeeds; calling with no arguments prints the
  // same text to standard error and returns 2.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(USAGE, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  if (command != "demo" && command != "tone") {
    return fail("unknown command \"" + command + "\" (try --help)");
  }
  if (argc < 3) {
    return fail("missing output file (try --help)");
  }
  const std::string out = argv[2];
  // All held as double so that one pointer, chosen by the flag, can store any of them. Ranges are
  // checked after the loop.
  double rate = 48000, freq = 110, harmonics = 20, seconds = 4, channels = 1, level = -6;
  std::vector<int> only;
  // Every flag takes a value, so arguments are consumed in pairs, and a flag at the very end is
  // reported as lacking one, even if it is unknown.
  for (int i = 3; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) {
      return fail("missing value after " + flag);
    }
    const char* value = argv[++i];
    double* target = flag == "--rate"        ? &rate
                     : flag == "--freq"      ? &freq
                     : flag == "--harmonics" ? &harmonics
                     : flag == "--seconds"   ? &seconds
                     : flag == "--channels"  ? &channels
                     : flag == "--level"     ? &level
                                             : nullptr;
    // Handled before the null check below, because this flag takes a list and has no entry among
    // the numeric targets.
    if (flag == "--only") {
      // For "1,2,5" each round reads one number and steps over the comma after it; the loop ends
      // at the terminating null. Anything other than a comma or the end after a number is refused.
      for (const char* p = value; *p;) {
        char* end = nullptr;
        const long k = std::strtol(p, &end, 10);
        if (end == p || k < 1) {
          return fail("--only takes harmonic numbers like 1,2,5");
        }
        only.push_back(static_cast<int>(k));
        p = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != '\0') {
          return fail("--only takes harmonic numbers like 1,2,5");
        }
      }
      continue;
    }
    if (target == nullptr) {
      return fail("unknown option " + flag + " (try --help)");
    }
    const auto number = prismel::tools::parse_number(value);
    if (!number) {
      return fail("not a number: " + std::string(value));
    }
    *target = *number;
  }
  // These checks apply to demo as well, although demo_phrase() uses only the rate.
  if (rate < 8000 || rate > 384000) {
    return fail("--rate must be from 8000 to 384000");
  }
  if (channels != 1 && channels != 2) {
    return fail("--channels must be 1 or 2");
  }
  if (seconds <= 0 || seconds > 3600) {
    return fail("--seconds must be above 0 and at most 3600");
  }
  if (freq <= 0) {
    return fail("--freq must be positive");
  }
  if (harmonics < 1 || harmonics > 1000) {
    return fail("--harmonics must be from 1 to 1000");
  }
  // Runs after the range checks, so the harmonic count is already limited to 1000. For example,
  // 30000 Hz at a rate of 48000 is refused, because even the fundamental lies above 24000 Hz.
  if (command == "tone" && !has_audible_harmonic(rate, freq, harmonics, only)) {
    return fail("the tone would be silent: no harmonic of " + hz(freq) + " asked for lies below " +
                hz(0.5 * rate) + " (half the sample rate)");
  }

  const Audio audio = command == "demo" ? demo_phrase(static_cast<int>(rate))
                                        : harmonic_tone(static_cast<int>(rate), freq, static_cast<int>(harmonics),
                                                        seconds, static_cast<int>(channels), level, only);
  if (const auto written = prismel::tools::write_audio(out, audio); !written) {
    return fail(written.error());
  }
  std::printf("%s: %.2f s, %d Hz, %zu channel%s\n", out.c_str(), audio.seconds(), audio.sample_rate,
              audio.channels.size(), audio.channels.size() == 1 ? "" : "s");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The 2 matches the status that fail() returns.
  return prismel::tools::guarded_main("prismel-synth", 2, [&] { return synth(argc, argv); });
}
