// The preset session of the editor state: loads, steps, saves, imports and random presets.

#include <filesystem>

#include "ondrel/editor.hpp"
#include "ondrel/library.hpp"

namespace ondrel {
namespace {

constexpr std::string_view NO_PRESETS = "no presets";
constexpr std::string_view INIT_NAME = "Init";
constexpr std::string_view RANDOM_NAME = "Random";

// One preset the stepper can land on.
struct StepEntry {
  // Place and name together identify an entry, so equal names in different folders stay apart.
  PresetPlace place;
  std::string name;
  const FactoryPreset* factory = nullptr;  // none: a user preset
};

Preset preset_from_values(std::string name, std::span<const ParamSpec> params, std::span<const float> values) {
  Preset preset;
  preset.name = std::move(name);
  // Stops at the shorter of the two lists, and stores parameter ids rather than positions.
  for (std::size_t i = 0; i < params.size() && i < values.size(); ++i) {
    preset.values.push_back({params[i].id(), values[i]});
  }
  return preset;
}

}  // namespace

void EditorState::set_presets(std::unique_ptr<PresetStore> store, std::vector<FactoryPreset> factory_presets) {
  // A null store becomes an empty optional, which the methods below test before they save, step or
  // import a library.
  session.store = store ? std::optional<SharedStore>(SharedStore(std::move(store))) : std::nullopt;
  session.factory_presets = std::move(factory_presets);
}

std::optional<PresetSetup> EditorState::preset_setup() const {
  if (!session.store) {
    return std::nullopt;
  }
  return PresetSetup{*session.store, session.factory_presets};
}

// Replaces the model's values and makes the preset the session's current one. It leaves
// session.place as it was, so callers set or clear the place themselves once the load has
// succeeded.
Status EditorState::load_preset(const Preset& preset) {
  session.variant.reset();
  session.comment = preset.comment;
  const std::vector<float> values = preset.values_for(model_.specs());
  // Sends waiting edits ahead of the load message, so the engine does not take them for part of
  // the new preset.
  flush_engine();
  engine_->send(Message::preset_load());
  flush_requested_ = true;
  // Hold keeps the load's own values from marking the preset modified.
  session.hold = true;
  Edit(model_, EditSource::Editor).group(values);
  flush_engine();
  // Released only after the flush, because it is the flush that reports sent values to the
  // session.
  session.hold = false;
  session.name = preset.name;
  session.modified = false;
  return success();
}

// Loads a preset with no values of its own, so values_for has to supply them all.
Status EditorState::init_preset() {
  Preset init;
  init.name = std::string(INIT_NAME);
  if (Status loaded = load_preset(init); !loaded) {
    return loaded;
  }
  // The load has just set the name to "Init". Clearing it and the place makes a later save in
  // place ask for a name.
  session.name.reset();
  session.place.reset();
  return success();
}

Preset EditorState::capture_preset(std::string name) const {
  Preset preset = Preset::capture(std::move(name), model_.specs(), model_.values());
  // Product and version are filled in only when the session knows its app.
  if (session.app) {
    preset.product = session.app->product;
    preset.version = session.app->version;
  }
  preset.comment = session.comment;
  return preset;
}

std::pair<std::string, std::string> EditorState::current_preset_text() const {
  std::string name = session.name.value_or(std::string(INIT_NAME));
  // The text is built before the name is moved into the result.
  std::string text = capture_preset(name).to_text(model_.specs());
  return {std::move(name), std::move(text)};
}

Status EditorState::write_user_preset(std::string name, std::optional<std::string> folder) {
  if (!session.store) {
    return error(std::string(NO_PRESETS));
  }
  // The trimmed name is what the store writes, so it is also what the session shows.
  const auto path = valid_path(PresetPath(std::move(folder), std::move(name)));
  if (!path) {
    return error(path.error());
  }
  const std::string text = capture_preset(path->name).to_text(model_.specs());
  // The session takes the new name and place only after the write succeeds, so a failed save
  // leaves it describing the old preset.
  if (Status written = session.store->write(*path, text); !written) {
    return written;
  }
  session.name = path->name;
  session.place = UserPlace{path->folder};
  session.modified = false;
  return success();
}

Result<SaveOutcome> EditorState::save_preset_in_place() {
  // Only a named preset from a user folder can be overwritten; a factory preset, or one with no
  // place after an import or a random draw, answers NeedsName.
  const auto* user = session.place ? std::get_if<UserPlace>(&*session.place) : nullptr;
  if (user == nullptr || !session.name) {
    return SaveOutcome::NeedsName;
  }
  if (Status written = write_user_preset(*session.name, user->folder); !written) {
    return error(written.error());
  }
  return SaveOutcome::Saved;
}

// Lists the factory presets first and then the store's folders, finds the current one and moves
// one entry on or back. The list is rebuilt on each call, so it follows changes in the store.
Status EditorState::step_preset(bool forward) {
  if (!session.store) {
    return error(std::string(NO_PRESETS));
  }
  std::vector<StepEntry> entries;
  for (const FactoryPreset& factory : session.factory_presets) {
    entries.push_back({FactoryPlace{std::string(factory.category)}, std::string(factory.name), &factory});
  }
  for (const Folder& folder : session.store->tree()) {
    for (const std::string& name : folder.presets) {
      entries.push_back({UserPlace{folder.name}, name, nullptr});
    }
  }
  if (entries.empty()) {
    return error("No presets yet");
  }
  const auto current = std::find_if(entries.begin(), entries.end(), [&](const StepEntry& e) {
    return session.place && *session.place == e.place && session.name == e.name;
  });
  // With no current entry in the list, stepping forward starts at the first and stepping back at
  // the last.
  std::size_t target = forward ? 0 : entries.size() - 1;
  if (current != entries.end()) {
    const auto i = static_cast<std::size_t>(current - entries.begin());
    // The remainder wraps at both ends: of 5 entries, forward from 4 gives 0 and back from 0 gives
    // (0 + 4) % 5 = 4. Adding the size before subtracting 1 avoids going below zero in an unsigned
    // type.
    target = forward ? (i + 1) % entries.size() : (i + entries.size() - 1) % entries.size();
  }
  const StepEntry& entry = entries[target];
  std::string text;
  if (entry.factory != nullptr) {
    text = std::string(entry.factory->text);
  } else {
    auto read = session.store->read(PresetPath(std::get<UserPlace>(entry.place).folder, entry.name));
    // The preset can disappear between the listing and this read; the session then stays as it
    // was.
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
  // Set after the load, so a failed step keeps the old place and the next step starts from there.
  session.place = entry.place;
  return success();
}

Result<std::string> EditorState::import_preset_text(std::string_view text) {
  auto preset = Preset::parse(text);
  if (!preset) {
    return error(preset.error());
  }
  // The app's check comes before the load, so a refused preset changes nothing.
  if (session.app) {
    if (Status accepted = session.app->accepts(preset->product, preset->version); !accepted) {
      return error(accepted.error());
    }
  }
  if (Status loaded = load_preset(*preset); !loaded) {
    return error(loaded.error());
  }
  // Imported text belongs to no folder, so the place left by the previous preset must not remain.
  session.place.reset();
  return std::move(preset->name);
}

void EditorState::import_and_flash(std::string_view text) {
  // The lambda gathers the results of both kinds of import, so the flash message is set in one
  // spot for success and failure alike.
  const auto outcome = [&]() -> Result<std::string> {
    if (!is_library(text)) {
      auto name = import_preset_text(text);
      if (!name) {
        return name;
      }
      return "Imported " + quoted_name(*name);
    }
    const auto library = parse_library(text);
    if (!library) {
      return error(library.error());
    }
    if (session.app) {
      if (Status accepted = session.app->accepts(library->product, library->version); !accepted) {
        return error(accepted.error());
      }
    }
    if (!session.store) {
      return error("this editor keeps no user presets");
    }
    return import_library(*session.store, *library, session.app).summary();
  }();
  session.flash = outcome ? *outcome : "Couldn't import: " + outcome.error();
}

void EditorState::randomise_preset() {
  const SeedDraw draw = next_seed(random_seed);
  Seed seed = draw.seed;
  if (session.classifier) {
    const std::int64_t kind = session.classifier(seed);
    // A draw of the same class as the last is replaced once. The replacement may fall in that
    // class too, which is why the final seed is classified again below.
    if (session.last_class == kind) {
      seed = second_chance(draw);
    }
    session.last_class = session.classifier(seed);
  }
  randomise_preset_seeded(seed);
}

void EditorState::randomise_preset_seeded(Seed seed) {
  const std::span<const ParamSpec> params = model_.specs();
  Preset preset;
  std::optional<std::string> variant;
  if (session.randomiser) {
    std::vector<float> defaults;
    defaults.reserve(params.size());
    for (const ParamSpec& spec : params) {
      defaults.push_back(spec.default_value());
    }
    SeededGenerator generator(seed);
    RandomPreset made = session.randomiser(generator, model_.values(), defaults);
    preset = preset_from_values(std::string(RANDOM_NAME), params, made.values);
    // Reads the made name before the next line moves it away.
    preset.comment = made.name.value_or(std::string(RANDOM_NAME)) + ", seed " + seed.text();
    variant = std::move(made.name);
  } else {
    preset = preset_from_values(std::string(RANDOM_NAME), params, random_values(seed, params));
    preset.comment = std::string(RANDOM_NAME) + ", seed " + seed.text();
  }
  (void)load_preset(preset);
  session.variant = std::move(variant);  // the load clears it
  // A random preset has no place, so saving it in place asks for a name.
  session.place.reset();
}

// Codes are passed on to preset_io, while paths are read and imported one by one. With several
// files, the flash message of the last one handled is the one that remains.
bool EditorState::import_drop(const DropPayload& payload) {
  if (const auto* codes = std::get_if<std::vector<std::uint32_t>>(&payload.items)) {
    return session.preset_io && session.preset_io->import_dropped(*codes);
  }
  bool handled = false;
  for (const std::string& path : std::get<std::vector<std::string>>(payload.items)) {
    if (!is_import_file(std::filesystem::path(path).filename().string())) {
      continue;
    }
    // Set before the read, so a file of the right kind counts as handled even if it cannot be
    // opened.
    handled = true;
    const auto text = read_text_file(path);
    if (!text) {
      session.flash = "Couldn't import: " + text.error();
      continue;
    }
    import_and_flash(*text);
  }
  return handled;
}

}  // namespace ondrel
