#pragma once
// Panels: modal pieces of interface drawn over the faceplate as compositor overlays (dialogs,
// the preset browser, pop-up lists, text fields). The editor view keeps a stack of them; the
// top one receives the input and is polled on every tick, and each call answers with a Reply
// that tells the view what to repaint and whether to close the panel, push another one on top
// of it or replace it.
//
// Main thread only. The view keeps every stacked panel in a single-thread shared cell
// (`SharedPanel`) so that its overlay can reach it; borrowing a panel that is already borrowed
// is a programming error and stops with "a panel is borrowed twice".

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ondrel/base/shared.hpp"
#include "ondrel/core/compositor.hpp"
#include "ondrel/core/geom.hpp"
#include "ondrel/core/input.hpp"
#include "ondrel/core/raster.hpp"
#include "ondrel/cursor.hpp"

namespace ondrel {

class EditorState;
class Panel;

namespace reply {
struct Nothing {};
// Repaint the panel's rect as it was before the call and as it is after it.
struct Redraw {};
// Repaint these logical rects.
struct Damage {
  std::vector<Rect> rects;
};
// Pop the top panel.
struct Close {};
// Push a new panel on top of this one.
struct Push {
  std::unique_ptr<Panel> panel;
};
// Pop the top panel, then push the new one.
struct Replace {
  std::unique_ptr<Panel> panel;
};
}  // namespace reply

// A panel's answer to a call.
struct Reply {
  std::variant<reply::Nothing, reply::Redraw, reply::Damage, reply::Close, reply::Push, reply::Replace> kind;

  Reply() = default;
  template <typename K>
  requires std::is_constructible_v<decltype(kind), K&&> &&
      (!std::is_same_v<std::remove_cvref_t<K>, Reply>)Reply(K&& k)
      : kind(std::forward<K>(k)) {}  // NOLINT: one of the reply kinds, implicit by design

  static Reply nothing() { return reply::Nothing{}; }
  static Reply redraw() { return reply::Redraw{}; }
  static Reply damage(std::vector<Rect> rects) { return reply::Damage{std::move(rects)}; }
  static Reply close() { return reply::Close{}; }
  // Out of line: Panel is incomplete here, and destroying its owner needs the whole class.
  static Reply push(std::unique_ptr<Panel> panel);
  static Reply replace(std::unique_ptr<Panel> panel);

  // Close, Push and Replace change the stack: the first of them wins and what follows it is
  // dropped. Otherwise the stronger repaint wins: Nothing < Damage (rects joined) < Redraw.
  // (The combination the panels' documents call `and`, a reserved word in C++.)
  Reply combine(Reply other) &&;

  // Whether the reply changes the panel stack.
  bool changes_stack() const noexcept {
    return std::holds_alternative<reply::Close>(kind) || std::holds_alternative<reply::Push>(kind) ||
           std::holds_alternative<reply::Replace>(kind);
  }
};

// What a stacked panel wants repainted after a view sync.
struct PanelUpdate {
  enum class Kind : std::uint8_t { Nothing, Rects, All };
  Kind kind = Kind::Nothing;
  std::vector<Rect> rects;  // Rects only

  static PanelUpdate nothing() { return {}; }
  static PanelUpdate damage(std::vector<Rect> rects) { return {Kind::Rects, std::move(rects)}; }
  static PanelUpdate all() { return {Kind::All, {}}; }
};

class Panel {
 public:
  virtual ~Panel() = default;
  // The panel's logical area.
  virtual Rect rect() const = 0;
  // Paints into the compositor's scratch; 1 / transform.sx is one device pixel in logical units.
  virtual void draw(PixmapMut pixmap, const Transform& transform) = 0;
  virtual Cursor cursor(Point position) const = 0;
  // One raw event routed to the top panel: a press inside it, a release, a move, a wheel
  // inside it, a key other than a pressed Escape.
  virtual Reply input(const RawEvent& event, EditorState& state) = 0;
  // An area the panel paints fully opaque.
  virtual std::optional<Rect> opaque() const { return std::nullopt; }
  // Whether typed keys belong to the panel.
  virtual bool takes_text() const { return false; }
  // Called on every editor tick while the panel is on top.
  virtual Reply poll(EditorState& state, double now_ms);
  // Called during every view sync for every stacked panel.
  virtual PanelUpdate update(EditorState& state, float scale);
};

using SharedPanel = Shared<std::unique_ptr<Panel>>;

// Borrows a stacked panel for one call; stops when it is already borrowed.
Shared<std::unique_ptr<Panel>>::Borrow borrow_panel(const SharedPanel& panel);

// The overlay that shows one stacked panel. Its opaque area is the panel's own only when the
// view says the theme's background is fully opaque.
class PanelOverlay final : public Overlay {
 public:
  PanelOverlay(SharedPanel panel, bool opaque) : panel_(std::move(panel)), opaque_(opaque) {}

  Rect rect() const override;
  void draw(PixmapMut pixmap, const Transform& transform) override;
  std::optional<Rect> opaque() const override;

 private:
  SharedPanel panel_;
  bool opaque_;
};

}  // namespace ondrel
