#pragma once
// The save-as dialog: a name field, the destination folder (a box that opens the folder list),
// a message and Cancel / Save. Save hands the name and folder to the dialog's action; an error
// it answers is shown (across the dialog, above the buttons) and the dialog stays open for
// another try.
// Where the platform has a text prompt, the dialog asks for the name through it at once.
//
// `save_as_dialog` builds the dialog the editor view and the preset browser share: it saves
// into the session's user store under a checked name, asking before it replaces a preset.
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/base/result.hpp"
#include "ondrel/base/shared.hpp"
#include "ondrel/dialog.hpp"
#include "ondrel/panel.hpp"
#include "ondrel/text/text.hpp"
#include "ondrel/text_field.hpp"

namespace ondrel {

class SaveAs final : public Panel {
 public:
  // Called with the name as typed, the chosen folder (none: the root) and the state: the reply
  // to give, or an error text to show.
  using Action =
      std::function<Result<Reply>(std::string name, std::optional<std::string> folder, EditorState& state)>;
  // The chosen folder, shared with the folder list while it is open.
  using SharedFolder = Shared<std::optional<std::string>>;

  // `bounds`: the faceplate's logical size, for placing the folder list.
  SaveAs(Rect rect, std::string_view name, std::optional<std::string> folder, std::vector<std::string> folders,
         Size bounds, Action action, SharedFont font);

  Rect rect() const override { return rect_; }
  void draw(PixmapMut pixmap, const Transform& transform) override;
  Cursor cursor(Point position) const override;
  Reply input(const RawEvent& event, EditorState& state) override;
  std::optional<Rect> opaque() const override { return dialog::opaque_inside(rect_); }
  bool takes_text() const override { return !name_.in_prompt_mode(); }
  Reply poll(EditorState& state, double now_ms) override;

  // Runs the action with the current name and folder.
  Reply save(EditorState& state);

  TextField& name_field() noexcept { return name_; }
  std::optional<std::string> chosen_folder() const;
  const std::vector<std::string>& folders() const noexcept { return folders_; }
  const std::optional<std::string>& message() const noexcept { return message_; }
  Rect name_rect() const noexcept { return Rect{rect_.x + 62, rect_.y + 10, rect_.width - 72, 20}; }
  Rect folder_rect() const noexcept { return Rect{rect_.x + 62, rect_.y + 38, rect_.width - 72, 20}; }

 private:
  Reply open_folder_list();
  void draw_message(PixmapMut pixmap, const Transform& transform);

  Rect rect_;
  TextField name_;
  std::optional<std::string> message_;
  std::vector<std::string> folders_;
  SharedFolder chosen_;
  Size bounds_;
  Action action_;
  SharedFont font_;
  std::optional<int> hover_;
  bool asked_ = false;
};

// The save-as dialog over `over` (centred on it, inside the faceplate) for the session's store;
// none when the session has no store. The initial name is the session's ("New Preset" when it
// has none); the initial folder the current user preset's, else the folder a product
// randomiser's variant names, else `folder`.
std::unique_ptr<SaveAs> save_as_dialog(EditorState& state, const Rect& over, std::optional<std::string> folder);

}  // namespace ondrel
