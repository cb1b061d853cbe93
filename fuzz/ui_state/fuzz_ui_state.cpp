// Restores the editor's UI-state pairs from a host's project: every input must be taken
// without failing, leave only pages that exist, and survive a save and restore unchanged.
// Input: lines of "key=value".

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ondrel/editor.hpp"

namespace {

using ondrel::ControlKind;

constexpr std::array<ondrel::Layer, 3> PAGES{};
// The "single" group has an empty page list, so page 0 is the only selection the check below
// accepts for it, while "tabs" may be on 0, 1 or 2.
constexpr std::array<ondrel::PageGroup, 2> GROUPS{{{"tabs", PAGES, {0, 0, 10, 10}}, {"single", {}, {0, 0, 1, 1}}}};
constexpr std::array<ondrel::Control, 1> CONTROLS{
    {{{0, 0, 10, 10}, "tab", nullptr, ControlKind::tab(1, "tabs"), 0, {}}}};
constexpr ondrel::Layout LAYOUT{CONTROLS, GROUPS, {10, 10}};
constexpr std::array<ondrel::ParamSpec, 1> PARAMS{ondrel::ParamSpec::continuous("Gain", 0, 1, 0).id(1)};
constexpr std::array<float, 1> DEFAULTS{0};

ondrel::EditorState make_state() {
  std::vector<std::unique_ptr<ondrel::Binding>> bindings;
  bindings.push_back(std::make_unique<ondrel::FnBinding>(
      std::vector<std::uint32_t>{}, [](const ondrel::ControlEvent&, ondrel::Edit&) {},
      [](const ondrel::Model&) { return ondrel::ControlState{}; }));
  // Only the editor end is kept. The engine end dies with the temporary, so nothing drains the
  // 16-message ring, and further sends are dropped once it is full.
  ondrel::EditorState state(LAYOUT, PARAMS, std::move(bindings),
                            std::move(ondrel::bridge_with_frame(DEFAULTS, 1, 16, 4).ui));
  state.presets().factory_presets = {{"Keys", "Glass", ""}};
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // With <= even empty input gives one pair of empty strings, and "a=1\n" gives ("a", "1") and
  // then ("", ""), because start equals the size after the newline.
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) {
      end = input.size();
    }
    const std::string_view line = input.substr(start, end - start);
    const std::size_t eq = line.find('=');
    // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c". A line without '='
    // becomes a key with an empty value.
    pairs.emplace_back(std::string(line.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : std::string(line.substr(eq + 1)));
    start = end + 1;
  }

  ondrel::EditorState state = make_state();
  state.restore_ui_state(pairs);
  if (state.shown_pages()[0] >= PAGES.size() || state.shown_pages()[1] != 0) {
    std::abort();
  }
  const auto saved = state.ui_state();
  // A second, fresh state keeps leftovers of the first restore from hiding a lost pair. The
  // comparison is with the saved pairs, not the input, which may hold pairs that a restore does
  // not keep.
  ondrel::EditorState again = make_state();
  again.restore_ui_state(saved);
  if (again.ui_state() != saved) {
    std::abort();
  }
  return 0;
}
