#pragma once
// The editor in the host's window: an X11 child window (the shell) that shows the editor
// view's frame at one of the zoom levels, delivers pointer, wheel, key and drop events to it,
// drives its animation, and gives the editor state this window's services (file dialogs,
// clipboard; there is no text prompt on Linux).
//
// The host's timer calls `tick` (every 16 ms in most hosts, 30 ms in some), and `on_fd` when
// the X connection's descriptor is readable (hosts with posix-fd-support). Both pump the
// shell: events are handled, the shell's own 16 ms timer fires when due, and what changed is
// drawn. The editor view ticks at most once per 8 ms, whichever timer asks.
//
// Re-entrant callbacks never block: a busy window defers draws and resizes to the next timer
// and ignores events; a busy editor state skips the view's tick and input.
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "ondrel/base/result.hpp"
#include "ondrel/core/assets.hpp"
#include "ondrel/core/geom.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/native/present.hpp"

namespace ondrel::native {

class Shell;
class EditorWindow;

// Milliseconds on the editor clock: a monotonic clock whose origin is its first use in the
// process.
double editor_clock_ms() noexcept;

struct WindowSettings {
  std::string title;
  Size base_size;             // the layout's logical size
  float zoom = 1.0f;          // one of the zoom levels
  bool text_input = true;     // keys may go to text fields (the host keeps them otherwise)
  bool shared_memory = true;  // present with MIT-SHM when the server offers it
};

class EmbeddedWindow {
 public:
  // Opens the editor as a child of the X window `parent`, mapped and drawn, and installs the
  // window's services in the editor state. NO_USABLE_HANDLE (shell.hpp) when `parent` is not a
  // window; "editor state is busy" when the state is borrowed; otherwise the failure's text.
  static Result<EmbeddedWindow> open(std::uint64_t parent, const WindowSettings& settings,
                                     const SharedEditorState& state, std::unique_ptr<RasterSource> faceplate);
  EmbeddedWindow(EmbeddedWindow&&) noexcept;
  EmbeddedWindow& operator=(EmbeddedWindow&&) noexcept;
  // Closes the window: the view's interaction ends and the services are withdrawn.
  ~EmbeddedWindow();

  void show();
  void hide();
  // From the host timer: the editor's tick (8 ms limit), events, the shell timer, drawing.
  // `read_connection` false when the owner calls `on_fd` as soon as `fd` is readable: then
  // the tick takes only events already read, and an idle tick makes no system call.
  void tick(bool read_connection = true);
  // The X connection has data: events, the shell timer, drawing. (When the timer descriptor
  // fires, call `tick`.)
  void on_fd();
  // Shows the editor at `zoom` (a zoom level): the window and its frame follow at once.
  void set_zoom(float zoom);

  // False once the X server went away or the host destroyed its window: the editor closed
  // quietly and nothing is drawn any more.
  bool is_open() const noexcept;
  // Whether it closed because the X connection broke (the server went away).
  bool connection_lost() const noexcept;
  // The X connection's descriptor to watch for reading; -1 once closed.
  int fd() const noexcept;
  // A descriptor readable every 16 ms that stands in for a host timer (see Shell::timer_fd);
  // call `tick` when it is readable. -1 when closed or unavailable.
  int timer_fd();
  std::uint32_t window_id() const noexcept;
  double backing_scale() const noexcept;
  float zoom() const noexcept;
  // How often the editor view has ticked (at most once per 8 ms, whichever timer asks).
  std::uint64_t view_ticks() const noexcept;
  // How frames reach the server (MIT-SHM or put_image); none once closed.
  std::optional<Presenter::Transfer> transfer() const noexcept;

 private:
  explicit EmbeddedWindow(std::unique_ptr<Shell> shell);
  EditorWindow* handler() const noexcept;

  std::unique_ptr<Shell> shell_;
};

}  // namespace ondrel::native
