/*
 * Connects the faceplate's controls to the plugin's parameters and builds the editor's state from
 * them. bindings makes one binding per control, matched by position, and state hands that list to
 * the editor along with the layout, the parameters and the engine link.
 */
#include "prismel/wiring.hpp"

#include <initializer_list>
#include <variant>

#include "prismel/display.hpp"
#include "prismel/faceplate.hpp"
#include "prismel/params.hpp"

namespace prismel {

// A press is one complete edit, and other events are ignored. Choices sharing a parameter behave
// as a radio group, since only the one whose value equals the model's exactly reads 1.
std::unique_ptr<ondrel::Binding> choice(std::uint32_t param, float value) {
  return std::make_unique<ondrel::FnBinding>(
      std::vector<std::uint32_t>{param},
      [param, value](const ondrel::ControlEvent& event, ondrel::Edit& edit) {
        if (std::holds_alternative<ondrel::event::Press>(event)) {
          edit.begin(param);
          edit.set(param, value);
          edit.end(param);
        }
      },
      [param, value](const ondrel::Model& model) {
        ondrel::ControlState state;
        state.value = model.value(param) == value ? 1.0f : 0.0f;
        state.steps = 2;
        return state;
      });
}

std::vector<std::unique_ptr<ondrel::Binding>> bindings() {
  const auto knob = [](Param p) { return std::make_unique<ondrel::ParamKnob>(static_cast<std::uint32_t>(p)); };
  std::vector<std::unique_ptr<ondrel::Binding>> b;
  b.reserve(faceplate::CONTROLS.size());
  b.push_back(knob(MIX));
  b.push_back(choice(MODE, 0.0f));
  b.push_back(choice(MODE, 1.0f));
  b.push_back(std::make_unique<ondrel::ParamToggle>(DRY_CUT));
  for (Param p : {A_AMOUNT, A_MULTIPLIER, A_DIVISOR, B_AMOUNT, B_MULTIPLIER, B_DIVISOR}) {
    b.push_back(knob(p));
  }
  // Holds index 10, so that the bindings after it stay aligned with their controls.
  b.push_back(std::make_unique<ondrel::Unbound>());  // the spectral display
  b.push_back(choice(GRID, GRID_LIN));
  b.push_back(choice(GRID, GRID_IRR));
  b.push_back(choice(GRID, GRID_TET));
  for (Param p : {RESONANCE, FOCUS, WIDTH, SPEED, TONE, THRESHOLD}) {
    b.push_back(knob(p));
  }
  return b;
}

ondrel::EditorState state(std::unique_ptr<ondrel::EngineLink> link) {
  ondrel::EditorState editor(faceplate::LAYOUT, PARAMS, bindings(), std::move(link));
  // Registers a factory; the display is created only when the editor calls it.
  editor.set_widget(faceplate::DISPLAY_CONTROL, [](ondrel::EditorState&) -> std::unique_ptr<ondrel::EditorWidget> {
    return std::make_unique<ScopeDisplay>();
  });
  return editor;
}

}  // namespace prismel
