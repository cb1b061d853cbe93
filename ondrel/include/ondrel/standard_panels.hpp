#pragma once
// The framework's own panels for the editor view's requests: the drop-down menu of a Dropdown
// control, the preset browser and the save-as dialog over the session's store. A window
// installs them in its view (`view.panel_builders() = standard_panel_builders()`); a view
// without them declines those requests.

#include "ondrel/view.hpp"

namespace ondrel {

PanelBuilders standard_panel_builders();

}  // namespace ondrel
