#pragma once
// The drop-down menu of a Dropdown control: a list of its parameter's labels that opens under
// the control (or over it when there is more room above), kept inside the faceplate, with the
// current label selected. Choosing a row sets the parameter as one undoable edit and closes the
// menu. Main thread only.

#include <cstdint>
#include <memory>

#include "ondrel/core/layout.hpp"
#include "ondrel/list.hpp"

namespace ondrel {

class EditorState;

namespace dropdown {

// The menu for `param` of `control`, laid out with text widths at `scale`. A control or
// parameter outside the layout or the table is a programming error.
std::unique_ptr<List> menu(EditorState& state, ControlId control, std::uint32_t param, float scale);

}  // namespace dropdown
}  // namespace ondrel
