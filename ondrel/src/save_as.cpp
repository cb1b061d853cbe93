/*
 * Runs the dialog that asks for a preset name and folder and saves the current preset under them.
 * The Save button, Enter and an answered prompt all lead to one save step, which hands the name
 * and folder to an action. The action's reply closes the dialog or swaps it for a confirmation,
 * and its error becomes the message drawn in the dialog. The chosen folder sits in a shared cell,
 * because the folder list pushed on top writes it and the dialog reads it.
 */
#include "ondrel/save_as.hpp"

#include <algorithm>
#include <variant>

#include "ondrel/base/invariant.hpp"
#include "ondrel/base/text.hpp"
#include "ondrel/confirm.hpp"
#include "ondrel/core/widget.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/list.hpp"
#include "ondrel/presets.hpp"
#include "ondrel/theme.hpp"

namespace ondrel {

namespace {

constexpr std::string_view ROOT_LABEL = "Uncategorised";
constexpr std::string_view PROMPT_TITLE = "Save Preset As";
constexpr std::string_view NEW_NAME = "New Preset";
constexpr std::size_t MAX_FOLDER_ROWS = 8;
constexpr Size DIALOG_SIZE{280, 130};
constexpr Size CONFIRM_SIZE{260, 74};
// The message lines start below the folder box.
constexpr float MESSAGE_TOP = 62.0f;

// The borrow lasts as long as the returned object, so callers use it within one expression.
// Holding it across another borrow of the same cell would trip the invariant.
SaveAs::SharedFolder::Borrow borrow_folder(const SaveAs::SharedFolder& folder) {
  auto borrowed = folder.try_borrow();
  ensure(static_cast<bool>(borrowed), "the chosen folder is borrowed twice");
  return borrowed;
}

}  // namespace

// No folder means the root. The bounds are kept to place the folder list later.
SaveAs::SaveAs(Rect rect, std::string_view name, std::optional<std::string> folder,
               std::vector<std::string> folders, Size bounds, Action action, SharedFont font)
    : rect_(rect),
      // The dialog reads the name itself (Save, Enter, the prompt); the field only edits it.
      name_(
          Rect{rect.x + 62, rect.y + 10, rect.width - 72, 20}, name,
          [](std::string, EditorState&) { return Reply::nothing(); }, font),
      folders_(std::move(folders)),
      chosen_(SharedFolder::make(std::move(folder))),
      bounds_(bounds),
      action_(std::move(action)),
      font_(std::move(font)) {
  name_.set_title(std::string(PROMPT_TITLE));
}

std::optional<std::string> SaveAs::chosen_folder() const { return *borrow_folder(chosen_); }

void SaveAs::draw(PixmapMut pixmap, const Transform& transform) {
  const float pixel = 1.0f / transform.sx;
  const Rect& r = rect_;
  dialog::fill_rounded(pixmap, transform, r, theme::colour(theme::BACKGROUND));
  dialog::outline_in(pixmap, transform, r, theme::colour(theme::OUTLINE), pixel);

  dialog::label(pixmap, transform, font_, "Name", r.x + 10, Rect{r.x + 10, r.y + 10, 52, 20},
                theme::colour(theme::SECONDARY));
  name_.draw(pixmap, transform);

  dialog::label(pixmap, transform, font_, "Folder", r.x + 10, Rect{r.x + 10, r.y + 38, 52, 20},
                theme::colour(theme::SECONDARY));
  const Rect box = folder_rect();
  dialog::outline_in(pixmap, transform, box, theme::colour(theme::OUTLINE), pixel);
  // This is a copy, so the cell is not borrowed while the label is drawn.
  const std::optional<std::string> chosen = chosen_folder();
  dialog::label(pixmap, transform, font_, chosen ? std::string_view(*chosen) : ROOT_LABEL, box.x + 6, box,
                theme::colour(theme::TEXT));
  const float ex = box.x + box.width - 10;
  const float ey = box.y + 10;
  Path chevron;
  chevron.move_to(ex - 3, ey - 1.5f).line_to(ex, ey + 1.5f).line_to(ex + 3, ey - 1.5f);
  stroke_path(pixmap, chevron, Paint::solid(theme::colour(theme::SECONDARY)),
              Stroke{1.2f, 4.0f, LineCap::Round, LineJoin::Round}, transform);

  if (message_) {
    draw_message(pixmap, transform);
  }
  const dialog::ButtonRow row(r);
  dialog::button(pixmap, transform, font_, "Cancel", row.cancel, hover_ == 0, false);
  dialog::button(pixmap, transform, font_, "Save", row.action, hover_ == 1, true);
}

void SaveAs::draw_message(PixmapMut pixmap, const Transform& transform) {
  // A refusal names the typed name and the rule, far more than fits beside the buttons: it
  // gets the dialog's width between the folder box and the buttons, on two lines when it must
  // (broken at a space), so the user can read why.
  const Rect& r = rect_;
  // In a dialog 130 high this leaves 130 - 62 - 36 = 32, two lines of 16.
  const Rect area{r.x + 10, r.y + MESSAGE_TOP, r.width - 20, r.height - MESSAGE_TOP - 36};
  const std::string_view text = *message_;
  const auto width_of = [&](std::string_view part) {
    return dialog::borrow_text(font_)->width(*font_.face, part, dialog::TEXT_SIZE, transform.sx);
  };
  std::string_view first = text;
  std::string_view rest;
  if (width_of(text) > area.width) {
    // Spaces are tried from the right, so the first line takes as many words as fit. If no break
    // fits, the text stays whole on one line. The second line is not measured.
    for (std::size_t space = text.rfind(' '); space != std::string_view::npos && space > 0;
         space = text.rfind(' ', space - 1)) {
      if (width_of(text.substr(0, space)) <= area.width) {
        first = text.substr(0, space);
        rest = text.substr(space + 1);
        break;
      }
    }
  }
  const float line = area.height / 2;
  const Colour colour = theme::colour(theme::TEXT);
  if (rest.empty()) {
    // A single line is centred in the space for two by starting half a line down.
    dialog::label(pixmap, transform, font_, first, area.x, Rect{area.x, area.y + line / 2, area.width, line},
                  colour);
    return;
  }
  dialog::label(pixmap, transform, font_, first, area.x, Rect{area.x, area.y, area.width, line}, colour);
  dialog::label(pixmap, transform, font_, rest, area.x, Rect{area.x, area.y + line, area.width, line}, colour);
}

Cursor SaveAs::cursor(Point position) const {
  return dialog::ButtonRow(rect_).at(position) ? Cursor::Hand : Cursor::Arrow;
}

Reply SaveAs::open_folder_list() {
  const Rect box = folder_rect();
  std::vector<std::string> items;
  items.reserve(folders_.size() + 1);
  // The root takes row 0, so row k stands for folders_[k - 1]. The selection below and the
  // callback both depend on this shift.
  items.emplace_back(ROOT_LABEL);
  items.insert(items.end(), folders_.begin(), folders_.end());
  const std::size_t n = items.size();
  // With 12 folders there are 13 items, yet the list gets the height of 8 rows.
  const float height = static_cast<float>(std::min(n, MAX_FOLDER_ROWS)) * List::ROW_HEIGHT + 2 * List::MARGIN;
  const float below = box.y + 21;
  // The list opens below the box if it ends at least 2 units above the lower bound. Otherwise it
  // opens above, with its top held at 2 or lower on the screen.
  const float top = below + height <= bounds_.height - 2 ? below : std::max(box.y - 1 - height, 2.0f);

  // A chosen folder missing from the list highlights the root row, but the choice itself stays
  // until the user picks a row.
  std::size_t selected = 0;
  if (const std::optional<std::string> chosen = chosen_folder()) {
    if (const auto at = std::find(folders_.begin(), folders_.end(), *chosen); at != folders_.end()) {
      selected = 1 + static_cast<std::size_t>(at - folders_.begin());
    }
  }
  // The callback holds the shared cell and its own copy of the names, so a pick reaches the dialog
  // without a pointer to it, and the row index refers to the names this list was built from.
  auto list = std::make_unique<List>(
      Rect{box.x, top, box.width, height}, std::move(items),
      [chosen = chosen_, folders = folders_](std::size_t row, EditorState&) {
        *borrow_folder(chosen) = row == 0 ? std::nullopt : std::optional<std::string>(folders[row - 1]);
        return Reply::close();
      },
      font_);
  list->select(selected);
  list->centre_on(selected);
  return Reply::push(std::move(list));
}

// An error keeps the dialog open with the reason shown, so the user can correct the name and try
// again.
Reply SaveAs::save(EditorState& state) {
  Result<Reply> outcome = action_(name_.text(), chosen_folder(), state);
  if (!outcome) {
    message_ = outcome.error();
    return Reply::redraw();
  }
  return std::move(outcome).value();
}

Reply SaveAs::input(const RawEvent& event, EditorState& state) {
  const dialog::ButtonRow row(rect_);
  if (const auto* press = std::get_if<raw::Press>(&event.kind)) {
    const Point p = press->position;
    if (name_rect().contains(p.x, p.y)) {
      // In prompt mode a press asks for the prompt again instead of going to the field; poll
      // collects the answer.
      if (name_.in_prompt_mode()) {
        (void)name_.ask(state);
        return Reply::redraw();
      }
      return name_.input(event, state);
    }
    if (folder_rect().contains(p.x, p.y)) {
      return open_folder_list();
    }
    const std::optional<int> button = row.at(p);
    if (button == 0) {
      return Reply::close();
    }
    if (button == 1) {
      return save(state);
    }
    return Reply::redraw();
  }
  // The release goes to the field wherever it happens, so a press begun inside can end outside.
  if (std::holds_alternative<raw::Release>(event.kind)) {
    return name_.input(event, state);
  }
  if (const auto* move = std::get_if<raw::Move>(&event.kind)) {
    std::vector<Rect> rects = dialog::move_hover(row, hover_, move->position);
    Reply hover = rects.empty() ? Reply::nothing() : Reply::damage(std::move(rects));
    // The buttons and the field can both need repainting after one move, so neither reply may be
    // dropped.
    return std::move(hover).combine(name_.input(event, state));
  }
  if (const auto* key = std::get_if<raw::Key>(&event.kind)) {
    // Enter is caught before the field gets the key, so it saves from anywhere in the dialog.
    if (key->down && key->key.code == Key::Code::Enter) {
      return save(state);
    }
    return name_.input(event, state);
  }
  return Reply::nothing();
}

// A failed ask is retried at the next poll. After one success asked_ stays set, so a prompt closed
// without an answer is not opened again by itself.
Reply SaveAs::poll(EditorState& state, double) {
  if (!asked_) {
    if (!name_.ask(state)) {
      return Reply::nothing();
    }
    asked_ = true;
  }
  if (!name_.prompt_pending()) {
    return Reply::nothing();
  }
  std::optional<std::optional<std::string>> answer = name_.take_answer();
  // Without a text in both optionals there is nothing to save, and the dialog stays as it is.
  if (!answer || !*answer) {
    return Reply::nothing();
  }
  name_.set_text(**answer);
  return save(state);
}

// Returns null when the session has no store, so the caller must test the result.
std::unique_ptr<SaveAs> save_as_dialog(EditorState& state, const Rect& over, std::optional<std::string> folder) {
  PresetSession& session = state.presets();
  std::optional<PresetSetup> setup = session.preset_setup();
  if (!setup) {
    return nullptr;
  }
  const Size bounds = state.layout().size;
  std::vector<std::string> folders;
  for (const Folder& f : setup->store.tree()) {
    if (f.name) {
      folders.push_back(*f.name);
    }
  }
  std::optional<std::string> initial = std::move(folder);
  // The folder of a loaded user preset wins over the argument, even when it is the root. Next
  // comes the variant of a random preset, and the argument counts when neither is there.
  if (const auto* user = session.place ? std::get_if<UserPlace>(&*session.place) : nullptr) {
    initial = user->folder;
  } else if (session.variant) {
    const auto match = std::find_if(folders.begin(), folders.end(), [&](const std::string& name) {
      return equal_ignoring_ascii_case(name, *session.variant);
    });
    if (match != folders.end()) {
      initial = *match;
    } else {
      // A variant without a matching folder is added to this dialog's list and preselected; the
      // store is not touched here.
      initial = *session.variant;
      folders.push_back(*session.variant);
      sort_names(folders);
    }
  }

  SharedStore store = setup->store;
  // The captures are by value because the action runs after this function has returned.
  auto action = [store, over, bounds](std::string typed, std::optional<std::string> chosen,
                                      EditorState& s) mutable -> Result<Reply> {
    // Checking first gives the trimmed name, so " Lead " and "Lead" are tested against the same
    // existing preset.
    const Result<std::string> name = valid_name(typed);
    if (!name) {
      return error(name.error());
    }
    const auto write = [](EditorState& on, const std::string& preset, const std::optional<std::string>& into) {
      return on.presets().write_user_preset(preset, into);
    };
    // A taken path is not written here. The dialog gives way to a confirmation, and the write
    // waits for its Replace button.
    if (store.exists(PresetPath(chosen, *name))) {
      auto confirm = std::make_unique<Confirm>(
          dialog::centred_over(over, CONFIRM_SIZE, bounds), "Replace " + quoted_name(*name) + "?", "Replace",
          [name = *name, chosen, write](EditorState& on) {
            // The confirmation has replaced the dialog and its message lines, so a failure is
            // reported through the flash.
            const Status written = write(on, name, chosen);
            on.presets().flash_preset(written ? "Saved " + quoted_name(name) : written.error());
            return Reply::close();
          },
          shared_font());
      return Reply::replace(std::move(confirm));
    }
    // Here the dialog is still open, so the error goes back to save, which shows it as the
    // message.
    if (const Status written = write(s, *name, chosen); !written) {
      return error(written.error());
    }
    s.presets().flash_preset("Saved " + quoted_name(*name));
    return Reply::close();
  };
  const std::string name = session.name.value_or(std::string(NEW_NAME));
  return std::make_unique<SaveAs>(dialog::centred_over(over, DIALOG_SIZE, bounds), name, std::move(initial),
                                  std::move(folders), bounds, std::move(action), shared_font());
}

}  // namespace ondrel
