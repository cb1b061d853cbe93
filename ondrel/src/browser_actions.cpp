/*
 * Builds the small panels that act on user presets and folders (rename fields, delete
 * confirmations, pop-up menus) and answers the browser's footer buttons and row menus. A row menu
 * is pushed, and picking an item replaces it with the next panel. The edit itself runs in that
 * panel's callback, which takes a store handle from the shared browser, performs the operation,
 * then borrows the browser to leave a message and mark it dirty. Where the edit touches the preset
 * the session has loaded, the callback also updates the session's place or name so the two keep
 * agreeing.
 */
#include "ondrel/browser_actions.hpp"

#include <algorithm>
#include <cmath>

#include "ondrel/base/text.hpp"
#include "ondrel/confirm.hpp"
#include "ondrel/dialog.hpp"
#include "ondrel/library.hpp"
#include "ondrel/save_as.hpp"
#include "ondrel/text_field.hpp"

namespace ondrel {

namespace {

constexpr float ROW = 18.0f;
constexpr float MENU_WIDTH = 150.0f;
constexpr float MENU_PADDING = 6.0f;
constexpr Size CONFIRM_SIZE{260, 74};
constexpr std::string_view LIBRARY_FILE_NAME = "User presets.presetbank";

PresetSession& session(EditorState& state) { return state.presets(); }

// Counts an empty menu as one row, so the panel keeps a visible height: 0 or 1 rows give 24, 2
// give 42 and 3 give 60.
float menu_height(std::size_t rows) {
  return static_cast<float>(std::max<std::size_t>(rows, 1)) * ROW + MENU_PADDING;
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

// A menu whose item i answers with replies[i](state).
std::unique_ptr<Panel> menu(std::vector<std::string> items, const Rect& rect,
                            std::vector<std::function<Reply(EditorState&)>> replies) {
  // Items and replies are matched by index, so both vectors must be in the same order. A row past
  // the end of the replies just closes the menu.
  return std::make_unique<List>(
      rect, std::move(items),
      [replies = std::move(replies)](std::size_t row, EditorState& state) {
        return row < replies.size() ? replies[row](state) : Reply::close();
      },
      shared_font());
}

// The borrow is a temporary that ends with this statement, so a caller can work on the returned
// store and borrow the browser again afterwards.
SharedStore store_of(const SharedBrowser& shared) { return borrow_browser(shared)->store; }

}  // namespace

// Keeps the menu 2 units inside the right edge, 152 being MENU_WIDTH plus that margin, and puts a
// NaN x at that same limit. A menu that would pass the bottom opens upwards from the pointer
// instead. With bounds 400 by 300, height 42 and the pointer at (350, 280), x becomes 248, and
// since 322 exceeds 298, y becomes 238. In a very small window the lower limit of 2 wins.
Rect menu_rect(Point pointer, float height, Size bounds) {
  const float W = bounds.width;
  const float H = bounds.height;
  const float x = std::isnan(pointer.x) ? W - 152 : std::max(std::min(pointer.x, W - 152), 2.0f);
  const float y = H - 2 < pointer.y + height ? std::max(pointer.y - height, 2.0f) : pointer.y;
  return Rect{x, y, MENU_WIDTH, height};
}

// The field starts with the current name and runs the callback on the typed text. The caller works
// out beforehand whether this folder is the selected place, because that decides if the selection
// has to follow the new name.
std::unique_ptr<Panel> folder_rename(const SharedBrowser& shared, std::string folder, const Rect& rect,
                                     bool selected) {
  auto field = std::make_unique<TextField>(
      rect, folder,
      [shared, folder, selected](std::string typed, EditorState& state) {
        SharedStore store = store_of(shared);
        const Status renamed = store.rename_folder(folder, typed);
        auto browser = borrow_browser(shared);
        // Set before the result is checked, so a refused rename also marks the browser dirty and
        // its error message gets shown.
        browser->dirty = true;
        if (!renamed) {
          browser->say(renamed.error());
          // Answers with a redraw rather than a close, so the user can correct the name in the
          // same field.
          return Reply::redraw();
        }
        const std::string now = trimmed(typed);
        PresetSession& s = session(state);
        // The session refers to a folder by name. If the loaded preset lives in this one, its
        // place must change too, or it would point at a folder that no longer exists.
        if (s.place == PresetPlace{UserPlace{folder}}) {
          s.place = UserPlace{now};
        }
        browser->say(std::nullopt);
        if (selected) {
          // Left alone when another place is selected, so renaming an unselected folder doesn't
          // move the selection.
          browser->pending_place = UserPlace{now};
        }
        return Reply::close();
      },
      shared_font());
  field->set_title("Folder Name");
  return field;
}

// Takes both forms of the preset's location: the path addresses it in the store, while the place
// is compared with the session.
std::unique_ptr<Panel> preset_rename(const SharedBrowser& shared, PresetPath path, PresetPlace place,
                                     const Rect& rect) {
  auto field = std::make_unique<TextField>(
      rect, path.name,
      [shared, path, place](std::string typed, EditorState& state) {
        SharedStore store = store_of(shared);
        const Status renamed = store.rename(path, typed);
        auto browser = borrow_browser(shared);
        browser->dirty = true;
        if (!renamed) {
          browser->say(renamed.error());
          return Reply::redraw();
        }
        PresetSession& s = session(state);
        // Place and name must both match, since presets in different folders can share a name.
        if (s.place == place && s.name == path.name) {
          s.name = trimmed(typed);
        }
        browser->say(std::nullopt);
        return Reply::close();
      },
      shared_font());
  field->set_title("Preset Name");
  return field;
}

// The preset count is read when the dialog is built, so the title shows the number at that moment.
// One preset ends the title with "and its preset?", three with "and its 3 presets?", and an empty
// or unlisted folder with just "?".
std::unique_ptr<Panel> folder_delete(const SharedBrowser& shared, std::string folder, const Placement& placement) {
  std::size_t count = 0;
  for (const Folder& f : store_of(shared).tree()) {
    if (f.name == folder) {
      count = f.presets.size();
    }
  }
  std::string title = "Delete " + quoted_name(folder);
  if (count == 1) {
    title += " and its preset?";
  } else if (count > 1) {
    title += " and its " + std::to_string(count) + " presets?";
  } else {
    title += "?";
  }
  return std::make_unique<Confirm>(
      dialog::centred_over(placement.over, CONFIRM_SIZE, placement.bounds), title, "Delete",
      [shared, folder](EditorState& state) {
        SharedStore store = store_of(shared);
        const Status removed = store.remove_folder(folder);
        auto browser = borrow_browser(shared);
        if (removed) {
          PresetSession& s = session(state);
          if (s.place == PresetPlace{UserPlace{folder}}) {
            // Drops the place but keeps the session's name, so the loaded preset no longer refers
            // to the deleted folder.
            s.place.reset();
          }
          browser->say("Deleted " + quoted_name(folder));
        } else {
          browser->say(removed.error());
        }
        // Marked after success and failure alike, because both branches leave a new message to
        // show.
        browser->dirty = true;
        return Reply::close();
      },
      shared_font());
}

std::unique_ptr<Panel> preset_delete(const SharedBrowser& shared, PresetPath path, PresetPlace place,
                                     const Placement& placement) {
  const std::string title = "Delete " + quoted_name(path.name) + "?";
  return std::make_unique<Confirm>(
      dialog::centred_over(placement.over, CONFIRM_SIZE, placement.bounds), title, "Delete",
      [shared, path, place](EditorState& state) {
        SharedStore store = store_of(shared);
        const Status removed = store.remove(path);
        auto browser = borrow_browser(shared);
        if (removed) {
          PresetSession& s = session(state);
          if (s.place == place && s.name == path.name) {
            // Clearing the place is enough to detach the session from the deleted preset; its name
            // is left as it was.
            s.place.reset();
          }
          browser->say("Deleted " + quoted_name(path.name));
        } else {
          browser->say(removed.error());
        }
        browser->dirty = true;
        return Reply::close();
      },
      shared_font());
}

// Lists the store's folders except the one the preset is already in. A destination without a value
// is the root and is shown under ROOT_FOLDER_LABEL.
std::unique_ptr<Panel> move_menu(const SharedBrowser& shared, PresetPath path, PresetPlace place, Point at,
                                 Size bounds) {
  std::vector<std::optional<std::string>> destinations;
  for (const Folder& f : store_of(shared).tree()) {
    if (f.name != path.folder) {
      destinations.push_back(f.name);
    }
  }
  std::vector<std::string> labels;
  std::vector<std::function<Reply(EditorState&)>> replies;
  for (const std::optional<std::string>& d : destinations) {
    labels.push_back(d ? *d : std::string(ROOT_FOLDER_LABEL));
    // Each reply holds its own copy of the destination, since the local vector is gone by the time
    // an item is picked.
    replies.emplace_back([shared, path, place, d](EditorState& state) {
      SharedStore store = store_of(shared);
      const Status moved = store.move_to(path, d);
      auto browser = borrow_browser(shared);
      if (moved) {
        PresetSession& s = session(state);
        if (s.place == place && s.name == path.name) {
          s.place = UserPlace{d};
        }
        browser->say(std::nullopt);
        // The selection follows the moved preset whether or not it is the loaded one; the
        // session's place above changes only for the loaded one.
        browser->pending_place = UserPlace{d};
      } else {
        browser->say(moved.error());
      }
      browser->dirty = true;
      return Reply::close();
    });
  }
  // Must be worked out before the next line moves the labels away, as the height depends on how
  // many there are.
  const Rect rect = menu_rect(at, menu_height(labels.size()), bounds);
  return menu(std::move(labels), rect, std::move(replies));
}

std::unique_ptr<Panel> folder_menu(const SharedBrowser& shared, std::string folder, const Rect& row_rect,
                                   bool selected, Point at, const Placement& placement) {
  // Listed in the order of the labels below, Rename then Delete. The captures are copies because
  // the replies run after this function has returned.
  std::vector<std::function<Reply(EditorState&)>> replies{
      [shared, folder, row_rect, selected](EditorState&) {
        return Reply::replace(folder_rename(shared, folder, row_rect, selected));
      },
      [shared, folder, placement](EditorState&) {
        return Reply::replace(folder_delete(shared, folder, placement));
      },
  };
  return menu({"Rename", "Delete"}, menu_rect(at, menu_height(2), placement.bounds), std::move(replies));
}

std::unique_ptr<Panel> preset_menu(const SharedBrowser& shared, PresetPath path, PresetPlace place,
                                   const Rect& row_rect, Point at, const Placement& placement) {
  // Kept so that the move menu can open at this menu's corner rather than at the old pointer
  // position. move_menu places it afresh for its own height: from a corner at y 238 in a window
  // 300 high, ten folders need 186, so it opens upwards at 52.
  const Rect rect = menu_rect(at, menu_height(3), placement.bounds);
  std::vector<std::function<Reply(EditorState&)>> replies{
      [shared, path, place, row_rect](EditorState&) {
        return Reply::replace(preset_rename(shared, path, place, row_rect));
      },
      [shared, path, place, rect, placement](EditorState&) {
        return Reply::replace(move_menu(shared, path, place, {rect.x, rect.y}, placement.bounds));
      },
      [shared, path, place, placement](EditorState&) {
        return Reply::replace(preset_delete(shared, path, place, placement));
      },
  };
  return menu({"Rename", "Move to\u2026", "Delete"}, rect, std::move(replies));
}

// The io may be null, which both replies check before using it.
std::unique_ptr<Panel> export_menu(const SharedBrowser& shared, std::shared_ptr<PresetIo> io, const Rect& rect) {
  std::vector<std::function<Reply(EditorState&)>> replies{
      [io](EditorState& state) {
        const auto [name, text] = session(state).current_preset_text();
        if (io) {
          io->export_file(name + ".preset", text);
        }
        return Reply::close();
      },
      [shared, io](EditorState& state) {
        SharedStore store = store_of(shared);
        // export_library is called only with a store that is set; otherwise an empty export stands
        // in.
        const LibraryExport library = store.is_set() ? export_library(store, session(state).app) : LibraryExport{};
        if (library.count == 0 || !io) {
          auto browser = borrow_browser(shared);
          browser->say("No user presets to export");
          browser->dirty = true;
          return Reply::close();
        }
        io->export_file(LIBRARY_FILE_NAME, library.text);
        return Reply::close();
      },
  };
  return menu({"This preset\u2026", "All user presets\u2026"}, rect, std::move(replies));
}

// The browser's own actions: footer buttons and row menus.

Reply PresetBrowser::save_as(EditorState& state) {
  std::optional<std::string> folder;
  if (const auto* user = std::get_if<UserPlace>(&selected_place_)) {
    folder = user->folder;
  }
  std::unique_ptr<Panel> dialog = save_as_dialog(state, geometry_.rect, folder);
  return dialog ? Reply::push(std::move(dialog)) : Reply::nothing();
}

// Chooses the action by the label's text, so a label changed where the footer is built must be
// changed here too. A label that matches none of the tests falls through to sharing.
Reply PresetBrowser::footer_action(std::size_t button, EditorState& state) {
  const std::string& label = footer_labels_.at(button);
  PresetSession& s = session(state);
  if (label == "Save As\u2026") {
    return save_as(state);
  }
  if (label == "Random") {
    s.randomise_preset();
    say(std::nullopt);
    return Reply::redraw();
  }
  if (label == "Init") {
    const Status done = s.init_preset();
    say(done ? std::nullopt : std::optional<std::string>(done.error()));
    return Reply::redraw();
  }
  if (label == "Save") {
    const Result<SaveOutcome> saved = s.save_preset_in_place();
    if (!saved) {
      say(saved.error());
      return Reply::redraw();
    }
    // The session has no name to save under, so the button carries on as Save As.
    if (*saved == SaveOutcome::NeedsName) {
      return save_as(state);
    }
    s.flash_preset("Saved " + quoted_name(s.name.value_or(std::string{})));
    return Reply::redraw();
  }
  if (label == "Export") {
    return Reply::push(export_menu(shared_, preset_io_, export_menu_rect()));
  }
  if (label == "Import") {
    if (preset_io_) {
      // Nothing is waited for here; the reply is a plain redraw.
      preset_io_->import_file();
    }
    return Reply::redraw();
  }
  // "Share"
  const auto [name, text] = s.current_preset_text();
  const Status shared = preset_io_ ? preset_io_->share(text) : Status(error("sharing isn't available here"));
  say(shared ? std::string("Link copied") : shared.error());
  return Reply::redraw();
}

Reply PresetBrowser::menu_of_place(std::size_t row, Point pointer) {
  const std::optional<std::string> folder = named_folder(row);
  if (!folder) {
    return Reply::redraw();
  }
  const Rect r = place_row_rect(row);
  const bool selected = selected_place_ == PresetPlace{UserPlace{folder}};
  // The rectangle is where the rename field will sit: over the row, but sized from the column
  // width. It is passed through the menu so the field can open later without looking the row up
  // again.
  return Reply::push(folder_menu(shared_, *folder, Rect{r.x, r.y, geometry_.column - 2, ROW}, selected, pointer,
                                 Placement{geometry_.rect, bounds_}));
}

Reply PresetBrowser::menu_of_preset(std::size_t row, Point pointer) {
  // A result here also guarantees that the entry's place is a UserPlace, which the std::get below
  // relies on.
  const std::optional<PresetPath> path = user_path(row);
  if (!path) {
    return Reply::redraw();
  }
  const Rect& b = geometry_.rect;
  const Rect r = preset_row_rect(row);
  // Covers the preset's row and stops 5 short of the browser's right edge. With b.x 0, a width of
  // 400 and a column of 120, it runs from 129 to 395.
  const Rect field{b.x + geometry_.column + 9, r.y, b.width - geometry_.column - 14, ROW};
  // The store is addressed by the name as listed, which a valid path leaves unchanged.
  PresetPath listed(std::get<UserPlace>(entries_[row].place).folder, entries_[row].name);
  return Reply::push(preset_menu(shared_, std::move(listed), entries_[row].place, field, pointer,
                                 Placement{geometry_.rect, bounds_}));
}

// Tries the places list first, then the presets. The extra checks skip rows that can't be edited,
// which get a redraw and no menu.
Reply PresetBrowser::row_menu(Point pointer) {
  if (const auto row = place_row_at(pointer); row && named_folder(*row)) {
    return menu_of_place(*row, pointer);
  }
  if (const auto row = preset_row_at(pointer); row && user_path(*row)) {
    return menu_of_preset(*row, pointer);
  }
  return Reply::redraw();
}

}  // namespace ondrel
