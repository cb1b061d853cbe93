#pragma once
// Clap<Product>: the CLAP adapter instantiated for one product. A product library exports its
// entry like this (and nothing else):
//
//   extern "C" ONDREL_CLAP_EXPORT const clap_plugin_entry clap_entry =
//       ondrel::clap::Clap<MyPlugin>::entry;

#include <concepts>

#include "ondrel/clap/abi.h"
#include "ondrel/clap/entry.hpp"
#include "ondrel/clap/plugin.hpp"

#define ONDREL_CLAP_EXPORT __attribute__((visibility("default")))

namespace ondrel::clap {

template <typename Product>
requires std::derived_from<Product, OndrelPlugin> && std::default_initializable<Product>
struct Clap {
  // One product object and one entry per library load.
  static Entry& core() noexcept {
    static const Product PRODUCT{};
    static Entry entry_core(PRODUCT);
    return entry_core;
  }

  static bool init(const char* plugin_path) noexcept { return core().init(plugin_path); }
  static void deinit() noexcept { core().deinit(); }
  static const void* get_factory(const char* factory_id) noexcept { return core().get_factory(factory_id); }

  // NOLINTNEXTLINE(readability-identifier-naming): read as the value of the clap_entry symbol.
  static constexpr clap_plugin_entry entry{CLAP_VERSION_INIT, &Clap::init, &Clap::deinit, &Clap::get_factory};
};

}  // namespace ondrel::clap
