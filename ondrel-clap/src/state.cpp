/*
 * Saves and restores the plugin's state as a little-endian byte chunk. The chunk holds the magic,
 * a version, a count with that many id and value pairs, then the zoom (from version 2) and the UI
 * texts (version 3). Saving takes a snapshot under the editor-state borrow and writes it after the
 * borrow ends. Loading reads the whole stream and decodes it before it touches the editor state,
 * then tells the host about the new values once the borrow is over.
 */
#include "ondrel/clap/state.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "ondrel/clap/instance.hpp"
#include "ondrel/clap/utf8.hpp"
#include "ondrel/clap/gui.hpp"
#include "ondrel/clap/zoom.hpp"

namespace ondrel::clap {

namespace {

constexpr std::uint8_t MAGIC[4] = {'O', 'N', 'D', 'R'};

// resize and copy: GCC 12 misreads vector::insert from a raw range as an overflow.
void append(std::vector<std::uint8_t>& out, const void* data, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + n);
  // An empty string_view may have a null data pointer, which memcpy must not get even for zero
  // bytes.
  if (n > 0) {
    std::memcpy(out.data() + at, data, n);
  }
}

// Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

void put_f32(std::vector<std::uint8_t>& out, float v) { put_u32(out, std::bit_cast<std::uint32_t>(v)); }

// The length prefix has two bytes, so MAX_UI_TEXT must not exceed 65535. Longer text is cut
// without splitting a character.
void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  const std::size_t n = utf8_cut(text, MAX_UI_TEXT);
  out.push_back(static_cast<std::uint8_t>(n));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  append(out, text.data(), n);
}

// Bounds-checked little-endian reads over the chunk.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, std::size_t position) : bytes_(bytes), position_(position) {}

  // Callers must compare this with the size they need before each read, since the reads do not
  // check. A position past the end gives 0 instead of a wrapped difference.
  std::size_t left() const noexcept { return position_ <= bytes_.size() ? bytes_.size() - position_ : 0; }
  std::uint32_t u32() noexcept {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      v |= static_cast<std::uint32_t>(bytes_[position_ + k]) << (8 * k);
    }
    position_ += 4;
    return v;
  }
  std::uint16_t u16() noexcept {
    const auto v = static_cast<std::uint16_t>(bytes_[position_] | (bytes_[position_ + 1] << 8));
    position_ += 2;
    return v;
  }
  float f32() noexcept { return std::bit_cast<float>(u32()); }
  // A view into the chunk, not a copy: valid only as long as the chunk's bytes are.
  std::string_view take(std::size_t n) noexcept {
    const std::string_view s(reinterpret_cast<const char*>(bytes_.data()) + position_, n);
    position_ += n;
    return s;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_;
};

}  // namespace

std::string DecodeError::text() const {
  switch (kind) {
    case Kind::BadMagic:
      return "not ondrel state (bad magic)";
    case Kind::TooNew:
      return "state version " + std::to_string(version) + " is newer than this build supports (" +
             std::to_string(STATE_VERSION) + ")";
    case Kind::Truncated:
      return "state is truncated";
    case Kind::BadVersion:
      return "state version 0 is not a valid version";
  }
  return "invalid state";
}

std::vector<std::uint8_t> encode(std::span<const ParamSpec> table, std::span<const float> values,
                                 std::span<const std::pair<std::string, std::string>> ui, float zoom) {
  std::vector<std::uint8_t> out;
  // 20 bytes are the fixed fields: magic, version, count, zoom and UI count, at 4 each. The UI
  // texts come on top and may make the vector grow.
  out.reserve(20 + 8 * table.size());
  append(out, MAGIC, sizeof MAGIC);
  put_u32(out, STATE_VERSION);
  put_u32(out, static_cast<std::uint32_t>(table.size()));
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Values are stored by id, not by index, so a chunk still loads after the table has been
    // reordered.
    put_u32(out, table[i].id());
    put_f32(out, i < values.size() ? values[i] : table[i].default_value());
  }
  put_f32(out, zoom);
  put_u32(out, static_cast<std::uint32_t>(ui.size()));
  for (const auto& [key, value] : ui) {
    put_text(out, key);
    put_text(out, value);
  }
  return out;
}

// Nothing is reserved from the stored count: an absurd count simply ends in Truncated at the first
// text that is not there.
Decoded<UiPairs> decode_ui(std::span<const std::uint8_t> bytes, std::size_t position) {
  Reader in(bytes, position);
  if (in.left() < 4) {
    return DecodeError{DecodeError::Kind::Truncated};
  }
  const std::uint32_t count = in.u32();
  UiPairs pairs;
  for (std::uint32_t k = 0; k < count; ++k) {
    std::string_view parts[2];
    for (std::string_view& part : parts) {
      if (in.left() < 2) {
        return DecodeError{DecodeError::Kind::Truncated};
      }
      const std::uint16_t n = in.u16();
      if (in.left() < n) {
        return DecodeError{DecodeError::Kind::Truncated};
      }
      part = in.take(n);
    }
    // Malformed bytes become U+FFFD here, and the strings own their text, so the pairs outlive the
    // chunk.
    pairs.emplace_back(lossy_utf8(parts[0]), lossy_utf8(parts[1]));
  }
  return pairs;
}

Decoded<DecodedState> decode(std::span<const std::uint8_t> bytes, const ParamIds& ids) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), MAGIC, 4) != 0) {
    return DecodeError{DecodeError::Kind::BadMagic};
  }
  // 12 bytes are the magic, version and count, which the reads below take without further checks.
  if (bytes.size() < 12) {
    return DecodeError{DecodeError::Kind::Truncated};
  }
  Reader in(bytes, 4);
  DecodedState state;
  state.version = in.u32();
  // Checked before the rest is read, because a newer version may lay it out differently.
  if (state.version > STATE_VERSION) {
    return DecodeError{DecodeError::Kind::TooNew, state.version};
  }
  if (state.version == 0) {
    return DecodeError{DecodeError::Kind::BadVersion};
  }
  const std::uint64_t count = in.u32();
  // The zoom's four bytes. A version 2 chunk with 3 parameters needs 4 + 24 = 28 bytes after the
  // header.
  const std::uint64_t extra = state.version == 1 ? 0 : 4;
  // In 64 bits: 8 x N cannot overflow, and a huge N is simply truncated.
  if (in.left() < extra || in.left() - extra < 8 * count) {
    return DecodeError{DecodeError::Kind::Truncated};
  }
  // Comes after the size check, so the reservation is bounded by the bytes that really arrived.
  state.values.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t k = 0; k < count; ++k) {
    const clap_id id = in.u32();
    const float value = in.f32();
    // A value whose id this table does not know is dropped, and the rest still load.
    if (const auto index = ids.index(id)) {
      state.values.emplace_back(*index, value);
    }
  }
  if (state.version >= 2) {
    const float zoom = in.f32();
    // A non-finite zoom is left unset, so loading keeps the current one; others snap to the
    // nearest level.
    if (std::isfinite(zoom)) {
      state.zoom = nearest_zoom(zoom);
    }
  }
  if (state.version == 3) {
    // 12 header bytes, 8 per parameter and 4 of zoom: with 3 parameters the UI part starts at byte
    // 40.
    Decoded<UiPairs> ui = decode_ui(bytes, 16 + 8 * static_cast<std::size_t>(count));
    if (auto* error = std::get_if<DecodeError>(&ui)) {
      return *error;
    }
    state.ui = std::move(std::get<UiPairs>(ui));
  }
  return state;
}

// ---- the CLAP state extension -------------------------------------------------------------

namespace {

Status save_to(Instance& instance, const clap_ostream* stream) {
  MainThread& main = *instance.main_thread();
  std::vector<std::uint8_t> bytes;
  {
    // The borrow ends with this block, before the host's stream is called.
    const auto state = main.editor_state.try_borrow();
    if (!state) {
      return error(std::string(EDITOR_STATE_BUSY));
    }
    // Applies pending changes first, so that the snapshot includes them.
    state->pump();
    bytes = encode(instance.product().params(), state->model().values(), state->ui_state(), main.zoom);
  }
  std::size_t written = 0;
  // The host may take less than offered: of 100 bytes it may accept 60, and the next call offers
  // the other 40.
  while (written < bytes.size()) {
    const std::uint64_t want = bytes.size() - written;
    const std::int64_t n = stream->write(stream, bytes.data() + written, want);
    // Zero counts as failure, or the loop could spin forever; a count above want would push
    // written past the end.
    if (n <= 0 || static_cast<std::uint64_t>(n) > want) {
      return error("could not write state");
    }
    written += static_cast<std::size_t>(n);
  }
  return success();
}

Status load_from(Instance& instance, const clap_istream* stream) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[4096];
  // A read may return fewer bytes than asked for; only 0 marks the end of the stream.
  for (;;) {
    const std::int64_t n = stream->read(stream, buffer, sizeof buffer);
    if (n == 0) {
      break;
    }
    if (n < 0 || static_cast<std::uint64_t>(n) > sizeof buffer) {
      return error("could not read state");
    }
    append(bytes, buffer, static_cast<std::size_t>(n));
  }

  Decoded<DecodedState> decoded = decode(bytes, instance.shared()->param_ids);
  if (const auto* problem = std::get_if<DecodeError>(&decoded)) {
    instance.log().detail(problem->text());
    return error("invalid state (details on stderr)");
  }
  DecodedState& chunk = std::get<DecodedState>(decoded);

  MainThread& main = *instance.main_thread();
  {
    const auto state = main.editor_state.try_borrow();
    if (!state) {
      return error(std::string(EDITOR_STATE_BUSY));
    }
    // Changes queued before the load are handled before it, so they cannot overwrite the loaded
    // values later.
    state->pump();
    state->handle_host(host::Load{std::move(chunk.values)});
    // Chunks of versions 1 and 2 carry no UI part and leave the current UI state alone.
    if (chunk.ui) {
      state->restore_ui_state(*chunk.ui);
    }
  }
  // The editor state is free again: hosts read every value back from inside rescan.
  main.rescan_values();
  if (chunk.zoom) {
    apply_loaded_zoom(instance, *chunk.zoom);
  }
  main.request_flush_if_needed();
  return success();
}

bool save(const clap_plugin* plugin, const clap_ostream* stream) noexcept {
  Instance* instance = Instance::from(plugin, "state.save");
  if (instance == nullptr || !instance->ready("state.save")) {
    return false;
  }
  if (stream == nullptr || stream->write == nullptr) {
    instance->log().host_misbehaving("state.save called without a stream");
    return false;
  }
  const Status status = save_to(*instance, stream);
  if (!status) {
    instance->log().error(status.error());
  }
  return status.ok();
}

bool load(const clap_plugin* plugin, const clap_istream* stream) noexcept {
  Instance* instance = Instance::from(plugin, "state.load");
  if (instance == nullptr || !instance->ready("state.load")) {
    return false;
  }
  if (stream == nullptr || stream->read == nullptr) {
    instance->log().host_misbehaving("state.load called without a stream");
    return false;
  }
  const Status status = load_from(*instance, stream);
  if (!status) {
    instance->log().error(status.error());
  }
  return status.ok();
}

const clap_plugin_state STATE{&save, &load};

}  // namespace

const clap_plugin_state* state_extension() noexcept { return &STATE; }

}  // namespace ondrel::clap
