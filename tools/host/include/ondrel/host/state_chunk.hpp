#pragma once
// Writes Ondrel state chunks field by field, the way an older build, another writer or a
// damaged project file would, for feeding a plug-in's state load.
//
//   StateChunk{}.header(2, 1).entry(10, 40.0f).f32(1.3f).bytes   // version 2, one value, zoom

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ondrel::host {

struct StateChunk {
  std::vector<std::uint8_t> bytes;

  StateChunk& raw(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  StateChunk& u16(std::uint16_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  StateChunk& u32(std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
      bytes.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
    return *this;
  }
  StateChunk& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
  // Magic, version and entry count.
  StateChunk& header(std::uint32_t version, std::uint32_t entries) {
    return raw("ONDR").u32(version).u32(entries);
  }
  StateChunk& entry(std::uint32_t id, float value) { return u32(id).f32(value); }
  // A u16 length and the bytes (at most 65 535 of them).
  StateChunk& text(std::string_view s) {
    return u16(static_cast<std::uint16_t>(s.size())).raw(s.substr(0, 65535));
  }
};

}  // namespace ondrel::host
