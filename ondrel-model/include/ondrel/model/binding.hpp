#pragma once
// Control bindings: one per faceplate control. A binding turns the control's events into
// edits, tells the editor how to draw the control from the current values, names the
// parameters the control shows, and checks when the editor is built that it suits its control.
// Bindings are created by the product with the editor state and live as long as it. Main thread
// only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ondrel/base/result.hpp"
#include "ondrel/core/control_state.hpp"
#include "ondrel/core/gesture.hpp"
#include "ondrel/core/layout.hpp"
#include "ondrel/model/model.hpp"
#include "ondrel/model/param.hpp"

namespace ondrel {

// Pointer shapes over a control; the numbers are the cursor codes the window understands.
enum class CursorShape : std::uint8_t {
  Arrow = 0,
  PointingHand = 1,
  ClosedHand = 2,
  ResizeUpDown = 3,
  ResizeLeftRight = 4,
  Text = 5,
  NoPreference = 6,  // a binding's answer only: use the kind's default pointer
};

class Binding {
 public:
  virtual ~Binding() = default;

  // Reacts to one event of the control; `edit` has source Editor.
  virtual void on_event(const ControlEvent& event, Edit& edit) = 0;
  // The control's look from the current values: value, origin and steps (and possibly dimmed);
  // the interaction flags stay false.
  virtual ControlState display(const Model& model) const = 0;
  // The parameters the control drives or shows.
  virtual std::span<const std::uint32_t> params() const = 0;
  // A tooltip of the binding's own; none lets the editor describe the first parameter.
  virtual std::optional<std::string> describe(const Model& model) const;
  virtual CursorShape cursor() const { return CursorShape::NoPreference; }
  // Checks that the binding suits `control` and the parameter table and may take settings
  // from them; the error text completes "control \"{design name}\" ...".
  virtual Status attach(const Control& control, std::span<const ParamSpec> params, const Layout& layout);
};

// The parameter at `index`, or the error that the table is too short.
Result<const ParamSpec*> spec_of(std::span<const ParamSpec> params, std::uint32_t index);

// Success when the control is of the `expected` kind (for Radio and Tab with the same payload).
Status control_is(const Control& control, std::string_view binding_name, ControlKind expected);

// For display-only controls (scope, meter, canvas).
class Unbound final : public Binding {
 public:
  void on_event(const ControlEvent&, Edit&) override {}
  ControlState display(const Model&) const override { return ControlState{}; }
  std::span<const std::uint32_t> params() const override { return {}; }
  Status attach(const Control& control, std::span<const ParamSpec> params, const Layout& layout) override;
};

// A knob over one continuous (or stepped) parameter: vertical drags, fine adjustment with
// shift, reset on double-click or command-click, wheel steps.
class ParamKnob final : public Binding {
 public:
  // `travel`: pointer movement in logical units for the whole range; `fine`: factor while
  // shift is held; `wheel`: normalized change per wheel line.
  explicit ParamKnob(std::uint32_t param, float travel = 200.0f, float fine = 0.1f, float wheel = 0.01f)
      : param_(param), travel_(travel), fine_(fine), wheel_(wheel) {}

  void on_event(const ControlEvent& event, Edit& edit) override;
  ControlState display(const Model& model) const override;
  std::span<const std::uint32_t> params() const override { return {&param_, 1}; }
  // Takes the number of detents from a stepped parameter; refuses toggles.
  Status attach(const Control& control, std::span<const ParamSpec> params, const Layout& layout) override;

  std::uint16_t steps() const noexcept { return steps_; }
  bool is_dragging() const noexcept { return dragging_; }

 private:
  bool dragging_ = false;
  float position_ = 0.0f;  // normalized; accumulates drag movement so shift changes never jump
  std::uint32_t param_;
  float travel_;
  float fine_;
  float wheel_;
  std::uint16_t steps_ = 0;
};

// A toggle or button that flips one toggle parameter on every click.
class ParamToggle final : public Binding {
 public:
  explicit ParamToggle(std::uint32_t param) : param_(param) {}

  void on_event(const ControlEvent& event, Edit& edit) override;
  ControlState display(const Model& model) const override;
  std::span<const std::uint32_t> params() const override { return {&param_, 1}; }
  Status attach(const Control& control, std::span<const ParamSpec> params, const Layout& layout) override;

 private:
  std::uint32_t param_;
};

// A binding made of two product functions; accepts any control.
class FnBinding final : public Binding {
 public:
  using EventFn = std::function<void(const ControlEvent&, Edit&)>;
  using DisplayFn = std::function<ControlState(const Model&)>;

  FnBinding(std::vector<std::uint32_t> params, EventFn on_event, DisplayFn display)
      : params_(std::move(params)), on_event_(std::move(on_event)), display_(std::move(display)) {}

  void on_event(const ControlEvent& event, Edit& edit) override { on_event_(event, edit); }
  ControlState display(const Model& model) const override { return display_(model); }
  std::span<const std::uint32_t> params() const override { return params_; }

 private:
  std::vector<std::uint32_t> params_;
  EventFn on_event_;
  DisplayFn display_;
};

// An action button: every click raises `request` for the editor view; no parameters, no value.
std::unique_ptr<Binding> raises_on_click(Request request);
// A drop-down over one stepped parameter: every click asks the view to open the menu at
// `control`; it shows the value with one step per label.
std::unique_ptr<Binding> opens_dropdown(ControlId control, std::uint32_t param);

}  // namespace ondrel
