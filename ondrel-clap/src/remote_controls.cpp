/*
 * Offers the product's remote-control pages to the host through the CLAP extension. The host asks
 * for the count and then fetches pages by index; both calls go through ready, which turns away
 * instances that cannot answer yet.
 */
#include "ondrel/clap/remote_controls.hpp"

#include <cstring>

#include "ondrel/base/invariant.hpp"
#include "ondrel/clap/instance.hpp"
#include "ondrel/clap/utf8.hpp"

namespace ondrel::clap {
namespace {

// Cuts to CLAP_NAME_SIZE - 1 bytes, which leaves room for the terminator, and backs up so that a
// multi-byte character is not split.
void copy_name(char (&out)[CLAP_NAME_SIZE], std::string_view text) noexcept {
  const std::size_t n = utf8_cut(text, CLAP_NAME_SIZE - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

Instance* ready(const clap_plugin* plugin, const char* call) noexcept {
  Instance* instance = Instance::from(plugin, call);
  return instance != nullptr && instance->ready(call) ? instance : nullptr;
}

uint32_t count(const clap_plugin* plugin) noexcept {
  Instance* instance = ready(plugin, "remote_controls.count");
  return instance != nullptr ? static_cast<uint32_t>(instance->product().remote_pages().size()) : 0;
}

// The page is written only after the instance, pointer and index checks, so a false return leaves
// the host's struct as it was.
bool get(const clap_plugin* plugin, uint32_t index, clap_remote_controls_page* page) noexcept {
  Instance* instance = ready(plugin, "remote_controls.get");
  if (instance == nullptr || page == nullptr) {
    return false;
  }
  const auto pages = instance->product().remote_pages();
  if (index >= pages.size()) {
    return false;
  }
  const RemotePage& source = pages[index];
  const auto table = instance->product().params();
  *page = clap_remote_controls_page{};
  copy_name(page->section_name, source.section);
  page->page_id = source.id;
  copy_name(page->page_name, source.name);
  for (std::size_t k = 0; k < source.params.size(); ++k) {
    const std::uint32_t param = source.params[k];
    // An empty slot keeps its position, so the controls after it do not shift.
    if (param == RemotePage::EMPTY) {
      page->param_ids[k] = CLAP_INVALID_ID;
      continue;
    }
    ensure(param < table.size(), "a remote-control page names a parameter outside the table");
    page->param_ids[k] = table[param].id();
  }
  page->is_for_preset = false;
  return true;
}

const clap_plugin_remote_controls REMOTE_CONTROLS{&count, &get};

}  // namespace

const clap_plugin_remote_controls* remote_controls_extension() noexcept { return &REMOTE_CONTROLS; }

}  // namespace ondrel::clap
