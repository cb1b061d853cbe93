#pragma once
// The library entry behind `clap_entry`: a reference-counted lifetime guarded by one
// process-wide mutex, the lazily built descriptor, the factory offering exactly one plug-in and,
// when the product offers its presets to hosts, the preset-discovery factory.

#include <memory>
#include <mutex>

#include "ondrel/clap/abi.h"
#include "ondrel/clap/plugin.hpp"

namespace ondrel::clap {

class Entry {
 public:
  explicit Entry(const OndrelPlugin& product) noexcept;
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry();

  // clap_plugin_entry.init: the first call builds descriptor and factory; true.
  bool init(const char* plugin_path) noexcept;
  // clap_plugin_entry.deinit: the last reference frees descriptor and factory.
  void deinit() noexcept;
  // clap_plugin_entry.get_factory: builds the entry when nobody called init yet.
  const void* get_factory(const char* factory_id) noexcept;

  // For tests: the current reference count and whether the factory exists.
  int references() noexcept;
  bool is_built() noexcept;

 private:
  struct Built;
  void build_locked();

  const OndrelPlugin& product_;
  std::mutex mutex_;
  int count_ = 0;
  std::unique_ptr<Built> built_;
};

}  // namespace ondrel::clap
