/*
 * Runs an editor view inside a window embedded in a host. Shell callbacks, host ticks and zoom
 * changes reach EditorWindow, which borrows Inner, feeds the view and asks the shell for a redraw;
 * draw then renders into Inner's pixmap and hands it to the presenter. Inner and the editor state
 * are both reached through try_borrow, so a callback that finds one in use gives up, or leaves a
 * note for the timer, instead of nesting. EmbeddedWindow is the outer handle that holds the shell
 * and forwards to it.
 */
#include "ondrel/native/window.hpp"

#include <chrono>
#include <cmath>
#include <deque>
#include <optional>

#include "ondrel/base/invariant.hpp"
#include "ondrel/base/shared.hpp"
#include "ondrel/native/clipboard.hpp"
#include "ondrel/native/preset_io.hpp"
#include "ondrel/native/shell.hpp"
#include "ondrel/native/translate.hpp"
#include "ondrel/standard_panels.hpp"
#include "ondrel/view.hpp"

namespace ondrel::native {

namespace {

constexpr double TICK_LIMIT_MS = 8.0;

// What needs presenting: nothing beyond what the view repaints, the shell's damage, or the
// whole frame after a scale change or a missed draw.
enum class PresentState { Nothing = 0, Damaged = 1, Full = 2 };

// Edit-menu undo (0) and redo (1) requests of this thread. Nothing posts to it on Linux (hosts
// own their menus); the window drains it on its timer all the same.
std::deque<std::uint8_t>& edit_menu_queue() {
  // Each thread gets its own queue, built on first use, so a request must be posted on the thread
  // whose window timer drains it.
  thread_local std::deque<std::uint8_t> queue;
  return queue;
}

bool is_key(const WindowEvent& e) { return std::holds_alternative<window_event::Key>(e); }

// on_event answers these two events with AcceptDrop instead of Captured.
bool is_file_drag(const WindowEvent& e) {
  return std::holds_alternative<window_event::FileDragEntered>(e) ||
         std::holds_alternative<window_event::FileDragMoved>(e);
}

}  // namespace

double editor_clock_ms() noexcept {
  // Set by the first call, so times count up from about zero. Ticks and raw events both take their
  // time from this clock and stay comparable.
  static const auto ORIGIN = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ORIGIN).count();
}

// One open window's editor side.
struct Inner {
  SharedEditorState state;
  EditorView view;
  std::unique_ptr<Presenter> presenter;
  // A 1 by 1 placeholder; apply_scale puts in a pixmap of the view's size while the window is
  // being opened.
  Pixmap frame = *Pixmap::create(1, 1);
  float zoom = 1.0f;
  Size base;
  // The scale last applied; resized and on_timer compare against it to tell a scale change from a
  // mere size change.
  double backing_scale = 1.0;
  double physical_scale = 1.0;
  Translator translator;
  // False until the first tick, which must run whatever the clock says because last_tick_ms holds
  // no real time yet.
  bool ticked = false;
  double last_tick_ms = 0.0;
  // Counts ticks that reached the view; one dropped by the time limit or by a busy state is not
  // counted.
  std::uint64_t view_ticks = 0;
  PresentState present = PresentState::Full;
  bool text_input = true;
  // The cursor last given to the shell. Empty at first, so the first cursor the view reports
  // differs and is sent.
  std::optional<Cursor> cursor;
  // The services this window installed, withdrawn when it closes.
  std::shared_ptr<PresetIo> preset_io;
  std::shared_ptr<Clipboard> clipboard;

  Inner(SharedEditorState s, EditorView v) : state(std::move(s)), view(std::move(v)) {}
  ~Inner();

  void apply_scale(Shell& shell, double scale);
  void tick(double now_ms);
};

// Withdraws from the shared state, which can outlive this window. If the state is borrowed at this
// moment, the whole clean-up is skipped.
Inner::~Inner() {
  if (auto borrowed = state.try_borrow()) {
    view.close(*borrowed);
    // Compared by identity: another window on the same state may have installed its own service
    // since, and that one must stay.
    if (borrowed->presets().preset_io == preset_io) {
      borrowed->presets().set_preset_io(nullptr);
    }
    if (borrowed->clipboard() == clipboard) {
      borrowed->set_clipboard(nullptr);
    }
  }
}

// Recomputes everything that depends on scale. The physical scale is zoom times backing scale:
// zoom 1.5 on a backing scale of 2 gives 3. The view gets its scale before frame_size is read, so
// the new pixmap matches the new scale.
void Inner::apply_scale(Shell& shell, double scale) {
  backing_scale = scale;
  physical_scale = static_cast<double>(zoom) * scale;
  translator.set_scale(physical_scale, backing_scale);
  view.set_scale(static_cast<float>(physical_scale));
  const auto [width, height] = view.frame_size();
  std::optional<Pixmap> pixels = Pixmap::create(width, height);
  ensure(pixels.has_value() && width > 0 && height > 0, "non-empty editor");
  frame = std::move(*pixels);
  // The window is as large as the frame; a host window around it may be larger (the frame
  // stays at its top-left corner) until the host adopts the size.
  const WindowInfo info = shell.info();
  if (info.width != width || info.height != height) {
    shell.resize(width, height);
  }
  present = PresentState::Full;
}

// Advances the view unless the last tick was under 8 ms ago, because the host's timer and the
// window's own timer both end up here. With calls at 0, 5 and 9 ms, the first and last run and the
// middle one is dropped.
void Inner::tick(double now_ms) {
  if (ticked && now_ms - last_tick_ms < TICK_LIMIT_MS) {
    return;
  }
  ticked = true;
  last_tick_ms = now_ms;
  if (auto borrowed = state.try_borrow()) {
    view.tick(*borrowed, now_ms);
    ++view_ticks;
  }
}

// The shell's handler for the editor.
class EditorWindow final : public WindowHandler {
 public:
  explicit EditorWindow(Shared<Inner> inner) : inner_(std::move(inner)) {}

  Status draw(Shell& shell) override;
  void damage(Shell& shell) override;
  void resized(Shell& shell, const WindowInfo& info) override;
  EventStatus on_event(Shell& shell, const WindowEvent& event) override;
  void on_timer(Shell& shell) override;

  // The host timer's tick: the editor's tick, then a draw of what changed.
  void tick(Shell& shell);
  void set_zoom(Shell& shell, float zoom);
  const Shared<Inner>& inner() const noexcept { return inner_; }

 private:
  // After input or a tick: keys to the editor only while it takes text; draw what changed.
  void follow_view(Shell& shell, Inner& inner);

  Shared<Inner> inner_;
  // This and pending_resize_ sit outside Inner because they are written exactly when Inner cannot
  // be borrowed; on_timer picks them up.
  bool missed_draw_ = false;
  std::optional<WindowInfo> pending_resize_;
};

// Renders if the state is free, then presents the whole frame when a present is owed, or else just
// the rectangles the view repainted. With the state busy nothing is rendered, but an owed present
// still goes out with the pixels already in the frame.
Status EditorWindow::draw(Shell&) {
  auto inner = inner_.try_borrow();
  if (!inner) {
    missed_draw_ = true;
    return success();
  }
  std::span<const PixelRect> painted;
  if (auto state = inner->state.try_borrow()) {
    painted = inner->view.render(*state, inner->frame.view_mut());
  }
  Status shown = success();
  if (inner->present != PresentState::Nothing) {
    shown = inner->presenter->present(inner->frame.view());
  } else if (!painted.empty()) {
    shown = inner->presenter->present(inner->frame.view(), painted);
  }
  // Cleared only after success, so an owed whole-frame present that failed is still owed at the
  // next draw.
  if (shown) {
    inner->present = PresentState::Nothing;
  }
  return shown;
}

void EditorWindow::damage(Shell& shell) {
  if (auto inner = inner_.try_borrow()) {
    // Raised only from Nothing, so that damage never lowers a pending Full.
    if (inner->present == PresentState::Nothing) {
      inner->present = PresentState::Damaged;
    }
  } else {
    missed_draw_ = true;
  }
  shell.request_redraw();
}

void EditorWindow::resized(Shell& shell, const WindowInfo& info) {
  auto inner = inner_.try_borrow();
  if (!inner) {
    // Someone further up the call stack holds Inner. Only the latest info is kept, which is enough
    // because on_timer needs just the final scale.
    pending_resize_ = info;
    return;
  }
  if (info.backing_scale != inner->backing_scale) {
    inner->apply_scale(shell, info.backing_scale);
  } else {
    inner->present = PresentState::Full;
  }
  shell.request_redraw();
}

EventStatus EditorWindow::on_event(Shell& shell, const WindowEvent& event) {
  auto inner = inner_.try_borrow();
  if (!inner) {
    return EventStatus::Ignored;
  }
  // Returning Ignored leaves the key unused by the editor while no text field wants it. When
  // text_input is off this test is skipped and keys go on to the translator.
  if (is_key(event) && inner->text_input && !inner->view.takes_text()) {
    return EventStatus::Ignored;
  }
  if (const std::optional<RawKind> raw = inner->translator.translate(event)) {
    if (auto state = inner->state.try_borrow()) {
      inner->view.handle(*state, RawEvent{*raw, editor_clock_ms()});
      const Cursor cursor = inner->view.cursor(*state);
      // The shell is called only on a change, not for every pointer move.
      if (inner->cursor != cursor) {
        inner->cursor = cursor;
        shell.set_cursor(cursor);
      }
    }
  }
  follow_view(shell, *inner);
  return is_file_drag(event) ? EventStatus::AcceptDrop : EventStatus::Captured;
}

void EditorWindow::on_timer(Shell& shell) {
  auto inner = inner_.try_borrow();
  if (!inner) {
    return;
  }
  if (pending_resize_) {
    // Emptied before apply_scale runs: if the shell reports another size during the resize, that
    // report is stored afresh and not wiped here.
    const WindowInfo info = *std::exchange(pending_resize_, std::nullopt);
    if (info.backing_scale != inner->backing_scale) {
      inner->apply_scale(shell, info.backing_scale);
    } else {
      inner->present = PresentState::Full;
    }
  }
  if (std::exchange(missed_draw_, false)) {
    inner->present = PresentState::Full;
  }
  auto& queue = edit_menu_queue();
  while (!queue.empty()) {
    const std::uint8_t request = queue.front();
    // Popped before the state is borrowed, so the loop ends even when the state is busy; the
    // request is then dropped.
    queue.pop_front();
    if (auto state = inner->state.try_borrow()) {
      if (request == 0) {
        state->undo();
      } else {
        state->redo();
      }
    }
  }
  // Ticks after the undo and redo requests, so the view already sees their result.
  inner->tick(editor_clock_ms());
  follow_view(shell, *inner);
}

void EditorWindow::tick(Shell& shell) {
  auto inner = inner_.try_borrow();
  if (!inner) {
    return;
  }
  inner->tick(editor_clock_ms());
  follow_view(shell, *inner);
}

void EditorWindow::set_zoom(Shell& shell, float zoom) {
  auto inner = inner_.try_borrow();
  // An unchanged zoom returns early and spares a new pixmap and a full present.
  if (!inner || zoom == inner->zoom) {
    return;
  }
  inner->zoom = zoom;
  inner->apply_scale(shell, inner->backing_scale);
  shell.request_redraw();
}

void EditorWindow::follow_view(Shell& shell, Inner& inner) {
  shell.set_key_input(inner.text_input && inner.view.takes_text());
  // Drawing renders only what the view damaged; with nothing new it presents nothing.
  shell.request_redraw();
}

// ---- EmbeddedWindow -----------------------------------------------------------------------

EmbeddedWindow::EmbeddedWindow(std::unique_ptr<Shell> shell) : shell_(std::move(shell)) {}
// A moved-from window is left with a null shell_, which is why the methods below test it.
EmbeddedWindow::EmbeddedWindow(EmbeddedWindow&&) noexcept = default;
EmbeddedWindow& EmbeddedWindow::operator=(EmbeddedWindow&&) noexcept = default;
EmbeddedWindow::~EmbeddedWindow() = default;

Result<EmbeddedWindow> EmbeddedWindow::open(std::uint64_t parent, const WindowSettings& settings,
                                            const SharedEditorState& state,
                                            std::unique_ptr<RasterSource> faceplate) {
  const RasterSize size = scaled_size(settings.base_size, settings.zoom);
  // The callback captures by reference, including the faceplate it moves from, so it has to run
  // before Shell::open returns.
  Result<std::unique_ptr<Shell>> shell =
      Shell::open(ShellSettings{parent, settings.title, size.width, size.height},
                  [&](Shell& s) -> Result<std::unique_ptr<WindowHandler>> {
                    // Made before the state is touched, so a failure here leaves the installed
                    // services as they were.
                    Result<std::unique_ptr<Presenter>> presenter = Presenter::create(s, settings.shared_memory);
                    if (!presenter) {
                      return error(presenter.error());
                    }
                    auto borrowed = state.try_borrow();
                    if (!borrowed) {
                      return error(std::string(EDITOR_STATE_BUSY));
                    }
                    // The same pointers go to the state and to Inner, whose destructor uses them
                    // to recognise its own services.
                    auto io = std::make_shared<NativePresetIo>(s.window_id());
                    auto clipboard = std::make_shared<SystemClipboard>(s);
                    borrowed->presets().set_preset_io(io);
                    borrowed->set_clipboard(clipboard);
                    // There is no native text prompt here: names are typed into the editor's own fields.
                    borrowed->presets().set_text_prompt(nullptr);
                    EditorView view(*borrowed, std::move(faceplate));
                    view.panel_builders() = standard_panel_builders();
                    // Ends the borrow before Inner takes over, since its ticks, draws and
                    // destructor each borrow the state for themselves.
                    borrowed = {};
                    Shared<Inner> inner = Shared<Inner>::make(state, std::move(view));
                    {
                      // Not tested, because nothing else can hold an Inner that was made on the
                      // line before.
                      auto i = inner.try_borrow();
                      i->presenter = std::move(*presenter);
                      i->zoom = settings.zoom;
                      i->base = settings.base_size;
                      i->text_input = settings.text_input;
                      i->preset_io = std::move(io);
                      i->clipboard = std::move(clipboard);
                      // Comes after the zoom is stored, because the physical scale is computed
                      // from it.
                      i->apply_scale(s, s.info().backing_scale);
                    }
                    s.request_redraw();
                    return std::unique_ptr<WindowHandler>(std::make_unique<EditorWindow>(std::move(inner)));
                  });
  if (!shell) {
    return error(shell.error());
  }
  return EmbeddedWindow(std::move(*shell));
}

// The cast holds because open installs an EditorWindow as the shell's handler. Null when there is
// no shell or no handler.
EditorWindow* EmbeddedWindow::handler() const noexcept {
  return shell_ ? static_cast<EditorWindow*>(shell_->handler()) : nullptr;
}

void EmbeddedWindow::show() {
  if (shell_) {
    shell_->show();
  }
}

void EmbeddedWindow::hide() {
  if (shell_) {
    shell_->hide();
  }
}

void EmbeddedWindow::tick(bool read_connection) {
  // The view ticks first, so its redraw request is already in place when the shell is pumped.
  if (EditorWindow* w = handler()) {
    w->tick(*shell_);
  }
  if (shell_) {
    shell_->pump(read_connection);
  }
}

void EmbeddedWindow::on_fd() {
  if (shell_) {
    shell_->pump();
  }
}

void EmbeddedWindow::set_zoom(float zoom) {
  if (EditorWindow* w = handler()) {
    w->set_zoom(*shell_, zoom);
    shell_->pump();
  }
}

bool EmbeddedWindow::is_open() const noexcept { return shell_ && shell_->is_open(); }
bool EmbeddedWindow::connection_lost() const noexcept { return shell_ && shell_->connection_lost(); }
int EmbeddedWindow::fd() const noexcept { return shell_ ? shell_->fd() : -1; }
// Also -1 once the window has closed, unlike fd, which asks only whether a shell exists.
int EmbeddedWindow::timer_fd() { return shell_ && shell_->is_open() ? shell_->timer_fd() : -1; }
std::uint32_t EmbeddedWindow::window_id() const noexcept { return shell_ ? shell_->window_id() : 0; }
double EmbeddedWindow::backing_scale() const noexcept { return shell_ ? shell_->info().backing_scale : 1.0; }

// Returns 0 both before any tick and when Inner is busy or gone, so a single 0 does not prove that
// nothing ticked.
std::uint64_t EmbeddedWindow::view_ticks() const noexcept {
  if (EditorWindow* w = handler()) {
    if (auto inner = w->inner().try_borrow()) {
      return inner->view_ticks;
    }
  }
  return 0;
}

// Returns 0 when the zoom cannot be read, not the default of 1.
float EmbeddedWindow::zoom() const noexcept {
  if (EditorWindow* w = handler()) {
    if (auto inner = w->inner().try_borrow()) {
      return inner->zoom;
    }
  }
  return 0.0f;
}

std::optional<Presenter::Transfer> EmbeddedWindow::transfer() const noexcept {
  if (EditorWindow* w = handler()) {
    if (auto inner = w->inner().try_borrow()) {
      return inner->presenter->transfer();
    }
  }
  return std::nullopt;
}

}  // namespace ondrel::native
