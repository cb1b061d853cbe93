// Main-thread CPU of Prismel's editor in a host window (a private Xvfb started here), the way
// a host runs it: the gui embedded with set_parent, a 16 ms host timer, the X connection
// watched (posix-fd-support), and, with audio, a harmonic tone processed in real time on the
// host's audio thread so the spectral display moves.
//
//   BM_EditorCpu/zoom:Z/audio:A   one second of the host's main loop per iteration; the
//                                 counter cpu_pct is the main thread's CPU time in percent of
//                                 one core (the loop's own polling included), plugin_pct the
//                                 part spent inside the plug-in's timer and descriptor
//                                 callbacks
//   BM_EditorCpu/zoom:0/audio:A   the same loop without an editor window (the timer still
//                                 pumps the editor state): the host's share of the figures

#include <benchmark/benchmark.h>
#include <poll.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "ondrel/clap/clap.hpp"
#include "ondrel/host/host.hpp"
#include "ondrel/xserver/xserver.hpp"
#include "prismel/plugin.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_EditorCpu(benchmark::State& state) {
  const float zoom = static_cast<float>(state.range(0)) / 100.0f;
  const bool with_audio = state.range(1) == 1;
  auto server = ondrel::xserver::Xvfb::start();
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  auto client = ondrel::xserver::Client::connect((*server)->display()).value();
  const std::uint32_t parent = client->create_window(2100, 700);
  auto library =
      ondrel::host::Library::from_entry(ondrel::clap::Clap<prismel::PrismelPlugin>::entry, "prismel").value();
  ondrel::host::Host host;
  auto plugin = ondrel::host::Plugin::create(library, host).value();
  plugin.init();
  plugin.activate(48000.0, 1, 256);
  const clap_plugin_gui* gui = plugin.gui();
  gui->create(plugin.clap(), CLAP_WINDOW_API_X11, false);
  if (zoom > 0.0f) {
    gui->set_size(plugin.clap(), static_cast<std::uint32_t>(1000 * zoom), static_cast<std::uint32_t>(330 * zoom));
    clap_window w{};
    w.api = CLAP_WINDOW_API_X11;
    w.x11 = parent;
    if (!gui->set_parent(plugin.clap(), &w)) {
      state.SkipWithError("the editor did not open");
      return;
    }
    gui->show(plugin.clap());
  }

  std::atomic<bool> stop{false};
  std::thread audio;
  if (with_audio) {
    audio = std::thread([&] {
      ondrel::host::AudioPort in(2, 256);
      ondrel::host::AudioPort out(2, 256);
      const ondrel::host::InputEvents none;
      ondrel::host::OutputEvents events;
      plugin.start_processing();
      std::size_t n = 0;
      auto deadline = Clock::now();
      while (!stop.load(std::memory_order_relaxed)) {
        for (std::size_t i = 0; i < 256; ++i, ++n) {
          double s = 0.0;
          for (int k = 1; k <= 12; ++k) {
            s += std::sin(2.0 * M_PI * 110.0 * k * static_cast<double>(n) / 48000.0) / k;
          }
          in.f32(0)[i] = in.f32(1)[i] = static_cast<float>(0.1 * s);
        }
        plugin.process(in, out, none, events);
        events.clear();
        deadline += std::chrono::microseconds(5333);
        std::this_thread::sleep_until(deadline);
      }
      plugin.stop_processing();
    });
  }

  const auto* timers = plugin.extension_as<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
  const auto* fds = plugin.extension_as<clap_plugin_posix_fd_support>(CLAP_EXT_POSIX_FD_SUPPORT);
  double in_plugin = 0.0;  // main-thread CPU seconds spent inside the plug-in's callbacks
  const auto timed = [&](auto&& call) {
    const double start = thread_cpu_seconds();
    call();
    in_plugin += thread_cpu_seconds() - start;
  };
  std::vector<pollfd> watched;
  const auto host_loop = [&](std::chrono::milliseconds length) {
    const auto end = Clock::now() + length;
    auto next_timer = Clock::now();
    while (Clock::now() < end) {
      if (Clock::now() >= next_timer) {
        // Without a window nobody registered the timer: the loop calls on_timer itself.
        timed([&] { timers->on_timer(plugin.clap(), 1); });
        next_timer += std::chrono::milliseconds(16);
      }
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min(next_timer, end) - Clock::now());
      if (host.fds().empty()) {
        std::this_thread::sleep_until(std::min(next_timer, end));
        continue;
      }
      watched.clear();
      for (const auto& r : host.fds()) {
        watched.push_back(pollfd{r.fd, POLLIN, 0});
      }
      if (::poll(watched.data(), watched.size(), static_cast<int>(std::max<long long>(wait.count(), 0))) > 0) {
        for (const pollfd& p : watched) {
          if (p.revents != 0) {
            timed([&] { fds->on_fd(plugin.clap(), p.fd, CLAP_POSIX_FD_READ); });
          }
        }
      }
    }
  };
  host_loop(std::chrono::milliseconds(500));  // the first frames, caches warm

  double cpu = 0.0;
  double wall = 0.0;
  in_plugin = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    host_loop(std::chrono::milliseconds(1000));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cpu += thread_cpu_seconds() - cpu_start;
    wall += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["cpu_pct"] = 100.0 * cpu / wall;
  state.counters["plugin_pct"] = 100.0 * in_plugin / wall;
  stop = true;
  if (audio.joinable()) {
    audio.join();
  }
  gui->destroy(plugin.clap());
  plugin.deactivate();
}
BENCHMARK(BM_EditorCpu)
    ->ArgsProduct({{0, 100, 200}, {0, 1}})
    ->ArgNames({"zoom", "audio"})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
