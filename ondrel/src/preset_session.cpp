// The preset session: loads, steps, saves, imports and random presets.

#include <algorithm>
#include <filesystem>

#include "ondrel/preset_session.hpp"
#include "ondrel/library.hpp"

namespace ondrel {
namespace {

constexpr std::string_view NO_PRESETS = "no presets";
constexpr std::string_view INIT_NAME = "Init";
constexpr std::string_view RANDOM_NAME = "Random";
// The session's keys in the UI state the host keeps, and the forms of a place there.
constexpr std::string_view UI_NAME = "preset.name";
constexpr std::string_view UI_COMMENT = "preset.comment";
constexpr std::string_view UI_PLACE = "preset.place";
constexpr std::string_view UI_MODIFIED = "preset.modified";
constexpr std::string_view FACTORY_PREFIX = "factory:";
constexpr std::string_view USER_PREFIX = "user:";

// One preset the stepper can land on.
struct StepEntry {
  PresetPlace place;
  std::string name;
  const FactoryPreset* factory = nullptr;  // none: a user preset
};

// Pairs parameters with values by index and stops at the shorter list, so surplus values are
// dropped and parameters without a value get no entry.
Preset preset_from_values(std::string name, std::span<const ParamSpec> params, std::span<const float> values) {
  Preset preset;
  preset.name = std::move(name);
  for (std::size_t i = 0; i < params.size() && i < values.size(); ++i) {
    preset.values.push_back({params[i].id(), values[i]});
  }
  return preset;
}

}  // namespace

// A null store clears the optional; the session then refuses to save or step and preset_setup
// returns nothing.
void PresetSession::set_presets(std::unique_ptr<PresetStore> user_store, std::vector<FactoryPreset> factory) {
  store = user_store ? std::optional<SharedStore>(SharedStore(std::move(user_store))) : std::nullopt;
  factory_presets = std::move(factory);
}

std::optional<PresetSetup> PresetSession::preset_setup() const {
  if (!store) {
    return std::nullopt;
  }
  return PresetSetup{*store, factory_presets};
}

// Stepping, imports, random presets and init all end up here. It sets name, comment and modified
// and clears variant, but leaves place alone, so callers set or clear place afterwards.
Status PresetSession::load_preset(const Preset& preset) {
  variant.reset();
  comment = preset.comment;
  const std::vector<float> values = preset.values_for(model_->specs());
  // The order matters: flush what is pending, announce the load, then apply the values and flush
  // again while hold is still set.
  forwarding_->flush_engine();
  engine_->send(Message::preset_load());
  forwarding_->request_flush();
  // Hold keeps the load's own values from marking the preset modified.
  hold = true;
  Edit(*model_, EditSource::Editor).group(values);
  forwarding_->flush_engine();
  hold = false;
  name = preset.name;
  modified = false;
  return success();
}

// Loads a preset that carries a name and no values. The name and place are dropped afterwards
// because load_preset has just set the name to Init, and a session at its starting point has none.
Status PresetSession::init_preset() {
  Preset init;
  init.name = std::string(INIT_NAME);
  if (Status loaded = load_preset(init); !loaded) {
    return loaded;
  }
  name.reset();
  place.reset();
  return success();
}

// Takes the values from the live model, so edits made since the last save are included.
Preset PresetSession::capture_preset(std::string preset_name) const {
  Preset preset = Preset::capture(std::move(preset_name), model_->specs(), model_->values());
  if (app) {
    preset.product = app->product;
    preset.version = app->version;
  }
  preset.comment = comment;
  return preset;
}

// With no name, both the returned name and the one inside the text are Init.
std::pair<std::string, std::string> PresetSession::current_preset_text() const {
  std::string shown = name.value_or(std::string(INIT_NAME));
  std::string text = capture_preset(shown).to_text(model_->specs());
  return {std::move(shown), std::move(text)};
}

// The session changes after the write has succeeded, so a refused name or a failed write leaves
// name, place and modified as they were.
Status PresetSession::write_user_preset(std::string preset_name, std::optional<std::string> folder) {
  if (!store) {
    return error(std::string(NO_PRESETS));
  }
  // The trimmed name is what the store writes, so it is also what the session shows.
  const auto path = valid_path(PresetPath(std::move(folder), std::move(preset_name)));
  if (!path) {
    return error(path.error());
  }
  const std::string text = capture_preset(path->name).to_text(model_->specs());
  if (Status written = store->write(*path, text); !written) {
    return written;
  }
  name = path->name;
  place = UserPlace{path->folder};
  modified = false;
  return success();
}

// A factory preset, or a session without a name or place, yields NeedsName. That is a successful
// result and tells the caller to ask for a name.
Result<SaveOutcome> PresetSession::save_preset_in_place() {
  const auto* user = place ? std::get_if<UserPlace>(&*place) : nullptr;
  if (user == nullptr || !name) {
    return SaveOutcome::NeedsName;
  }
  if (Status written = write_user_preset(*name, user->folder); !written) {
    return error(written.error());
  }
  return SaveOutcome::Saved;
}

// Factory presets come first in list order, then the presets of the store's folders in tree order.
Status PresetSession::step_preset(bool forward) {
  if (!store) {
    return error(std::string(NO_PRESETS));
  }
  std::vector<StepEntry> entries;
  for (const FactoryPreset& factory : factory_presets) {
    entries.push_back({FactoryPlace{std::string(factory.category)}, std::string(factory.name), &factory});
  }
  for (const Folder& folder : store->tree()) {
    for (const std::string& preset_name : folder.presets) {
      entries.push_back({UserPlace{folder.name}, preset_name, nullptr});
    }
  }
  if (entries.empty()) {
    return error("No presets yet");
  }
  // Place and name must both match, as two folders can hold presets of the same name.
  const auto current = std::find_if(entries.begin(), entries.end(), [&](const StepEntry& e) {
    return place && *place == e.place && name == e.name;
  });
  // With no current entry, stepping forward starts at the first one and stepping back at the last.
  std::size_t target = forward ? 0 : entries.size() - 1;
  if (current != entries.end()) {
    const auto i = static_cast<std::size_t>(current - entries.begin());
    // With 5 entries, forward from 4 gives 5 % 5 = 0 and back from 0 gives 4 % 5 = 4. Adding the
    // size before subtracting keeps the unsigned index from going below zero.
    target = forward ? (i + 1) % entries.size() : (i + entries.size() - 1) % entries.size();
  }
  const StepEntry& entry = entries[target];
  std::string text;
  if (entry.factory != nullptr) {
    text = std::string(entry.factory->text);
  } else {
    // A preset can disappear between the listing above and this read. The error returns before
    // anything is loaded.
    auto read = store->read(PresetPath(std::get<UserPlace>(entry.place).folder, entry.name));
    if (!read) {
      return error(quoted_name(entry.name) + " has gone");
    }
    text = std::move(*read);
  }
  // Presets of the store and the factory list are the product's own: no version check.
  const auto preset = Preset::parse(text);
  if (!preset) {
    return error(quoted_name(entry.name) + ": " + preset.error());
  }
  if (Status loaded = load_preset(*preset); !loaded) {
    return loaded;
  }
  // Set last, so a text that fails to parse or load keeps the old place.
  place = entry.place;
  return success();
}

// Parsing and the product check come before the load, so a text refused by either leaves the
// parameters alone. Without app there is no product check.
Result<std::string> PresetSession::import_preset_text(std::string_view text) {
  auto preset = Preset::parse(text);
  if (!preset) {
    return error(preset.error());
  }
  if (app) {
    if (Status accepted = app->accepts(preset->product, preset->version); !accepted) {
      return error(accepted.error());
    }
  }
  if (Status loaded = load_preset(*preset); !loaded) {
    return error(loaded.error());
  }
  // An imported preset belongs to no folder yet, so a later save in place answers NeedsName.
  place.reset();
  return std::move(preset->name);
}

// A single preset is loaded into the session, while a library goes into the store and leaves the
// loaded preset as it is. The lambda lets each failure return early, and both outcomes become the
// flash text at the end.
void PresetSession::import_and_flash(std::string_view text) {
  const auto outcome = [&]() -> Result<std::string> {
    if (!is_library(text)) {
      auto imported = import_preset_text(text);
      if (!imported) {
        return imported;
      }
      return "Imported " + quoted_name(*imported);
    }
    const auto library = parse_library(text);
    if (!library) {
      return error(library.error());
    }
    if (app) {
      if (Status accepted = app->accepts(library->product, library->version); !accepted) {
        return error(accepted.error());
      }
    }
    if (!store) {
      return error("this editor keeps no user presets");
    }
    return import_library(*store, *library, app).summary();
  }();
  flash = outcome ? *outcome : "Couldn't import: " + outcome.error();
}

// With a classifier, a seed of the same class as the last one gets a second chance. That draw may
// keep the seed or land on the same class again, so repeats become rarer but remain possible.
void PresetSession::randomise_preset() {
  const SeedDraw draw = next_seed(random_state);
  Seed seed = draw.seed;
  if (classifier) {
    const std::int64_t kind = classifier(seed);
    if (last_class == kind) {
      seed = second_chance(draw);
    }
    // Classified afresh, because second_chance may have changed the seed.
    last_class = classifier(seed);
  }
  randomise_preset_seeded(seed);
}

// The randomiser, when set, chooses the values from the generator, the current values and the
// defaults; otherwise random_values does. The seed goes into the comment so that the user can read
// it: seed 33 without a randomiser gives "Random, seed 00011".
void PresetSession::randomise_preset_seeded(Seed seed) {
  const std::span<const ParamSpec> params = model_->specs();
  Preset preset;
  std::optional<std::string> made_variant;
  if (randomiser) {
    std::vector<float> defaults;
    defaults.reserve(params.size());
    for (const ParamSpec& spec : params) {
      defaults.push_back(spec.default_value());
    }
    SeededGenerator generator(seed);
    RandomPreset made = randomiser(generator, model_->values(), defaults);
    preset = preset_from_values(std::string(RANDOM_NAME), params, made.values);
    preset.comment = made.name.value_or(std::string(RANDOM_NAME)) + ", seed " + seed.text();
    made_variant = std::move(made.name);
  } else {
    preset = preset_from_values(std::string(RANDOM_NAME), params, random_values(seed, params));
    preset.comment = std::string(RANDOM_NAME) + ", seed " + seed.text();
  }
  (void)load_preset(preset);
  variant = std::move(made_variant);  // the load clears it
  // The values match no stored preset, so the place of the preceding one must not remain.
  place.reset();
}

// Numeric codes go to preset_io, which declines when it is null; file paths are read here. A path
// with an import extension counts as handled even if reading it fails, since the failure is
// flashed.
bool PresetSession::import_drop(const DropPayload& payload) {
  if (const auto* codes = std::get_if<std::vector<std::uint32_t>>(&payload.items)) {
    return preset_io && preset_io->import_dropped(*codes);
  }
  bool handled = false;
  for (const std::string& path : std::get<std::vector<std::string>>(payload.items)) {
    if (!is_import_file(std::filesystem::path(path).filename().string())) {
      continue;
    }
    handled = true;
    const auto text = read_text_file(path);
    if (!text) {
      // Each file overwrites the flash, so after a drop of several the message of the last
      // importable one remains.
      flash = "Couldn't import: " + text.error();
      continue;
    }
    import_and_flash(*text);
  }
  return handled;
}

// Empty fields are left out, so a restore needs clear_for_restore first, or old values would
// survive for the missing keys.
void PresetSession::append_ui_state(std::vector<std::pair<std::string, std::string>>& pairs) const {
  if (name) {
    pairs.emplace_back(UI_NAME, *name);
  }
  if (comment) {
    pairs.emplace_back(UI_COMMENT, *comment);
  }
  if (place) {
    if (const auto* factory = std::get_if<FactoryPlace>(&*place)) {
      pairs.emplace_back(UI_PLACE, std::string(FACTORY_PREFIX) + factory->category);
    } else {
      // The root is written as the bare prefix "user:", which restore_ui_pair reads back as a
      // place without a folder.
      pairs.emplace_back(UI_PLACE, std::string(USER_PREFIX) + std::get<UserPlace>(*place).folder.value_or(""));
    }
  }
  if (modified) {
    pairs.emplace_back(UI_MODIFIED, "1");
  }
}

void PresetSession::clear_for_restore() noexcept {
  name.reset();
  comment.reset();
  place.reset();
  modified = false;
}

// Returns true for a key of the session even when its value is unusable, and false for a foreign
// key.
bool PresetSession::restore_ui_pair(std::string_view key, std::string_view value) {
  if (key == UI_NAME) {
    name = std::string(value);
  } else if (key == UI_COMMENT) {
    comment = std::string(value);
  } else if (key == UI_MODIFIED) {
    modified = value == "1";
  } else if (key == UI_PLACE) {
    place.reset();
    if (value.starts_with(FACTORY_PREFIX)) {
      // A category the product no longer ships is no place at all.
      const std::string_view category = value.substr(FACTORY_PREFIX.size());
      // The factory list must be in place before the restore, or a factory place is dropped here.
      for (const FactoryPreset& preset : factory_presets) {
        if (preset.category == category) {
          place = FactoryPlace{std::string(category)};
          break;
        }
      }
    } else if (value.starts_with(USER_PREFIX)) {
      const std::string_view folder = value.substr(USER_PREFIX.size());
      place = folder.empty() ? UserPlace{} : UserPlace{std::string(folder)};
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace ondrel
