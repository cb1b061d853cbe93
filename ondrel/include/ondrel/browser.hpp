#pragma once
// The preset browser: the panel in which the user finds, loads, saves and organises presets.
// Places (factory categories, the user root "Uncategorised", user folders and a row that
// creates a folder) on the left; the presets of the chosen place on the right, or, while a
// search is typed, the matching presets of every place; a search field and a close box along
// the top; footer buttons and a message line along the bottom. Row menus, inline rename
// fields, confirmations and the save-as dialog open on top of it (browser_actions.hpp) and
// report back through the browser's shared state, which the browser picks up at its next
// update.
//
// Main thread only. The store is never cached: every rebuild lists it afresh. The session, the
// store and the shared state are borrowed only for one operation at a time; borrowing the
// shared state twice is a programming error.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ondrel/base/shared.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/list.hpp"
#include "ondrel/panel.hpp"
#include "ondrel/presets.hpp"
#include "ondrel/text/text.hpp"
#include "ondrel/text_field.hpp"

namespace ondrel {

// One preset as the browser lists it.
struct Entry {
  std::string name;
  PresetPlace place;
  bool operator==(const Entry&) const = default;
};

// One row of the places list.
namespace place_row {
struct Heading {
  std::string text;  // "FACTORY" or "USER"
  bool operator==(const Heading&) const = default;
};
struct Place {
  PresetPlace place;
  bool operator==(const Place&) const = default;
};
struct NewFolder {
  bool operator==(const NewFolder&) const = default;
};
}  // namespace place_row
using PlaceRow = std::variant<place_row::Heading, place_row::Place, place_row::NewFolder>;

// What the browser shares with the menus, dialogs and fields it opens, so that they can report
// back: the message, a place to select, the store and the factory list, and whether anything
// changed.
struct BrowserShared {
  std::optional<std::string> message;
  std::optional<PresetPlace> pending_place;
  SharedStore store;
  std::vector<FactoryPreset> factory_presets;
  bool dirty = false;

  // Every factory preset in list order, then the store's root and folders in tree order.
  std::vector<Entry> all() { return all_of(store.tree()); }
  std::vector<Entry> all_of(std::vector<Folder> tree) const;
  // "FACTORY" and its categories (when there are factory presets), "USER", the root and the
  // folders, then the new-folder row.
  std::vector<PlaceRow> place_rows() { return place_rows_of(store.tree()); }
  std::vector<PlaceRow> place_rows_of(const std::vector<Folder>& tree) const;
  // Sets (or with none, clears) the message.
  void say(std::optional<std::string> text) { message = std::move(text); }
};
using SharedBrowser = Shared<BrowserShared>;

// Borrows the browser's shared state for one operation; stops when it is already borrowed.
Shared<BrowserShared>::Borrow borrow_browser(const SharedBrowser& shared);

// "Uncategorised" for the root, else the folder or category name.
std::string_view place_name(const PresetPlace& place);
// A heading as it is; a place or the new-folder row indented by three spaces.
std::string place_label(const PlaceRow& row);
// The name while the query is empty; with a query, the name followed by where it lives.
std::string entry_label(const Entry& entry, std::string_view query);

// The layout of a browser in `rect`, in faceplate units.
struct BrowserGeometry {
  explicit BrowserGeometry(const Rect& rect);

  Rect rect;
  float column = 0;  // width of the places list
  Rect search;
  Rect close_box;   // where the cross is drawn
  Rect close_area;  // where it is hit and hovered
  Rect places;
  Rect presets;
};

class PresetBrowser final : public Panel {
 public:
  // Opens on the session's place (or the place of a preset of the session's name, or the first
  // factory category, or the user root).
  PresetBrowser(const Rect& rect, SharedStore store, std::vector<FactoryPreset> factory_presets,
                EditorState& state);

  Rect rect() const override { return geometry_.rect; }
  void draw(PixmapMut pixmap, const Transform& transform) override;
  Cursor cursor(Point position) const override;
  Reply input(const RawEvent& event, EditorState& state) override;
  std::optional<Rect> opaque() const override;
  bool takes_text() const override { return true; }
  PanelUpdate update(EditorState& state, float scale) override;

  // What the browser shows, for the tools and tests that point at it.
  const BrowserGeometry& geometry() const noexcept { return geometry_; }
  std::span<const PlaceRow> place_rows() const noexcept { return place_rows_; }
  std::span<const Entry> entries() const noexcept { return entries_; }
  const PresetPlace& selected_place() const noexcept { return selected_place_; }
  const std::string& query() const noexcept { return query_; }
  const SharedBrowser& shared() const noexcept { return shared_; }
  std::optional<std::size_t> selected_preset_row() const;
  // Row i of either list as it is drawn now (scrolled), not clipped.
  Rect place_row_rect(std::size_t i) const;
  Rect preset_row_rect(std::size_t i) const;
  // The footer's labels and the rect of button i.
  std::span<const std::string> footer_labels() const noexcept { return footer_labels_; }
  Rect footer_button(std::size_t i) const;
  // The export menu's rect, over the "Export" button.
  Rect export_menu_rect() const;
  // The drag ghost and the drop target while a preset is dragged (none otherwise).
  std::optional<Rect> ghost_rect() const;
  std::optional<std::size_t> drop_target() const;

 private:
  struct Drag {
    std::size_t row;
    Point pointer;
  };

  // Lists the store afresh; every rebuild but a search keystroke's starts here.
  void refresh();
  void rebuild_places();
  void rebuild_presets();
  void clear_search();
  Reply forward(const RawEvent& event, EditorState& state);
  Reply choose_place(std::size_t row);
  Reply load(std::size_t row, EditorState& state);
  Reply footer_action(std::size_t button, EditorState& state);
  Reply save_as(EditorState& state);
  Reply row_menu(Point pointer);
  Reply menu_of_place(std::size_t row, Point pointer);
  Reply menu_of_preset(std::size_t row, Point pointer);
  Reply drop(EditorState& state);
  Reply on_move(Point pointer, const RawEvent& event, EditorState& state);
  Reply on_press(const raw::Press& press, const RawEvent& event, EditorState& state);
  Reply on_key(const raw::Key& key, const RawEvent& event, EditorState& state);

  std::optional<std::size_t> place_row_at(Point p) const;
  std::optional<std::size_t> preset_row_at(Point p) const;
  Rect places_rows_area() const;
  Rect presets_rows_area() const;
  Rect dots_button(const Rect& row) const;
  // The dragged or menu'd preset's path, when the entry is a user preset with a valid path.
  std::optional<PresetPath> user_path(std::size_t row) const;
  std::optional<std::string> named_folder(std::size_t place_row) const;
  std::vector<Rect> drag_rects() const;
  void say(std::optional<std::string> text);

  BrowserGeometry geometry_;
  Size bounds_;
  SharedFont font_;
  SharedBrowser shared_;
  std::shared_ptr<PresetIo> preset_io_;
  std::vector<std::string> footer_labels_;
  std::vector<float> footer_widths_;  // natural widths: the label at scale 1, plus padding
  std::unique_ptr<List> places_;
  std::unique_ptr<List> presets_;
  std::unique_ptr<TextField> search_;
  std::string query_;
  std::vector<PlaceRow> place_rows_;
  // Every preset as the store was last listed; a search keystroke filters it without reading
  // the disk again, so typing stays quick over thousands of presets.
  std::vector<Entry> all_;
  std::vector<std::string> all_lower_;  // their names lower-cased, for the search
  std::vector<Entry> entries_;
  PresetPlace selected_place_;
  Shared<std::optional<std::size_t>> place_chosen_;
  Shared<std::optional<std::size_t>> preset_chosen_;
  // The session's (name, place, flash) as last seen.
  std::optional<std::string> seen_name_;
  std::optional<PresetPlace> seen_place_;
  std::optional<std::string> seen_flash_;
  std::optional<std::size_t> hovered_place_;
  std::optional<std::size_t> hovered_preset_;
  std::optional<std::size_t> hovered_button_;
  std::optional<Drag> drag_candidate_;
  std::optional<Drag> drag_;
  bool close_hovered_ = false;
};

// The preset browser over the session's store and factory list, in the faceplate's large panel
// rect (dialog::faceplate_panel_rect); none without a store.
std::unique_ptr<PresetBrowser> browser_for(EditorState& state);

}  // namespace ondrel
