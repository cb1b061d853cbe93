/*
 * Shows the product's editor inside a host's X11 window and keeps it running through the CLAP gui,
 * timer and descriptor extensions. create only records that a gui exists and reads the display
 * scale; set_parent opens the window, then registers a host timer and the descriptors to watch;
 * on_timer and on_fd drive the window from there; close_gui undoes all of it. The shared state
 * lives in MainThread, where the size is kept as a zoom level and pixel sizes are computed from
 * it. After ticks, events and zoom changes, drop_closed_window removes a window that has closed
 * itself.
 */
#include "ondrel/clap/gui.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "ondrel/clap/instance.hpp"
#include "ondrel/clap/zoom.hpp"
#include "ondrel/native/shell.hpp"

namespace ondrel::clap {

namespace {

// About 62 ticks a second.
constexpr std::uint32_t TIMER_PERIOD_MS = 16;

// The instance, or null when the call must be refused; Instance::ready logs the reason, so callers
// just return their failure value.
Instance* ready(const clap_plugin* plugin, const char* call) noexcept {
  Instance* instance = Instance::from(plugin, call);
  return instance != nullptr && instance->ready(call) ? instance : nullptr;
}

bool is_x11_embedded(const char* api, bool floating) noexcept {
  return api != nullptr && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && !floating;
}

// The cast is unchecked: T must be the struct that CLAP defines for `id`. The result may be null,
// and callers also test the function pointers they use.
template <typename T>
const T* host_extension(const MainThread& main, const char* id) noexcept {
  if (main.host == nullptr || main.host->get_extension == nullptr) {
    return nullptr;
  }
  return static_cast<const T*>(main.host->get_extension(main.host, id));
}

// The base size in host units.
double base_width(const MainThread& main) noexcept {
  return static_cast<double>(main.editor_size.width) * main.backing_scale;
}
double base_height(const MainThread& main) noexcept {
  return static_cast<double>(main.editor_size.height) * main.backing_scale;
}

// A negative number stands for no descriptor and is never watched.
bool is_watched(const MainThread& main, int fd) noexcept {
  return fd >= 0 && std::find(main.watched_fds.begin(), main.watched_fds.end(), fd) != main.watched_fds.end();
}

// Stops the host watching the window's descriptors.
void unwatch_fds(MainThread& main) noexcept {
  // The list is emptied before the host is called, so a host that calls back in from unregister_fd
  // finds nothing left to unregister twice. fd_support is set whenever the list has entries,
  // because watch_fds stores it before the first watch.
  for (const int fd : std::exchange(main.watched_fds, {})) {
    main.fd_support->unregister_fd(main.host, fd);
  }
}

void watch(MainThread& main, int fd) noexcept {
  // Only descriptors the host accepted are recorded. A refused connection descriptor thus counts
  // as unwatched, and tick is told so.
  if (fd >= 0 && main.fd_support->register_fd(main.host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR)) {
    main.watched_fds.push_back(fd);
  }
}

// The host wakes the editor when its X connection has data; a host without a timer for us
// also gets a descriptor that fires every 16 ms.
void watch_fds(MainThread& main) noexcept {
  // Goes first so that a repeated call does not register a descriptor twice, and so that old
  // entries are given back through the fd_support they were registered with.
  unwatch_fds(main);
  const auto* fds = host_extension<clap_host_posix_fd_support>(main, CLAP_EXT_POSIX_FD_SUPPORT);
  if (!main.window || fds == nullptr || fds->register_fd == nullptr || fds->unregister_fd == nullptr) {
    return;
  }
  main.fd_support = fds;
  watch(main, main.window->fd());
  // With a host timer running, the second descriptor would only double the ticks.
  if (!main.timer) {
    watch(main, main.window->timer_fd());
  }
}

// After the window worked: a window that closed on its own (the X server went away, or the
// host destroyed its window) is dropped quietly; a lost connection is reported to the host.
void drop_closed_window(Instance& instance) noexcept {
  MainThread& main = *instance.main_thread();
  if (!main.window || main.window->is_open()) {
    return;
  }
  // Read now, because the window is gone by the time the host is told.
  const bool lost = main.window->connection_lost();
  // Descriptors are given back while the window that supplied them still exists.
  unwatch_fds(main);
  main.window.reset();
  if (lost) {
    instance.log().detail("the X connection of the editor window broke; the editor closed");
    if (const auto* gui = host_extension<clap_host_gui>(main, CLAP_EXT_GUI);
        gui != nullptr && gui->closed != nullptr) {
      // `true` tells the host that the gui was destroyed; CLAP expects it to answer with
      // gui.destroy, which also removes the timer. The window is already reset here, so a destroy
      // from inside this call finds none.
      gui->closed(main.host, true);
    }
  }
}

// ---- gui ------------------------------------------------------------------------------------

bool is_api_supported(const clap_plugin* plugin, const char* api, bool floating) noexcept {
  return ready(plugin, "gui.is_api_supported") != nullptr && is_x11_embedded(api, floating);
}

bool get_preferred_api(const clap_plugin* plugin, const char** api, bool* floating) noexcept {
  if (ready(plugin, "gui.get_preferred_api") == nullptr || api == nullptr || floating == nullptr) {
    return false;
  }
  *api = CLAP_WINDOW_API_X11;
  *floating = false;
  return true;
}

bool create(const clap_plugin* plugin, const char* api, bool floating) noexcept {
  Instance* instance = ready(plugin, "gui.create");
  if (instance == nullptr || !is_x11_embedded(api, floating)) {
    return false;
  }
  MainThread& main = *instance->main_thread();
  // Set without a window: Instance::destroy uses it to notice a host that skipped gui.destroy.
  main.gui_created = true;
  // Sizes are asked for before a window exists.
  main.backing_scale = native::display_backing_scale();
  return true;
}

void destroy(const clap_plugin* plugin) noexcept {
  Instance* instance = ready(plugin, "gui.destroy");
  if (instance != nullptr) {
    // The gui is closed first, then a flush the editor asked for is passed on, since no timer is
    // left to do it later.
    close_gui(*instance);
    instance->main_thread()->request_flush_if_needed();
  }
}

bool set_scale(const clap_plugin* plugin, double) noexcept {
  // The editor's pixel density follows the display (Xft.dpi), not the host.
  return ready(plugin, "gui.set_scale") != nullptr;
}

bool get_size(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height) noexcept {
  Instance* instance = ready(plugin, "gui.get_size");
  if (instance == nullptr || width == nullptr || height == nullptr) {
    return false;
  }
  // Works without a window. With a base of 800 x 500, a backing scale of 1 and zoom 1.25 the
  // answer is 1000 x 625.
  editor_size_at(*instance, instance->main_thread()->zoom, width, height);
  return true;
}

bool can_resize(const clap_plugin* plugin) noexcept { return ready(plugin, "gui.can_resize") != nullptr; }

bool get_resize_hints(const clap_plugin* plugin, clap_gui_resize_hints* hints) noexcept {
  Instance* instance = ready(plugin, "gui.get_resize_hints");
  if (instance == nullptr || hints == nullptr) {
    return false;
  }
  const MainThread& main = *instance->main_thread();
  hints->can_resize_horizontally = true;
  hints->can_resize_vertically = true;
  hints->preserve_aspect_ratio = true;
  // The backing scale is left out because it multiplies both sides and cancels in the ratio.
  hints->aspect_ratio_width = zoomed_length(main.editor_size.width, 1.0f);
  hints->aspect_ratio_height = zoomed_length(main.editor_size.height, 1.0f);
  return true;
}

bool adjust_size(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height) noexcept {
  Instance* instance = ready(plugin, "gui.adjust_size");
  if (instance == nullptr || width == nullptr || height == nullptr) {
    return false;
  }
  const MainThread& main = *instance->main_thread();
  // Changes nothing in the instance. With a base of 800 x 500, a request of 1000 x 600 has ratios
  // 1.25 and 1.2, whose geometric mean is about 1.22; the nearest level is 1.25, so the host gets
  // 1000 x 625.
  const SnappedSize snapped = snap(*width, *height, base_width(main), base_height(main));
  *width = snapped.width;
  *height = snapped.height;
  return true;
}

bool set_size(const clap_plugin* plugin, std::uint32_t width, std::uint32_t height) noexcept {
  Instance* instance = ready(plugin, "gui.set_size");
  if (instance == nullptr) {
    return false;
  }
  MainThread& main = *instance->main_thread();
  // Only the level is kept, not the host's pixels, so a later get_size reports the snapped size.
  // Without a window the level waits in main.zoom until set_parent opens one.
  main.zoom = snap(width, height, base_width(main), base_height(main)).zoom;
  if (main.window) {
    main.window->set_zoom(main.zoom);
    drop_closed_window(*instance);
  }
  return true;
}

bool set_parent(const clap_plugin* plugin, const clap_window* window) noexcept {
  Instance* instance = ready(plugin, "gui.set_parent");
  if (instance == nullptr) {
    return false;
  }
  MainThread& main = *instance->main_thread();
  // Logs the reason and yields the false that set_parent returns.
  const auto fail = [&](std::string_view text) {
    instance->log().error(text);
    return false;
  };
  if (window == nullptr || window->api == nullptr || std::strcmp(window->api, CLAP_WINDOW_API_X11) != 0 ||
      window->x11 == 0) {
    return fail(native::NO_USABLE_HANDLE);
  }
  // One editor view over the editor state at a time: the old window goes first.
  unwatch_fds(main);
  main.window.reset();

  // The previous window is gone by now, so a failure from here on leaves the instance without one.
  std::unique_ptr<RasterSource> faceplate = instance->product().faceplate();
  // A missing faceplate becomes an error result, so both failures go through the same report
  // below.
  Result<native::EmbeddedWindow> opened =
      faceplate == nullptr
          ? Result<native::EmbeddedWindow>(error("the product has no faceplate"))
          : native::EmbeddedWindow::open(window->x11,
                                         native::WindowSettings{std::string(instance->product().name()),
                                                                main.editor_size, main.zoom, true, true},
                                         main.editor_state, std::move(faceplate));
  if (!opened) {
    // A bad handle is reported in the same words as the check above; other failures put their
    // cause in the detail log and a general text in the error.
    if (opened.error() == native::NO_USABLE_HANDLE) {
      return fail(native::NO_USABLE_HANDLE);
    }
    instance->log().detail("could not open the editor: " + opened.error());
    return fail("could not open the editor window");
  }
  main.window.emplace(std::move(*opened));
  // Replaces the scale read in create, so later sizes agree with the window that was opened.
  main.backing_scale = main.window->backing_scale();

  // A timer from an earlier set_parent is kept. unregister_timer is tested here because close_gui
  // calls it without looking again.
  if (!main.timer) {
    const auto* timers = host_extension<clap_host_timer_support>(main, CLAP_EXT_TIMER_SUPPORT);
    clap_id id = CLAP_INVALID_ID;
    if (timers != nullptr && timers->register_timer != nullptr && timers->unregister_timer != nullptr &&
        timers->register_timer(main.host, TIMER_PERIOD_MS, &id)) {
      main.timer = MainThread::HostTimer{timers, id};
    }
  }
  // Must follow the timer attempt: watch_fds adds the timer descriptor only if main.timer is
  // empty.
  watch_fds(main);
  return true;
}

bool set_transient(const clap_plugin* plugin, const clap_window*) noexcept {
  return ready(plugin, "gui.set_transient") != nullptr;
}

void suggest_title(const clap_plugin*, const char*) noexcept {}

bool show(const clap_plugin* plugin) noexcept {
  Instance* instance = ready(plugin, "gui.show");
  if (instance == nullptr) {
    return false;
  }
  // Before set_parent there is nothing to show, and the call still succeeds.
  if (auto& window = instance->main_thread()->window) {
    window->show();
  }
  return true;
}

bool hide(const clap_plugin* plugin) noexcept {
  Instance* instance = ready(plugin, "gui.hide");
  if (instance == nullptr) {
    return false;
  }
  if (auto& window = instance->main_thread()->window) {
    window->hide();
  }
  return true;
}

const clap_plugin_gui GUI{&is_api_supported, &get_preferred_api, &create,           &destroy,     &set_scale,
                          &get_size,         &can_resize,        &get_resize_hints, &adjust_size, &set_size,
                          &set_parent,       &set_transient,     &suggest_title,    &show,        &hide};

// ---- timer and descriptor ------------------------------------------------------------------

void on_timer(const clap_plugin* plugin, clap_id) noexcept {
  Instance* instance = ready(plugin, "timer_support.on_timer");
  if (instance == nullptr) {
    return;
  }
  MainThread& main = *instance->main_thread();
  // If the editor state is already borrowed, this pump is skipped and the next timer call tries
  // again. It runs without a window too.
  if (auto state = main.editor_state.try_borrow()) {
    state->pump();
  }
  if (main.window) {
    // A host that watches the connection calls on_fd when events arrive.
    main.window->tick(!is_watched(main, main.window->fd()));
    drop_closed_window(*instance);
  }
  main.request_flush_if_needed();
}

const clap_plugin_timer_support TIMER{&on_timer};

void on_fd(const clap_plugin* plugin, int fd, clap_posix_fd_flags) noexcept {
  Instance* instance = ready(plugin, "posix_fd_support.on_fd");
  if (instance == nullptr) {
    return;
  }
  MainThread& main = *instance->main_thread();
  // A number that is not in the watch list, such as one left from an earlier window, is ignored.
  if (main.window && is_watched(main, fd)) {
    if (fd == main.window->fd()) {
      main.window->on_fd();
    } else {
      // The timer descriptor: a tick as from a host timer.
      main.window->tick(!is_watched(main, main.window->fd()));
    }
    drop_closed_window(*instance);
    main.request_flush_if_needed();
  }
}

const clap_plugin_posix_fd_support POSIX_FD{&on_fd};

}  // namespace

const clap_plugin_gui* gui_extension() noexcept { return &GUI; }
const clap_plugin_timer_support* timer_extension() noexcept { return &TIMER; }
const clap_plugin_posix_fd_support* posix_fd_extension() noexcept { return &POSIX_FD; }

// Takes the zoom as an argument so that a size can be worked out for a level other than the
// current one. Both pointers must be non-null.
void editor_size_at(Instance& instance, float zoom, std::uint32_t* width, std::uint32_t* height) noexcept {
  const MainThread& main = *instance.main_thread();
  *width = zoomed_length(base_width(main), zoom);
  *height = zoomed_length(base_height(main), zoom);
}

// Applies a zoom level to the editor. Without a window it is just stored; with one, the host must
// agree to the new size, otherwise the old level stays.
void apply_loaded_zoom(Instance& instance, float zoom) noexcept {
  MainThread& main = *instance.main_thread();
  if (zoom == main.zoom) {
    return;
  }
  if (!main.window) {
    main.zoom = zoom;
    return;
  }
  const auto* gui = host_extension<clap_host_gui>(main, CLAP_EXT_GUI);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  editor_size_at(instance, zoom, &width, &height);
  // A host asks for the size (or sets it) from inside the request: it gets the size asked for.
  const float previous = std::exchange(main.zoom, zoom);
  if (gui != nullptr && gui->request_resize != nullptr && gui->request_resize(main.host, width, height)) {
    // Stored again because the host may have called set_size during the request, which writes
    // main.zoom itself.
    main.zoom = zoom;
    // Tested again because the host may also have closed the window during the request.
    if (main.window) {
      main.window->set_zoom(zoom);
      drop_closed_window(instance);
    }
  } else {
    main.zoom = previous;
  }
}

// Can be called repeatedly: each step clears what it releases. The timer is taken out of main
// before the host is called, so a nested call cannot unregister it twice.
void close_gui(Instance& instance) noexcept {
  MainThread& main = *instance.main_thread();
  if (const auto timer = std::exchange(main.timer, std::nullopt)) {
    timer->extension->unregister_timer(main.host, timer->id);
  }
  unwatch_fds(main);
  main.window.reset();
  main.gui_created = false;
}

}  // namespace ondrel::clap
