// Property: decode(bytes) either refuses with a DecodeError or gives a state that, written out
// again, decodes to the same state (values bit for bit, the snapped zoom, the UI pairs cut to
// their stored length) and then writes out to the same bytes.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <span>
#include <vector>

#include "ondrel/clap/state.hpp"
#include "ondrel/clap/utf8.hpp"
#include "ondrel/clap/zoom.hpp"
#include "prismel/params.hpp"

namespace {

using namespace ondrel::clap;

// Aborts so that the fuzzer records the input as a crash; unlike assert, it also works in builds
// with NDEBUG.
void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "state round trip: %s\n", what);
    std::abort();
  }
}

// Built on the first call and kept, so the table is not rebuilt for every input.
const ParamIds& ids() {
  static const ParamIds TABLE_IDS = ParamIds::create(prismel::PARAMS).value();
  return TABLE_IDS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto table = std::span<const ondrel::ParamSpec>(prismel::PARAMS);
  auto first = decode(std::span<const std::uint8_t>(data, size), ids());
  if (const auto* e = std::get_if<DecodeError>(&first)) {
    check(!e->text().empty(), "an error without text");
    return 0;
  }
  const DecodedState& state = std::get<DecodedState>(first);
  check(state.version >= 1 && state.version <= STATE_VERSION, "version out of range");

  // What an instance would hold after loading it: the last value per parameter.
  std::vector<float> values;
  // Defaults come first because encode takes a value for every parameter, while the decoded state
  // may name only some of them.
  for (const auto& spec : table) {
    values.push_back(spec.default_value());
  }
  for (const auto& [index, value] : state.values) {
    // Must precede the write below, which would otherwise go past the end of the vector.
    check(index < values.size(), "index outside the table");
    values[index] = value;
  }
  if (state.zoom) {
    check(nearest_zoom(*state.zoom) == *state.zoom, "zoom not a level");
  }
  // A state without zoom or pairs continues with 1.0 and an empty list, so the second decode must
  // hold both even where the first had neither.
  const float zoom = state.zoom.value_or(1.0f);
  const UiPairs ui = state.ui.value_or(UiPairs{});
  for (const auto& [key, value] : ui) {
    check(is_valid_utf8(key) && is_valid_utf8(value), "pair text not UTF-8");
  }

  const std::vector<std::uint8_t> written = encode(table, values, ui, zoom);
  auto second = decode(written, ids());
  check(std::holds_alternative<DecodedState>(second), "re-encoded state does not decode");
  const DecodedState& again = std::get<DecodedState>(second);
  // The input may carry any version from 1 up, but writing it out moves it to the current one.
  check(again.version == STATE_VERSION, "re-encoded version");
  check(again.values.size() == values.size(), "re-encoded value count");
  for (std::size_t i = 0; i < values.size(); ++i) {
    check(again.values[i].first == i, "re-encoded value order");
    // Compares bits because == would let 0.0 pass for -0.0 and would reject a NaN that came back
    // intact.
    check(std::bit_cast<std::uint32_t>(again.values[i].second) == std::bit_cast<std::uint32_t>(values[i]),
          "re-encoded value");
  }
  // An empty optional is unequal to any float, so this also proves that the zoom dereferenced at
  // the end is present.
  check(again.zoom == zoom, "re-encoded zoom");
  check(again.ui.has_value() && again.ui->size() == ui.size(), "re-encoded pair count");
  for (std::size_t k = 0; k < ui.size(); ++k) {
    const auto& [key, value] = ui[k];
    const auto& [key2, value2] = (*again.ui)[k];
    // The expected text is cut here by the same rule, as the first decode may hold texts longer
    // than the written form keeps.
    check(key2 == key.substr(0, utf8_cut(key, MAX_UI_TEXT)), "re-encoded key");
    check(value2 == value.substr(0, utf8_cut(value, MAX_UI_TEXT)), "re-encoded value text");
  }
  // Appending without looking at the index is right only because the loop above has checked that
  // entry i belongs to parameter i.
  std::vector<float> again_values;
  for (const auto& [index, value] : again.values) {
    again_values.push_back(value);
  }
  check(encode(table, again_values, *again.ui, *again.zoom) == written, "not a fixed point");
  return 0;
}
