/*
 * Connects controls to parameters. attach checks that a binding fits its control and the parameter
 * table, display turns the model's current value into a ControlState, and on_event turns input
 * into calls on an Edit. ParamKnob also learns its step count in attach, and both display and
 * on_event depend on it, so attach has to succeed first. Changes are wrapped in begin and end so
 * that the model sees one gesture for each drag, wheel event or toggle click. Error texts start at
 * the verb and leave out the subject; new ones should keep that form.
 */
#include "ondrel/model/binding.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string>
#include <variant>

#include "ondrel/base/round.hpp"

namespace ondrel {

namespace {

using Tag = ControlKind::Tag;

// Joins message parts; also sidesteps GCC 12's false -Wrestrict alarm on "literal" + string.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) {
    text.append(part);
  }
  return text;
}

float limit01(float x) noexcept { return std::clamp(x, 0.0f, 1.0f); }

}  // namespace

std::optional<std::string> Binding::describe(const Model&) const { return std::nullopt; }

// The default makes no demands on the control; a binding that can be misapplied overrides this
// with its own checks.
Status Binding::attach(const Control&, std::span<const ParamSpec>, const Layout&) { return success(); }

Result<const ParamSpec*> spec_of(std::span<const ParamSpec> params, std::uint32_t index) {
  if (index >= params.size()) {
    return error(concat({"is bound to param ", std::to_string(index), " but the param table has only ",
                         std::to_string(params.size()), " entries"}));
  }
  // The pointer refers into the caller's table, so it is good only while that table lives. With 5
  // entries the last accepted index is 4.
  return &params[index];
}

Status control_is(const Control& control, std::string_view binding_name, ControlKind expected) {
  if (control.kind == expected) {
    return success();
  }
  const std::string_view kind = control.kind.name();
  return error(concat({"is a ", kind, " but is bound with ", binding_name, ", which drives ", expected.name(),
                       "s. Use the ", kind, "'s own binding"}));
}

Status Unbound::attach(const Control& control, std::span<const ParamSpec>, const Layout&) {
  const Tag tag = control.kind.tag;
  if (tag == Tag::Scope || tag == Tag::Meter || tag == Tag::Canvas) {
    return success();
  }
  const std::string_view kind = control.kind.name();
  return error(concat({"is a ", kind,
                       " but is bound with Unbound, which binds only display controls (scope, meter, canvas). "
                       "Use the ",
                       kind, "'s own binding"}));
}

Status ParamKnob::attach(const Control& control, std::span<const ParamSpec> params, const Layout&) {
  const Result<const ParamSpec*> spec = spec_of(params, param_);
  if (!spec) {
    return Error{spec.error()};
  }
  if (Status kind = control_is(control, "ParamKnob", ControlKind::of(Tag::Knob)); !kind) {
    return kind;
  }
  const ParamSteps& steps = (*spec)->steps();
  if (const auto* stepped = std::get_if<Stepped>(&steps)) {
    // The count is capped before the cast because 65536 labels would otherwise wrap to 0, the
    // value that marks a continuous parameter.
    steps_ = static_cast<std::uint16_t>(
        std::min<std::size_t>(stepped->labels.size(), std::numeric_limits<std::uint16_t>::max()));
  } else if (std::holds_alternative<Toggle>(steps)) {
    return error(concat({"uses ParamKnob on param \"", (*spec)->name(),
                         "\", which is discrete (a toggle). ParamKnob needs a continuous param; use a selector, "
                         "toggle or radio control for discrete ones"}));
  } else {
    steps_ = 0;
  }
  return success();
}

ControlState ParamKnob::display(const Model& model) const {
  const ParamSpec& spec = model.spec(param_);
  ControlState state;
  state.value = spec.normalize(model.value(param_));
  state.steps = steps_;
  // Only a continuous knob moves its origin to the centre; a stepped one keeps the default origin
  // even with a Centred taper.
  if (steps_ == 0 && std::holds_alternative<Centred>(spec.taper())) {
    state.origin = 0.5f;
  }
  return state;
}

// A drag is one gesture from DragStart to DragEnd, however many Drag events come between. A wheel
// event opens and closes a gesture of its own, and reset does the same for a double click or a
// click with meta.
void ParamKnob::on_event(const ControlEvent& event, Edit& edit) {
  const ParamSpec& spec = edit.model().spec(param_);
  if (const auto* click = std::get_if<event::Click>(&event)) {
    if (click->count >= 2 || click->modifiers.meta) {
      edit.reset(param_);
    }
  } else if (std::holds_alternative<event::DragStart>(event)) {
    edit.begin(param_);
    dragging_ = true;
    // The knob tracks its own unrounded position during the drag, because the model stores snapped
    // values. With 5 labels the steps are 0.25 apart, so moves of 0.05 read back from the model
    // would round away each time and the knob would never leave its label.
    position_ = spec.normalize(edit.value(param_));
  } else if (const auto* drag = std::get_if<event::Drag>(&event)) {
    // A Drag without a DragStart has no starting position and no open gesture, so it is ignored.
    if (!dragging_) {
      return;
    }
    const float factor = drag->modifiers.shift ? fine_ : 1.0f;
    // A negative delta.y raises the value: with travel_ at 200, a delta of -20 adds 0.1. Limiting
    // at every event discards overshoot, so the knob responds at once when the pointer turns back
    // at an end.
    position_ = limit01(position_ - drag->delta.y / travel_ * factor);
    edit.set_normalized(param_, position_);
  } else if (std::holds_alternative<event::DragEnd>(event)) {
    if (!dragging_) {
      return;
    }
    dragging_ = false;
    edit.end(param_);
  } else if (const auto* wheel = std::get_if<event::Wheel>(&event)) {
    const float dy = wheel->delta.y;
    // Without this return a zero delta would log an empty gesture, and on a detented knob it would
    // count as a step down.
    if (dy == 0.0f) {
      return;
    }
    edit.begin(param_);
    if (steps_ <= 1) {
      const float factor = wheel->modifiers.shift ? fine_ : 1.0f;
      // The sum may leave 0 to 1 here; denormalize limits it.
      edit.set_normalized(param_, spec.normalize(edit.value(param_)) + dy * wheel_ * factor);
    } else {
      // A detented knob moves one label per wheel event, whatever the delta's size.
      edit.set(param_, edit.value(param_) + (dy > 0.0f ? 1.0f : -1.0f));
    }
    edit.end(param_);
  }
}

Status ParamToggle::attach(const Control& control, std::span<const ParamSpec> params, const Layout&) {
  const Result<const ParamSpec*> spec = spec_of(params, param_);
  if (!spec) {
    return Error{spec.error()};
  }
  const Tag tag = control.kind.tag;
  if (tag != Tag::Toggle && tag != Tag::Button) {
    const std::string_view kind = control.kind.name();
    return error(
        concat({"is a ", kind, " but is bound with ParamToggle, which drives toggles and buttons. Use the ", kind,
                "'s own binding"}));
  }
  // A control without a skin passes; a skin must have exactly two frames, one for each state.
  if (control.skin != nullptr && control.skin->frame_count() != 2) {
    const std::string frames = std::to_string(control.skin->frame_count());
    return error(concat({"has skin \"", control.skin->name, "\" of ", frames, " frames, a ", frames,
                         "-way switch, but is bound with ParamToggle, which flips between two. Bind it with "
                         "ParamSelector to a stepped param"}));
  }
  if (!std::holds_alternative<Toggle>((*spec)->steps())) {
    return error(concat({"uses ParamToggle on param \"", (*spec)->name(),
                         "\", which is not a toggle. Make it ParamSpec::toggle(..)"}));
  }
  return success();
}

ControlState ParamToggle::display(const Model& model) const {
  ControlState state;
  state.value = model.spec(param_).normalize(model.value(param_));
  state.steps = 2;
  return state;
}

void ParamToggle::on_event(const ControlEvent& event, Edit& edit) {
  if (!std::holds_alternative<event::Click>(event)) {
    return;
  }
  // Rounding first makes the target exactly 0 or 1: a position of 1 gives 0, and 0 gives 1.
  const float target = 1.0f - round_half_away(edit.model().spec(param_).normalize(edit.value(param_)));
  edit.begin(param_);
  edit.set_normalized(param_, target);
  edit.end(param_);
}

// The binding names no parameters and leaves the Edit's values alone; a click only queues the
// request. The handler owns the request and passes it on without moving from it, so every later
// click raises the same one.
std::unique_ptr<Binding> raises_on_click(Request request) {
  return std::make_unique<FnBinding>(
      std::vector<std::uint32_t>{},
      [request = std::move(request)](const ControlEvent& event, Edit& edit) {
        if (std::holds_alternative<event::Click>(event)) {
          edit.model().push_request(request);
        }
      },
      [](const Model&) { return ControlState{}; });
}

// A click only asks for the dropdown and changes no value here. The parameter is listed because
// display reads it.
std::unique_ptr<Binding> opens_dropdown(ControlId control, std::uint32_t param) {
  return std::make_unique<FnBinding>(
      std::vector<std::uint32_t>{param},
      [control, param](const ControlEvent& event, Edit& edit) {
        if (std::holds_alternative<event::Click>(event)) {
          edit.model().push_request(request::OpenDropdown{control, param});
        }
      },
      [param](const Model& model) {
        const ParamSpec& spec = model.spec(param);
        // The last field is the label count, which is 0 for a continuous parameter.
        return ControlState{spec.normalize(model.value(param)), 0,
                            static_cast<std::uint16_t>(spec.labels().size())};
      });
}

}  // namespace ondrel
