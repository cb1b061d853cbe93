/*
 * Fills a table of three panel factories, each a lambda that captures nothing and passes the
 * EditorState it is called with on to the function that builds the panel.
 */
#include "ondrel/standard_panels.hpp"

#include <optional>

#include "ondrel/browser.hpp"
#include "ondrel/menu.hpp"
#include "ondrel/save_as.hpp"

namespace ondrel {

PanelBuilders standard_panel_builders() {
  PanelBuilders builders;
  builders.dropdown_menu = [](EditorState& state, ControlId control, std::uint32_t param,
                              float scale) -> std::unique_ptr<Panel> {
    return dropdown::menu(state, control, param, scale);
  };
  // browser_for needs only the state, so the second argument is left unnamed and dropped.
  builders.preset_browser = [](EditorState& state, float) -> std::unique_ptr<Panel> { return browser_for(state); };
  builders.save_as = [](EditorState& state, const Rect& rect) -> std::unique_ptr<Panel> {
    return save_as_dialog(state, rect, std::nullopt);
  };
  return builders;
}

}  // namespace ondrel
