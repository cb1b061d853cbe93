#pragma once
// The gallery with its example presets, driven through the editor view, and ways to point at
// the rows and buttons of the preset browser on top of the panel stack.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "escape_names.hpp"
#include "ondrel/browser.hpp"
#include "ondrel/gallery/driver.hpp"
#include "ondrel/gallery/scenes.hpp"
#include "scratch_home.hpp"

namespace ondrel::gallery::testing {

namespace fs = std::filesystem;

// The names the store's own tests try to escape with, as a person can type them: the text
// field drops control characters as they are typed, so those never reach the store at all.
inline std::vector<std::string_view> typed_escape_names() {
  std::vector<std::string_view> names;
  for (const std::string_view name : ondrel::testing::ESCAPE_NAMES) {
    if (std::none_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
      names.push_back(name);
    }
  }
  return names;
}

struct BrowserRig {
  BrowserRig() : driver(home.path) {
    EXPECT_EQ(seed_examples(driver), std::nullopt);
    driver.tick();
  }

  Driver& d() { return driver; }
  PresetSession& session() { return driver.state().presets(); }
  fs::path root() const { return store_root(home.path); }
  bool on_disk(const std::optional<std::string>& folder, const std::string& name) const {
    return fs::exists((folder ? root() / *folder : root()) / (name + ".preset"));
  }

  void open() {
    driver.click(centre(PRESET));
    ASSERT_EQ(driver.view().panel_count(), 1u) << "the browser opens from the preset field";
    SharedPanel panel = driver.view().top_panel();
    auto borrowed = panel.try_borrow();
    auto* browser = dynamic_cast<PresetBrowser*>(borrowed->get());
    ASSERT_NE(browser, nullptr);
    shared = browser->shared();
  }

  // Escape closes the browser; a knob drag changes the values.
  void close_and_turn_knob() {
    driver.key(Key::Code::Escape);
    const Point knob = centre(KNOB);
    driver.press(knob);
    driver.move({knob.x, knob.y - 30});
    driver.release({knob.x, knob.y - 30});
    driver.wait(600);
  }

  // Runs `read` on the browser, which must be on top of the stack.
  template <typename F>
  auto with_browser(F&& read) {
    SharedPanel panel = driver.view().top_panel();
    auto borrowed = panel.try_borrow();
    auto* browser = dynamic_cast<PresetBrowser*>(borrowed->get());
    EXPECT_NE(browser, nullptr) << "the preset browser is on top";
    return read(*browser);
  }

  std::vector<std::string> place_labels() {
    return with_browser([](PresetBrowser& b) {
      std::vector<std::string> labels;
      for (const PlaceRow& row : b.place_rows()) {
        labels.push_back(place_label(row));
      }
      return labels;
    });
  }
  std::vector<std::string> preset_labels() {
    return with_browser([](PresetBrowser& b) {
      std::vector<std::string> labels;
      for (const Entry& e : b.entries()) {
        labels.push_back(entry_label(e, b.query()));
      }
      return labels;
    });
  }
  // The middle of the first row whose label (trimmed) is `label`.
  Point place(std::string_view label) {
    return with_browser([&](PresetBrowser& b) {
      for (std::size_t i = 0; i < b.place_rows().size(); ++i) {
        if (place_label(b.place_rows()[i]) == "   " + std::string(label) ||
            place_label(b.place_rows()[i]) == label) {
          const Rect r = b.place_row_rect(i);
          return Point{r.x + 20, r.y + r.height / 2};
        }
      }
      ADD_FAILURE() << "no place row " << label;
      return Point{};
    });
  }
  Point preset(std::string_view name) {
    return with_browser([&](PresetBrowser& b) {
      for (std::size_t i = 0; i < b.entries().size(); ++i) {
        if (b.entries()[i].name == name) {
          const Rect r = b.preset_row_rect(i);
          return Point{r.x + 20, r.y + r.height / 2};
        }
      }
      ADD_FAILURE() << "no preset row " << name;
      return Point{};
    });
  }
  Point button(std::string_view label) {
    return with_browser([&](PresetBrowser& b) {
      for (std::size_t i = 0; i < b.footer_labels().size(); ++i) {
        if (b.footer_labels()[i] == label) {
          const Rect r = b.footer_button(i);
          return Point{r.x + r.width / 2, r.y + r.height / 2};
        }
      }
      ADD_FAILURE() << "no footer button " << label;
      return Point{};
    });
  }
  // The browser's message line, also while a panel lies over it.
  std::optional<std::string> message() { return borrow_browser(shared)->message; }
  // The middle of row `row` of the list panel on top (a menu).
  Point menu_row(std::size_t row) {
    const Rect r = (*driver.view().top_panel().try_borrow())->rect();
    return {r.x + 20, r.y + 3 + 18.0f * static_cast<float>(row) + 9};
  }

  ScratchHome home;
  Driver driver;
  SharedBrowser shared;  // of the browser opened last
};

}  // namespace ondrel::gallery::testing
