#include "ondrel/gallery/scenes.hpp"

#include <array>
#include <vector>

namespace ondrel::gallery {

namespace {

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

const std::vector<Scene>& all_scenes() {
  static const std::vector<Scene> list{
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
      {"save-as",
       [](Driver& d) {
         (void)d.state().init_preset();
         d.click(centre(SAVE));
         return expect_panels(d, 1, "the save-as dialog");
       }},
      {"menu",
       [](Driver& d) {
         d.click(centre(DROPDOWN));
         return expect_panels(d, 1, "the drop-down menu");
       }},
  };
  return list;
}

}  // namespace

std::span<const Scene> scenes() { return all_scenes(); }

const Scene* find_scene(std::string_view name) {
  for (const Scene& scene : all_scenes()) {
    if (scene.name == name) {
      return &scene;
    }
  }
  return nullptr;
}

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
    const std::optional<std::string> folder = e.folder ? std::optional<std::string>(*e.folder) : std::nullopt;
    if (const Status written = driver.state().write_user_preset(std::string(e.name), folder); !written) {
      return written.error();
    }
  }
  return std::nullopt;
}

}  // namespace ondrel::gallery
