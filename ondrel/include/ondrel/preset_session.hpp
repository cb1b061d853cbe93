#pragma once
// The preset session: which preset is current and every preset operation (init, load, step,
// capture, save in place or under a name, import of preset texts and libraries, random presets
// from a seed), with the services they need (the user store, the factory list, the product
// identity, file import and export, the text prompt).
//
// The editor state owns the session and hands it out with `presets()`; the session works on
// the state's model and reaches the engine through the state's forwarding, so a load is one
// undo step that the engine hears like any edit. Main thread only. Errors are texts for the
// caller to flash or show; an operation that fails before loading leaves the current preset
// and the values as they were.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ondrel/base/result.hpp"
#include "ondrel/bridge/link.hpp"
#include "ondrel/core/input.hpp"
#include "ondrel/model/model.hpp"
#include "ondrel/model/preset.hpp"
#include "ondrel/preset_io.hpp"
#include "ondrel/presets.hpp"
#include "ondrel/random.hpp"

namespace ondrel {

class TextPrompt;  // the platform's text prompt, when it has one

// Where the current preset came from.
struct FactoryPlace {
  std::string category;
  bool operator==(const FactoryPlace&) const = default;
};
struct UserPlace {
  std::optional<std::string> folder;  // none: the root
  bool operator==(const UserPlace&) const = default;
};
using PresetPlace = std::variant<FactoryPlace, UserPlace>;

// A preset that ships with the product.
struct FactoryPreset {
  std::string_view category;
  std::string_view name;
  std::string_view text;  // preset text format
};

// What the save-as dialog works with.
struct PresetSetup {
  SharedStore store;
  std::span<const FactoryPreset> factory_presets;
};

// The result of saving in place: written, or the preset has no user file yet and needs a name.
enum class SaveOutcome { Saved, NeedsName };

// What the session needs from its owner to move values to the engine.
class EngineForwarding {
 public:
  // Sends the model's pending edits to the engine.
  virtual void flush_engine() = 0;
  // Asks the host for a parameter flush.
  virtual void request_flush() noexcept = 0;

 protected:
  ~EngineForwarding() = default;
};

class PresetSession {
 public:
  PresetSession(Model& model, EngineLink& engine, EngineForwarding& forwarding) noexcept
      : model_(&model), engine_(&engine), forwarding_(&forwarding) {}
  // One session per editor state: a copy would load into the same model behind its back.
  PresetSession(const PresetSession&) = delete;
  PresetSession& operator=(const PresetSession&) = delete;
  PresetSession(PresetSession&&) noexcept = default;
  PresetSession& operator=(PresetSession&&) noexcept = default;
  ~PresetSession() = default;
  // The owner moved: the session works on the owner's new model and forwarding.
  void rebind(Model& model, EngineLink& engine, EngineForwarding& forwarding) noexcept {
    model_ = &model;
    engine_ = &engine;
    forwarding_ = &forwarding;
  }

  // Installs the user store (shared from now on) and the factory presets.
  void set_presets(std::unique_ptr<PresetStore> store, std::vector<FactoryPreset> factory_presets);
  void set_preset_io(std::shared_ptr<PresetIo> io) { preset_io = std::move(io); }
  void set_text_prompt(std::shared_ptr<TextPrompt> prompt) { text_prompt = std::move(prompt); }
  // The store and the factory list, for the save-as dialog; none without a store.
  std::optional<PresetSetup> preset_setup() const;

  // Every parameter back to its default, as one undo step; no name and no place.
  Status init_preset();
  // Applies the preset's values as one undo step that does not count as a modification, after
  // telling the engine a preset is coming. Sets name and comment; the place is the caller's.
  Status load_preset(const Preset& preset);
  // Loads the next (or previous) preset of the factory list followed by the user store,
  // wrapping around; from a preset in neither, starts at the first (or last).
  Status step_preset(bool forward);
  void flash_preset(std::string text) { flash = std::move(text); }
  // The current values under `name`, with the product identity and the session's comment.
  Preset capture_preset(std::string name) const;
  // The current preset's name ("Init" when none) and its text.
  std::pair<std::string, std::string> current_preset_text() const;
  // Writes the current values as a user preset, overwriting; it becomes the current preset.
  Status write_user_preset(std::string name, std::optional<std::string> folder);
  // Overwrites the current user preset, or asks for a name when there is none.
  Result<SaveOutcome> save_preset_in_place();
  // Loads a preset text from outside (checked against the product and version); its name.
  Result<std::string> import_preset_text(std::string_view text);
  // Imports a library into the store or loads a single preset, and flashes the outcome.
  void import_and_flash(std::string_view text);
  // Draws the next seed from the random state and loads its random preset.
  void randomise_preset();
  // Loads the random preset of `seed`: the same seed always gives the same values.
  void randomise_preset_seeded(Seed seed);
  // Imports the preset and library files among dropped paths, in order (or hands dropped codes
  // to the preset io service); false when nothing was for it, so the drop goes on as usual.
  bool import_drop(const DropPayload& payload);

  // The editor sent a value change to the engine: the first one after a load or save marks
  // the preset modified, unless a load is applying its own values.
  void note_value_sent() noexcept {
    if (!hold) {
      modified = true;
    }
  }

  // The session's part of the UI state the host keeps in its project: name, comment, place and
  // the modified flag.
  void append_ui_state(std::vector<std::pair<std::string, std::string>>& pairs) const;
  // Forgets name, comment, place and modified before a restore.
  void clear_for_restore() noexcept;
  // Takes one restored pair; false when the key is not the session's.
  bool restore_ui_pair(std::string_view key, std::string_view value);

  std::optional<std::string> name;  // none: the initial state ("Init")
  std::optional<std::string> comment;
  std::optional<PresetPlace> place;    // none: initial, random or imported
  bool modified = false;               // an edit since the last load or save
  bool hold = false;                   // a load is applying its values: they do not modify
  std::optional<std::string> flash;    // a short message for the user
  std::optional<std::string> variant;  // set only by a product randomiser
  std::vector<FactoryPreset> factory_presets;

  // Services and product hooks, installed after construction.
  std::optional<SharedStore> store;     // the user presets; none: no user store
  std::shared_ptr<PresetIo> preset_io;  // file import and export, while a window is open
  std::shared_ptr<TextPrompt> text_prompt;
  std::optional<AppVersion> app;           // checks presets that come from outside
  Randomiser randomiser;                   // empty: one uniform draw per parameter
  SeedClassifier classifier;               // empty: seeds are not classified
  std::optional<std::int64_t> last_class;  // the classifier's answer for the last random preset
  std::uint64_t random_state = 0;          // advanced by every random draw; the view stirs it once

 private:
  Model* model_;
  EngineLink* engine_;
  EngineForwarding* forwarding_;
};

}  // namespace ondrel
