// Preset files come from other people: any byte string must parse to a preset or an error,
// and a parsed preset must survive writing and reading back unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ondrel/model/param.hpp"
#include "ondrel/model/preset.hpp"

namespace {

constexpr std::array<std::string_view, 2> LABELS = {"Mono", "Stereo"};
const std::array<ondrel::ParamSpec, 3> TABLE = {
    ondrel::ParamSpec::continuous("Mix", 0, 100, 100).id(10).unit("%"),
    ondrel::ParamSpec::stepped("Mode", LABELS, 0).id(17),
    ondrel::ParamSpec::toggle("Dry Cut", false).id(16),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto preset = ondrel::Preset::parse(text);
  if (!preset) {
    return 0;
  }
  (void)preset->values_for(TABLE);
  const ondrel::AppVersion app{"Prismel", "0.3.0"};
  (void)app.accepts(preset->product, preset->version);
  // Text fields are written on one line, so compare after the same normalisation.
  ondrel::Preset normal = *preset;
  normal.name = ondrel::one_line(normal.name);
  for (auto* field : {&normal.product, &normal.version, &normal.category, &normal.author, &normal.comment}) {
    if (*field) {
      **field = ondrel::one_line(**field);
      if ((*field)->empty()) {
        field->reset();
      }
    }
  }
  const auto back = ondrel::Preset::parse(normal.to_text(TABLE));
  if (!back || !(*back == normal)) {
    std::abort();
  }
  return 0;
}
