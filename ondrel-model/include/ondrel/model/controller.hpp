#pragma once
// Routes control events to the bindings and applies changes that come from the host: single
// automation values and whole-state loads. Main thread only.

#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "ondrel/model/binding.hpp"
#include "ondrel/model/model.hpp"

namespace ondrel {

namespace host {
// One parameter change from the host (automation).
struct Value {
  std::uint32_t param = 0;
  float value = 0.0f;
  bool operator==(const Value&) const = default;
};
// The parameter part of a restored state: (index, plain value) pairs. Parameters it does not
// name return to their defaults.
struct Load {
  std::vector<std::pair<std::uint32_t, float>> values;
  bool operator==(const Load&) const = default;
};
}  // namespace host

using HostUpdate = std::variant<host::Value, host::Load>;

class Controller {
 public:
  // One binding per layout control, in control order.
  explicit Controller(std::vector<std::unique_ptr<Binding>> bindings) : bindings_(std::move(bindings)) {}

  std::size_t size() const noexcept { return bindings_.size(); }
  // The binding of control `control`; an id outside the list is a programming error.
  Binding& binding(ControlId control) const noexcept;

  // Hands the event to the control's binding with an editor Edit.
  void handle_control(Model& model, ControlId control, const ControlEvent& event);
  // Applies a host change: neither an undo step nor, later, an echo to the engine. A Load also
  // clears the undo history and restarts open gestures from the loaded values.
  static void handle_host(Model& model, const HostUpdate& update);

 private:
  std::vector<std::unique_ptr<Binding>> bindings_;
};

}  // namespace ondrel
