/*
 * Holds the table of named scenes and the example presets they rely on. A scene opens its panels
 * by sending clicks, keys and text to the driver, then mostly checks how many panels are stacked
 * to see whether the step worked. Larger scenes build on smaller ones: the row menu starts from
 * the open browser, and the rename, delete and message scenes start from the row menu. The presets
 * must be seeded first, since those scenes look for the current preset's row and the drag also
 * needs the Textures folder.
 */
#include "ondrel/gallery/scenes.hpp"

#include <array>
#include <vector>

#include "ondrel/browser.hpp"

namespace ondrel::gallery {

namespace {

// Height of one list row, used by choose() to turn an item number into a point.
constexpr float MENU_ROW = 18.0f;

// Compares the whole depth of the stack, so a panel opened over the browser is expected as 2, not
// 1.
std::optional<std::string> expect_panels(Driver& driver, std::size_t count, std::string_view what) {
  if (driver.view().panel_count() != count) {
    return std::string(what) + " did not open";
  }
  return std::nullopt;
}

std::optional<std::string> open_browser(Driver& driver) {
  driver.click(centre(PRESET));
  return expect_panels(driver, 1, "the preset browser");
}

// The middle of the current preset's row in the browser on top.
std::optional<Point> current_row(Driver& driver) {
  // The panel and its borrow are kept in locals because the browser pointer below is used while
  // they last. A failed borrow, another kind of panel or no selected row all give an empty result.
  SharedPanel top = driver.view().top_panel();
  auto borrowed = top.try_borrow();
  const auto* browser = borrowed ? dynamic_cast<const PresetBrowser*>(borrowed->get()) : nullptr;
  if (browser == nullptr || !browser->selected_preset_row()) {
    return std::nullopt;
  }
  const Rect row = browser->preset_row_rect(*browser->selected_preset_row());
  // The point lies a third of the way across the row and halfway down it.
  return Point{row.x + row.width / 3, row.y + row.height / 2};
}

// The browser with the current preset's row menu open.
std::optional<std::string> open_row_menu(Driver& driver) {
  if (auto problem = open_browser(driver)) {
    return problem;
  }
  const std::optional<Point> row = current_row(driver);
  if (!row) {
    return std::string("the current preset is not listed");
  }
  driver.move(*row);
  driver.click(*row, MouseButton::right());
  return expect_panels(driver, 2, "the row menu");
}

// The middle of the places row of user folder `folder` in the browser on top.
std::optional<Point> folder_row(Driver& driver, std::string_view folder) {
  SharedPanel top = driver.view().top_panel();
  auto borrowed = top.try_borrow();
  const auto* browser = borrowed ? dynamic_cast<const PresetBrowser*>(borrowed->get()) : nullptr;
  if (browser == nullptr) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < browser->place_rows().size(); ++i) {
    // The rows are variants, so headings and other rows that are not places give null here, and
    // factory places give null on the next line. Only user folders reach the name comparison.
    const auto* row = std::get_if<place_row::Place>(&browser->place_rows()[i]);
    const auto* user = row != nullptr ? std::get_if<UserPlace>(&row->place) : nullptr;
    if (user != nullptr && user->folder == folder) {
      const Rect r = browser->place_row_rect(i);
      return Point{r.x + r.width / 2, r.y + r.height / 2};
    }
  }
  return std::nullopt;
}

// Chooses item `item` of the list on top.
void choose(Driver& driver, std::size_t item) {
  const Rect menu = (*driver.view().top_panel().try_borrow())->rect();
  // Rows start 3 units below the top edge. Item 2 is hit at 3 + 36 + 9 = 48 units down, the middle
  // of the third row.
  driver.click({menu.x + 20, menu.y + 3 + MENU_ROW * static_cast<float>(item) + MENU_ROW / 2});
}

// Built on first use and kept until the program ends, so the pointers and spans given out below
// stay valid.
const std::vector<Scene>& all_scenes() {
  static const std::vector<Scene> SCENES{
      {"none", [](Driver&) -> std::optional<std::string> { return std::nullopt; }},
      {"browser", open_browser},
      {"search",
       [](Driver& d) -> std::optional<std::string> {
         if (auto problem = open_browser(d)) {
           return problem;
         }
         d.type("a");
         return std::nullopt;
       }},
      {"row-menu", open_row_menu},
      {"confirm",
       [](Driver& d) -> std::optional<std::string> {
         if (auto problem = open_row_menu(d)) {
           return problem;
         }
         choose(d, 2);  // Delete
         // The question takes the place of the row menu, so the depth is still 2: the browser and
         // the confirmation.
         return expect_panels(d, 2, "the delete confirmation");
       }},
      {"message",
       [](Driver& d) -> std::optional<std::string> {
         if (auto problem = open_row_menu(d)) {
           return problem;
         }
         choose(d, 2);  // Delete
         // Enter accepts the question, which leaves only the browser on the stack.
         d.key(Key::Code::Enter);
         return expect_panels(d, 1, "the browser with its message");
       }},
      {"text-field",
       [](Driver& d) -> std::optional<std::string> {
         if (auto problem = open_row_menu(d)) {
           return problem;
         }
         choose(d, 0);  // Rename
         if (auto problem = expect_panels(d, 2, "the rename field")) {
           return problem;
         }
         d.key(Key::Code::End);
         d.type(" Velvet");
         // Six steps back from the end cover the letters of "Velvet" and stop just after the space
         // before it.
         for (int i = 0; i < 6; ++i) {
           d.key(Key::Code::ArrowLeft, Modifiers{true, false, false, false});
         }
         return std::nullopt;
       }},
      {"drag",
       [](Driver& d) -> std::optional<std::string> {
         if (auto problem = open_browser(d)) {
           return problem;
         }
         const std::optional<Point> from = current_row(d);
         const std::optional<Point> to = folder_row(d, "Textures");
         if (!from || !to) {
           return std::string("the current preset or the folder is not listed");
         }
         // The button is pressed and never released, so the picture shows the drag still under
         // way. The stop halfway gives the drag a movement before it reaches the folder.
         d.move(*from);
         d.press(*from);
         d.move({(from->x + to->x) / 2, (from->y + to->y) / 2});
         d.move(*to);
         return std::nullopt;
       }},
      {"save-as",
       [](Driver& d) {
         (void)d.state().presets().init_preset();
         // The session was just put on the init preset, so there is no preset file to write over
         // and Save has to ask for a name.
         d.click(centre(SAVE));
         return expect_panels(d, 1, "the save-as dialog");
       }},
      {"menu",
       [](Driver& d) {
         d.click(centre(DROPDOWN));
         return expect_panels(d, 1, "the drop-down menu");
       }},
  };
  return SCENES;
}

}  // namespace

std::span<const Scene> scenes() { return all_scenes(); }

// Matches the whole name exactly and returns null for an unknown one.
const Scene* find_scene(std::string_view name) {
  for (const Scene& scene : all_scenes()) {
    if (scene.name == name) {
      return &scene;
    }
  }
  return nullptr;
}

// Writes the presets in table order and stops at the first failure, leaving those already written
// in place. "Warm Pad" comes last and is the current preset when the browser tests begin.
std::optional<std::string> seed_examples(Driver& driver) {
  struct Example {
    std::string_view name;
    std::optional<std::string_view> folder;
  };
  constexpr std::array<Example, 5> EXAMPLES{{
      {"Lead", std::nullopt},
      {"Drone", "Textures"},
      {"Glass", "Pads"},
      {"Slow Strings", "Pads"},
      {"Warm Pad", "Pads"},
  }};
  for (const Example& e : EXAMPLES) {
    // An optional string_view does not convert to an optional string implicitly, so the folder is
    // rebuilt here; no folder means the root of the store.
    const std::optional<std::string> folder = e.folder ? std::optional<std::string>(*e.folder) : std::nullopt;
    if (const Status written = driver.state().presets().write_user_preset(std::string(e.name), folder); !written) {
      return written.error();
    }
  }
  return std::nullopt;
}

}  // namespace ondrel::gallery
