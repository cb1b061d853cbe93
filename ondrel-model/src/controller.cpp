#include "ondrel/model/controller.hpp"

#include <cmath>

#include "ondrel/base/invariant.hpp"

namespace ondrel {

Binding& Controller::binding(ControlId control) const noexcept {
  ensure(control < bindings_.size(), "control id out of range");
  return *bindings_[control];
}

void Controller::handle_control(Model& model, ControlId control, const ControlEvent& event) {
  Binding& target = binding(control);
  Edit edit(model, EditSource::Editor);
  target.on_event(event, edit);
}

void Controller::handle_host(Model& model, const HostUpdate& update) {
  Edit edit(model, EditSource::Host);
  if (const auto* value = std::get_if<host::Value>(&update)) {
    // A NaN would break the model's invariant (every value is a clamped one); the host's
    // infinities clamp to the range ends like any other value.
    if (!std::isnan(value->value)) {
      edit.set(value->param, value->value);
    }
    return;
  }
  const auto& load = std::get<host::Load>(update);
  const std::span<const ParamSpec> specs = model.specs();
  std::vector<float> entries;
  entries.reserve(specs.size());
  for (const ParamSpec& spec : specs) {
    entries.push_back(spec.default_value());
  }
  // Host input: pairs that address no parameter or carry no finite value are dropped.
  for (const auto& [index, value] : load.values) {
    if (index < entries.size() && std::isfinite(value)) {
      entries[index] = value;
    }
  }
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    edit.set(i, entries[i]);
  }
  model.history().clear();
  model.restart_open_gestures();
}

}  // namespace ondrel
