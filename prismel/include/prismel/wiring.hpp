#pragma once
// The product's declaration of its editor: the binding of each faceplate control and the
// editor state built from them. Everything here is data or a short constructor; the behaviour
// lives in the framework's bindings and editor state.

#include <cstdint>
#include <memory>
#include <vector>

#include "ondrel/bridge/link.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/model/binding.hpp"

namespace prismel {

// A radio-style button: a press sets `param` to `value` as one undoable edit; it is lit
// exactly while the parameter equals `value`, so one button of a group is lit at a time.
std::unique_ptr<ondrel::Binding> choice(std::uint32_t param, float value);

// The twenty bindings in control order (faceplate::CONTROLS).
std::vector<std::unique_ptr<ondrel::Binding>> bindings();

// The editor state of one plug-in instance over its engine link, with the spectral display
// registered as the widget of the display control. Called once per instance;
// the instance attaches its preset store afterwards.
ondrel::EditorState state(std::unique_ptr<ondrel::EngineLink> link);

}  // namespace prismel
