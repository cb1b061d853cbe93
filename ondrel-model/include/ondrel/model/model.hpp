#pragma once
// The editor's copy of every parameter value and everything that changes it. All changes go
// through an Edit, which carries their origin: editor changes reach the engine and become
// undoable, host changes are only shown, history changes replay undo and redo.
//
// Invariant: every value is one that ParamSpec::clamp returns. Main thread only; the host side
// and the engine never touch a Model (host changes arrive through the engine link).

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "ondrel/core/layout.hpp"
#include "ondrel/model/log.hpp"
#include "ondrel/model/param.hpp"
#include "ondrel/model/undo.hpp"

namespace ondrel {

// One parameter's gesture: open between Edit::begin and Edit::end.
struct GestureSlot {
  float start = 0.0f;               // the value when the gesture opened
  std::optional<EditSource> owner;  // none: idle

  bool is_open() const noexcept { return owner.has_value(); }
};

// Things a binding asks the editor view to do after a batch of control events, because they
// need more than the model (panels, preset session, pages).
namespace request {
struct OpenDropdown {
  ControlId control = 0;
  std::uint32_t param = 0;
  bool operator==(const OpenDropdown&) const = default;
};
struct OpenPresetBrowser {
  bool operator==(const OpenPresetBrowser&) const = default;
};
struct OpenPanel {
  ControlId control = 0;
  bool operator==(const OpenPanel&) const = default;
};
struct ShowTab {
  ControlId control = 0;
  bool operator==(const ShowTab&) const = default;
};
struct StepPreset {
  bool forward = true;
  bool operator==(const StepPreset&) const = default;
};
struct SavePreset {
  bool operator==(const SavePreset&) const = default;
};
struct SaveAs {
  bool operator==(const SaveAs&) const = default;
};
struct InitPreset {
  bool operator==(const InitPreset&) const = default;
};
struct Randomise {
  bool operator==(const Randomise&) const = default;
};
struct MatchLevel {
  std::uint8_t slot = 0;  // engine peak slot 0-3
  std::uint32_t param = 0;
  float target_db = 0.0f;
  bool operator==(const MatchLevel&) const = default;
};
}  // namespace request

using Request = std::variant<request::OpenDropdown, request::OpenPresetBrowser, request::OpenPanel,
                             request::ShowTab, request::StepPreset, request::SavePreset, request::SaveAs,
                             request::InitPreset, request::Randomise, request::MatchLevel>;

class Model {
 public:
  // Values start at each parameter's clamped default. `specs` must outlive the model.
  explicit Model(std::span<const ParamSpec> specs);

  std::span<const ParamSpec> specs() const noexcept { return specs_; }
  std::size_t size() const noexcept { return values_.size(); }
  // The parameter index `i` must be below size(); anything else is a programming error.
  const ParamSpec& spec(std::uint32_t i) const noexcept;
  float value(std::uint32_t i) const noexcept;
  std::span<const float> values() const noexcept { return values_; }
  const GestureSlot& gesture(std::uint32_t i) const noexcept;
  bool any_gesture_open() const noexcept;

  EventLog& log() noexcept { return log_; }
  const EventLog& log() const noexcept { return log_; }
  UndoStack& history() noexcept { return history_; }
  const UndoStack& history() const noexcept { return history_; }

  // Undo or redo one step: false (nothing changes) while any gesture is open or when there is
  // nothing to undo or redo. The changes are replayed as History gestures.
  bool undo();
  bool redo();
  // Applies one value as a complete History gesture.
  void replay(std::uint32_t i, float value);

  // Every open gesture starts again from the current value, so a gesture spanning a state
  // load records only what happens after it.
  void restart_open_gestures() noexcept;

  void push_request(Request request) { requests_.push_back(std::move(request)); }
  // The pending requests in the order they were raised; the queue is left empty.
  std::vector<Request> take_requests() { return std::exchange(requests_, {}); }

 private:
  friend class Edit;

  std::uint32_t checked(std::uint32_t i) const noexcept;
  void log_event(LogEvent::Kind kind, EditSource source, std::uint32_t i, float value = 0.0f) {
    log_.append(LogEvent{kind, source, i, value});
  }

  std::span<const ParamSpec> specs_;
  std::vector<float> values_;
  std::vector<GestureSlot> gestures_;
  EventLog log_;
  UndoStack history_;
  std::vector<Request> requests_;
};

// Exclusive access to a model with one origin, made for a single call or event and not kept.
class Edit {
 public:
  Edit(Model& model, EditSource source) noexcept : model_(model), source_(source) {}

  Model& model() noexcept { return model_; }
  const Model& model() const noexcept { return model_; }
  EditSource source() const noexcept { return source_; }
  float value(std::uint32_t i) const noexcept { return model_.value(i); }

  // Opens parameter i's gesture unless it is already open (by any source).
  void begin(std::uint32_t i);
  // Sets the clamped value; a value with the same bit pattern changes and logs nothing. Needs
  // no open gesture.
  void set(std::uint32_t i, float value);
  // set(i, denormalize(position)).
  void set_normalized(std::uint32_t i, float position);
  // Closes parameter i's gesture; an editor gesture that changed the value leaves an undo
  // change (in the open group, or as its own step).
  void end(std::uint32_t i);
  // Returns i to its default as one gesture; closes a drag's gesture in progress.
  void reset(std::uint32_t i);
  // Applies values[i] to each parameter i whose value differs, as one undo step.
  void group(std::span<const float> values);

 private:
  Model& model_;
  EditSource source_;
};

}  // namespace ondrel
