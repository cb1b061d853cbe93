/*
 * Drives the preset browser panel: a search field, a column of places, a column of presets and a
 * row of footer buttons over one shared record of store and factory presets. `refresh` reads the
 * store into flat lists, and `rebuild_places` and `rebuild_presets` then make new list widgets
 * from them, so a change of place, query or store runs through those steps in that order. A list's
 * callback leaves the chosen row in a shared cell, and the input code takes it from there to
 * `choose_place` or `load` once the list has returned. `update` compares the session with the
 * copies last seen and rebuilds when they differ or the shared record is marked dirty.
 */
#include "ondrel/browser.hpp"

#include <algorithm>
#include <cmath>

#include "ondrel/base/invariant.hpp"
#include "ondrel/base/overloaded.hpp"
#include "ondrel/base/round.hpp"
#include "ondrel/base/text.hpp"
#include "ondrel/browser_actions.hpp"
#include "ondrel/dialog.hpp"

namespace ondrel {

namespace {

constexpr float ROW = 18.0f;
constexpr float MIN_COLUMN = 100.0f;
constexpr float MAX_COLUMN = 170.0f;
// The places column takes this share of the panel's width within the two limits above: a width of
// 400 gives 144, widths under about 278 give 100 and widths over about 472 give 170.
constexpr float COLUMN_SHARE = 0.36f;
// Distance from the press that must be exceeded before a drag starts: a move by (3, 2) is 3.6 and
// still a click, one by (3, 3) is 4.2 and drags.
constexpr float DRAG_THRESHOLD = 4.0f;
constexpr float FOOTER_PADDING = 16.0f;

PresetSession& session(EditorState& state) { return state.presets(); }

// The scroll that centres row `i` of `n` in a list of view height `view`, as far as possible.
float centred_scroll(std::size_t i, std::size_t n, float view) {
  // The largest useful scroll, 0 when the rows fit. With 20 rows and a view of 180 it is 180: row
  // 10 scrolls to 180 - 81 = 99, row 0 is held at 0 and row 19 at 180.
  const float most = std::max(0.0f, ROW * static_cast<float>(n) - view);
  return std::clamp(ROW * static_cast<float>(i) - (view - ROW) / 2, 0.0f, most);
}

// Cuts `r` vertically to `area`, leaving x and width alone. A row at y 90 against an area starting
// at 100 keeps its last 8 units; a row wholly outside gets height 0, not a negative one.
Rect clipped(const Rect& r, const Rect& area) {
  const float top = std::max(r.y, area.y);
  const float bottom = std::min(r.y + r.height, area.y + area.height);
  return Rect{r.x, top, r.width, std::max(bottom - top, 0.0f)};
}

}  // namespace

// Callers keep the borrow short: `say` and `refresh` borrow the record themselves, so calling
// either with a borrow still held fails this check.
Shared<BrowserShared>::Borrow borrow_browser(const SharedBrowser& shared) {
  auto borrowed = shared.try_borrow();
  ensure(static_cast<bool>(borrowed), "the preset browser's shared state is borrowed twice");
  return borrowed;
}

// Takes the tree by value so that preset names can be moved out of it; the folder name is copied
// because each preset in the folder needs it. Factory entries come first, so a search by name from
// the front finds a factory preset before a user preset of the same name.
std::vector<Entry> BrowserShared::all_of(std::vector<Folder> tree) const {
  std::vector<Entry> out;
  for (const FactoryPreset& p : factory_presets) {
    out.push_back({std::string(p.name), FactoryPlace{std::string(p.category)}});
  }
  for (Folder& folder : tree) {
    for (std::string& name : folder.presets) {
      out.push_back({std::move(name), UserPlace{folder.name}});
    }
  }
  return out;
}

std::vector<PlaceRow> BrowserShared::place_rows_of(const std::vector<Folder>& tree) const {
  std::vector<PlaceRow> rows;
  if (!factory_presets.empty()) {
    rows.emplace_back(place_row::Heading{"FACTORY"});
    // Categories are listed once, in order of first appearance: presets in Bass, Lead, Bass give
    // the rows Bass, Lead.
    std::vector<std::string_view> seen;
    for (const FactoryPreset& p : factory_presets) {
      if (std::find(seen.begin(), seen.end(), p.category) == seen.end()) {
        seen.push_back(p.category);
        rows.emplace_back(place_row::Place{FactoryPlace{std::string(p.category)}});
      }
    }
  }
  rows.emplace_back(place_row::Heading{"USER"});
  for (const Folder& folder : tree) {
    rows.emplace_back(place_row::Place{UserPlace{folder.name}});
  }
  rows.emplace_back(place_row::NewFolder{});
  return rows;
}

// The view returned points into `place`, or at the root's constant label, so it must not outlive
// the place it was asked for.
std::string_view place_name(const PresetPlace& place) {
  if (const auto* factory = std::get_if<FactoryPlace>(&place)) {
    return factory->category;
  }
  const auto& folder = std::get<UserPlace>(place).folder;
  return folder ? std::string_view(*folder) : ROOT_FOLDER_LABEL;
}

std::string place_label(const PlaceRow& row) {
  return std::visit(Overloaded{
                        [](const place_row::Heading& h) { return h.text; },
                        [](const place_row::Place& p) { return "   " + std::string(place_name(p.place)); },
                        [](const place_row::NewFolder&) { return std::string("   + New Folder"); },
                    },
                    row);
}

// A search lists presets from different places, so each label then says where its preset lives:
// "Lead" in the root becomes "Lead  ·  User · Uncategorised".
std::string entry_label(const Entry& entry, std::string_view query) {
  if (query.empty()) {
    return entry.name;
  }
  const std::string_view kind = std::holds_alternative<FactoryPlace>(entry.place) ? "Factory" : "User";
  return entry.name + "  \u00b7  " + std::string(kind) + " \u00b7 " + std::string(place_name(entry.place));
}

// `places` and `presets` are computed from `column`, so it has to be declared before them. For a
// panel 400 by 300 at the origin the column is 144: places span x 4 to 148, presets 152 to 396,
// both y 27 to 271, which leaves 29 units below for the footer. `close_area` extends 4 units
// beyond `close_box` on each side, giving a larger target.
BrowserGeometry::BrowserGeometry(const Rect& r)
    : rect(r),
      column(std::clamp(COLUMN_SHARE * r.width, MIN_COLUMN, MAX_COLUMN)),
      search{r.x + 5, r.y + 5, r.width - 36, 18},
      close_box{r.x + r.width - 23, r.y + 5, 18, 18},
      close_area{r.x + r.width - 27, r.y + 1, 26, 26},
      places{r.x + 4, r.y + 27, column, r.height - 56},
      presets{r.x + column + 8, r.y + 27, r.width - column - 12, r.height - 56} {}

// Null when the session has no store, which the view takes as a declined request. The panel gets a
// copy of the store handle, and copies share one store.
std::unique_ptr<PresetBrowser> browser_for(EditorState& state) {
  PresetSession& s = session(state);
  if (!s.store) {
    return nullptr;
  }
  return std::make_unique<PresetBrowser>(dialog::faceplate_panel_rect(state.layout().size), *s.store,
                                         s.factory_presets, state);
}

// The order of steps matters: the shared record is filled before `refresh` reads the store through
// it, the starting place is looked up in the entries `refresh` made, and the session's name and
// place are noted before `rebuild_presets` uses them to select a row.
PresetBrowser::PresetBrowser(const Rect& rect, SharedStore store, std::vector<FactoryPreset> factory_presets,
                             EditorState& state)
    : geometry_(rect),
      bounds_(state.layout().size),
      font_(shared_font()),
      shared_(SharedBrowser::make()),
      selected_place_(UserPlace{}),
      place_chosen_(Shared<std::optional<std::size_t>>::make()),
      preset_chosen_(Shared<std::optional<std::size_t>>::make()) {
  PresetSession& s = session(state);
  {
    // This block ends the borrow before `refresh` takes its own.
    auto shared = borrow_browser(shared_);
    shared->store = std::move(store);
    shared->factory_presets = std::move(factory_presets);
  }
  refresh();
  // The starting place is the session's own, else that of the first entry bearing the session's
  // name, else the first factory preset's category, else the root set in the initialiser list.
  if (s.place) {
    selected_place_ = *s.place;
  } else if (const auto named = std::find_if(all_.begin(), all_.end(),
                                             [&](const Entry& e) { return s.name && e.name == *s.name; });
             named != all_.end()) {
    selected_place_ = named->place;
  } else if (auto shared = borrow_browser(shared_); !shared->factory_presets.empty()) {
    selected_place_ = FactoryPlace{std::string(shared->factory_presets.front().category)};
  }
  // Enter in the field needs no action: `on_key` compares the field's text with `query_` after
  // each key and filters at once.
  search_ = std::make_unique<TextField>(
      geometry_.search, std::string{}, [](std::string, EditorState&) { return Reply::nothing(); }, font_);
  seen_name_ = s.name;
  seen_place_ = s.place;
  seen_flash_ = s.flash;
  preset_io_ = s.preset_io;
  if (preset_io_) {
    // `footer_action` is handed an index into this list, and the optional labels shift the ones
    // after them: "Random" is 0 without preset import and export, 2 with them and 3 when sharing
    // is possible too.
    footer_labels_ = {"Export", "Import"};
    if (preset_io_->can_share()) {
      footer_labels_.emplace_back("Share");
    }
  }
  for (const char* label : {"Random", "Init", "Save", "Save As\u2026"}) {
    footer_labels_.emplace_back(label);
  }
  for (const std::string& label : footer_labels_) {
    footer_widths_.push_back(dialog::borrow_text(font_)->width(*font_.face, label, dialog::TEXT_SIZE, 1.0f) +
                             FOOTER_PADDING);
  }
  rebuild_places();
  rebuild_presets();
}

// Borrows the shared record, so code that already holds it, such as `update`, calls the record's
// own `say` instead. No text clears the message.
void PresetBrowser::say(std::optional<std::string> text) { borrow_browser(shared_)->say(std::move(text)); }

// Renews the data only. The list widgets and `entries_` keep their old rows until the rebuild
// functions run, so a row number taken from a widget must be used before the data under it is
// replaced.
void PresetBrowser::refresh() {
  auto shared = borrow_browser(shared_);
  std::vector<Folder> tree = shared->store.tree();
  // Has to come before `all_of`, which moves the names out of the tree.
  place_rows_ = shared->place_rows_of(tree);
  all_ = shared->all_of(std::move(tree));
  // `all_lower_[i]` is the lower-cased name of `all_[i]`; the search relies on the two having the
  // same length and order.
  all_lower_.clear();
  all_lower_.reserve(all_.size());
  for (const Entry& e : all_) {
    all_lower_.push_back(lower_case(e.name));
  }
}

// Makes one label per element of `place_rows_`, headings included, so a row number from the list
// indexes `place_rows_` directly.
void PresetBrowser::rebuild_places() {
  std::vector<std::string> labels;
  std::vector<std::uint8_t> marks;
  std::optional<std::size_t> selected;
  for (std::size_t i = 0; i < place_rows_.size(); ++i) {
    labels.push_back(place_label(place_rows_[i]));
    const bool heading = std::holds_alternative<place_row::Heading>(place_rows_[i]);
    marks.push_back(heading ? 1 : 0);
    const auto* place = std::get_if<place_row::Place>(&place_rows_[i]);
    if (!selected && place != nullptr && place->place == selected_place_) {
      selected = i;
    }
  }
  places_ = std::make_unique<List>(
      geometry_.places, std::move(labels),
      [cell = place_chosen_](std::size_t row, EditorState&) {
        *cell.try_borrow() = row;
        return Reply::redraw();
      },
      font_);
  places_->set_marks(std::move(marks));
  // The new widget knows nothing of the old one's selection or scroll, so the selected place is
  // marked and brought into view again.
  if (selected) {
    places_->select(*selected);
    places_->set_scroll(centred_scroll(*selected, place_rows_.size(), geometry_.places.height - 6));
  }
}

// Without a query the rows are the presets of the selected place; with one, the place is ignored
// and names from everywhere are matched. Row numbers in the preset list, the drag and the hover
// state index `entries_` as filled here.
void PresetBrowser::rebuild_presets() {
  // Trimmed and lower-cased like the names it is compared with, so " PAD " finds "Deep Pad".
  const std::string q = lower_case(trim_unicode_space(query_));
  entries_.clear();
  for (std::size_t i = 0; i < all_.size(); ++i) {
    const bool listed = q.empty() ? all_[i].place == selected_place_ : all_lower_[i].find(q) != std::string::npos;
    if (listed) {
      entries_.push_back(all_[i]);
    }
  }
  std::vector<std::string> labels;
  labels.reserve(entries_.size());
  for (const Entry& e : entries_) {
    labels.push_back(entry_label(e, query_));
  }
  presets_ = std::make_unique<List>(
      geometry_.presets, std::move(labels),
      [cell = preset_chosen_](std::size_t row, EditorState&) {
        *cell.try_borrow() = row;
        return Reply::redraw();
      },
      font_);
  // Selects the session's preset if it is listed. Names can repeat across places, so the place
  // must match too when it is known; otherwise the first entry of that name is taken.
  if (seen_name_) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].name == *seen_name_ && (!seen_place_ || entries_[i].place == *seen_place_)) {
        presets_->select(i);
        presets_->set_scroll(centred_scroll(i, entries_.size(), geometry_.presets.height - 6));
        break;
      }
    }
  }
}

// Field and `query_` are emptied together, since `on_key` treats a difference between them as
// typing. The preset list still shows the old result until the caller runs `rebuild_presets`.
void PresetBrowser::clear_search() {
  search_ = std::make_unique<TextField>(
      geometry_.search, std::string{}, [](std::string, EditorState&) { return Reply::nothing(); }, font_);
  query_.clear();
}

std::optional<std::size_t> PresetBrowser::selected_preset_row() const { return presets_->selected(); }

// Returns early, without reading the store, when neither the session nor the shared record has
// changed.
PanelUpdate PresetBrowser::update(EditorState& state, float) {
  PresetSession& s = session(state);
  bool changed = false;
  if (s.name != seen_name_ || s.place != seen_place_ || s.flash != seen_flash_) {
    if (s.flash != seen_flash_) {
      // A flash shows in the message line and goes with it; a message said since then stays.
      auto shared = borrow_browser(shared_);
      if (s.flash) {
        shared->say(s.flash);
      } else if (shared->message == seen_flash_) {
        // If the message still equals the flash seen last, it came from that flash and goes with
        // it. This needs the old `seen_flash_`, so the copies are renewed after this step.
        shared->say(std::nullopt);
      }
    }
    seen_name_ = s.name;
    seen_place_ = s.place;
    seen_flash_ = s.flash;
    changed = true;
  }
  std::optional<PresetPlace> pending;
  {
    auto shared = borrow_browser(shared_);
    // The exchange stands on the left of `||` so that it runs, and the flag is cleared, even when
    // `changed` is already true. The other way round, a leftover flag would cause a second rebuild
    // on the next call.
    changed = std::exchange(shared->dirty, false) || changed;
    if (!changed) {
      return PanelUpdate::nothing();
    }
    // A place asked for through the shared record is taken once and becomes the selection. The
    // borrow ends with this block because `refresh` borrows again.
    pending = std::exchange(shared->pending_place, std::nullopt);
  }
  if (pending) {
    selected_place_ = std::move(*pending);
  }
  refresh();
  // The selected folder may have been renamed or deleted since, also by another program; the
  // selection then falls back to the root.
  const bool present = std::any_of(place_rows_.begin(), place_rows_.end(), [&](const PlaceRow& row) {
    const auto* place = std::get_if<place_row::Place>(&row);
    return place != nullptr && place->place == selected_place_;
  });
  if (!present) {
    selected_place_ = UserPlace{};
  }
  rebuild_places();
  rebuild_presets();
  return PanelUpdate::all();
}

// Finds the preset's text, parses it and hands it to the session. Each failing step leaves a
// message and returns before the session's place is touched.
Reply PresetBrowser::load(std::size_t row, EditorState& state) {
  if (row >= entries_.size()) {
    return Reply::nothing();
  }
  const Entry entry = entries_[row];
  std::optional<std::string> text;
  if (const auto* factory = std::get_if<FactoryPlace>(&entry.place)) {
    for (const FactoryPreset& p : borrow_browser(shared_)->factory_presets) {
      if (p.category == factory->category && p.name == entry.name) {
        text = std::string(p.text);
        break;
      }
    }
  } else {
    // Copying the handle lets the borrow end before the store is read; the copy still reaches the
    // same store.
    SharedStore store = borrow_browser(shared_)->store;
    text = store.read(PresetPath(std::get<UserPlace>(entry.place).folder, entry.name));
  }
  if (!text) {
    say(quoted_name(entry.name) + " has gone");
    return Reply::redraw();
  }
  Result<Preset> preset = Preset::parse(*text);
  if (!preset) {
    say(quoted_name(entry.name) + ": " + preset.error());
    return Reply::redraw();
  }
  // The name in the listing wins over whatever name the text carries.
  preset->name = entry.name;
  PresetSession& s = session(state);
  if (const Status loaded = s.load_preset(*preset); !loaded) {
    say(loaded.error());
    return Reply::redraw();
  }
  // Set only after the load succeeded. `seen_place_` is left as it was, so the next `update`
  // notices a new place and rebuilds the lists around it.
  s.place = entry.place;
  say(std::nullopt);
  return Reply::redraw();
}

Reply PresetBrowser::choose_place(std::size_t row) {
  if (row >= place_rows_.size()) {
    return Reply::redraw();
  }
  // A copy, because `refresh` below replaces `place_rows_`.
  const PlaceRow chosen = place_rows_[row];
  if (std::holds_alternative<place_row::Heading>(chosen)) {
    // A heading is not a place, so the list is rebuilt with the selection back on
    // `selected_place_`.
    refresh();
    rebuild_places();
    return Reply::redraw();
  }
  if (std::holds_alternative<place_row::NewFolder>(chosen)) {
    SharedStore store = borrow_browser(shared_)->store;
    Result<std::string> created = store.create_folder();
    if (!created) {
      say(created.error());
      refresh();
      rebuild_places();
      return Reply::redraw();
    }
    say(std::nullopt);
    // Selecting the new folder and clearing the search before the rebuild makes both lists show
    // it; a remaining query would override the place.
    selected_place_ = UserPlace{*created};
    clear_search();
    refresh();
    rebuild_places();
    rebuild_presets();
    // The new folder is sorted in among the others, so its row is usually not the one clicked. The
    // rename field goes over the row the rebuilt list selected, or over the clicked row if the
    // folder is not listed.
    const std::size_t at = places_->selected().value_or(row);
    const Rect r = place_row_rect(at);
    return Reply::push(folder_rename(shared_, *created, Rect{r.x, r.y, geometry_.column - 2, ROW}, true));
  }
  selected_place_ = std::get<place_row::Place>(chosen).place;
  clear_search();
  refresh();
  rebuild_places();
  rebuild_presets();
  return Reply::redraw();
}

// Presses and wheel turns go to the list under the pointer. Other events go to both, so a list
// also hears of moves and releases outside its own area.
Reply PresetBrowser::forward(const RawEvent& event, EditorState& state) {
  Reply reply;
  const auto to_places = [&] { reply = std::move(reply).combine(places_->input(event, state)); };
  const auto to_presets = [&] { reply = std::move(reply).combine(presets_->input(event, state)); };
  const auto by_position = [&](Point p) {
    if (geometry_.places.contains(p.x, p.y)) {
      to_places();
    } else if (geometry_.presets.contains(p.x, p.y)) {
      to_presets();
    }
  };
  std::visit(Overloaded{
                 [&](const raw::Press& e) { by_position(e.position); },
                 [&](const raw::Wheel& e) { by_position(e.position); },
                 [&](const auto&) {
                   to_places();
                   to_presets();
                 },
             },
             event.kind);
  // Both lists have returned by now, so `choose_place` may replace them. The exchange empties the
  // cell, which keeps a row from being acted on twice, and the answer of the chosen action stands
  // in for the lists' reply.
  if (const std::optional<std::size_t> row = std::exchange(*place_chosen_.try_borrow(), std::nullopt)) {
    return choose_place(*row);
  }
  if (const std::optional<std::size_t> row = std::exchange(*preset_chosen_.try_borrow(), std::nullopt)) {
    return load(*row, state);
  }
  return reply;
}

Reply PresetBrowser::input(const RawEvent& event, EditorState& state) {
  return std::visit(Overloaded{
                        [&](const raw::Press& e) { return on_press(e, event, state); },
                        [&](const raw::Release&) -> Reply {
                          // The candidate is dropped on each release, so later moves with no
                          // button held can't start a drag.
                          drag_candidate_.reset();
                          if (drag_) {
                            return drop(state);
                          }
                          (void)search_->input(event, state);
                          return forward(event, state);
                        },
                        [&](const raw::Move& e) { return on_move(e.position, event, state); },
                        [&](const raw::Wheel&) { return forward(event, state); },
                        [&](const raw::Key& e) { return on_key(e, event, state); },
                        [](const auto&) { return Reply::nothing(); },
                    },
                    event.kind);
}

// The tests run from the most specific target to the least: close, search and footer, then the
// menus, and last the rows. The menu buttons lie inside rows, so they are tested before a drag
// candidate is noted.
Reply PresetBrowser::on_press(const raw::Press& press, const RawEvent& event, EditorState& state) {
  const Point p = press.position;
  const Rect& r = geometry_.rect;
  if (geometry_.close_area.contains(p.x, p.y)) {
    return Reply::close();
  }
  // The same area as `geometry_.search`, right and bottom edges excluded: in a panel 400 wide at x
  // 0 it covers 5 up to, but not including, 369.
  if (r.x + 5 <= p.x && p.x < r.x + r.width - 31 && r.y + 5 <= p.y && p.y < r.y + 23) {
    return search_->input(event, state);
  }
  for (std::size_t i = 0; i < footer_labels_.size(); ++i) {
    if (footer_button(i).contains(p.x, p.y)) {
      return footer_action(i, state);
    }
  }
  if (press.button.kind == MouseButton::Kind::Right) {
    return row_menu(p);
  }
  if (const auto row = place_row_at(p);
      row && named_folder(*row) && dots_button(place_row_rect(*row)).contains(p.x, p.y)) {
    return menu_of_place(*row, p);
  }
  const std::optional<std::size_t> preset = preset_row_at(p);
  if (preset && user_path(*preset) && dots_button(preset_row_rect(*preset)).contains(p.x, p.y)) {
    return menu_of_preset(*preset, p);
  }
  drag_candidate_.reset();
  if (preset && user_path(*preset)) {
    // Only remembers row and press point. The press is forwarded as well, so it still works as a
    // click if the pointer stays within the threshold.
    drag_candidate_ = Drag{*preset, p};
  }
  return forward(event, state);
}

Reply PresetBrowser::on_move(Point p, const RawEvent& event, EditorState& state) {
  if (drag_candidate_) {
    const float dx = p.x - drag_candidate_->pointer.x;
    const float dy = p.y - drag_candidate_->pointer.y;
    // Once begun, a drag goes on even when the pointer comes back near the press point.
    if (drag_ || std::sqrt(dx * dx + dy * dy) > DRAG_THRESHOLD) {
      std::vector<Rect> rects;
      if (drag_) {
        // The old drag's rects must be collected before `drag_` is replaced; the new ones are
        // added after it, so both the area left and the area entered are repainted.
        rects = drag_rects();
      } else {
        // The first step of a drag has no earlier drag rects, so the hovered rows are repainted
        // instead.
        if (hovered_place_) {
          rects.push_back(clipped(place_row_rect(*hovered_place_), places_rows_area()));
        }
        if (hovered_preset_) {
          rects.push_back(clipped(preset_row_rect(*hovered_preset_), presets_rows_area()));
        }
      }
      drag_ = Drag{drag_candidate_->row, p};
      for (const Rect& rect : drag_rects()) {
        rects.push_back(rect);
      }
      return rects.empty() ? Reply::nothing() : Reply::damage(std::move(rects));
    }
  }
  std::vector<Rect> damage;
  const bool close = geometry_.close_area.contains(p.x, p.y);
  if (close != close_hovered_) {
    close_hovered_ = close;
    damage.push_back(geometry_.close_area);
  }
  // Updates one hover state and damages the row left and the row entered, cut to `area` so that a
  // half-scrolled row doesn't repaint what lies beyond its list. An unchanged hover costs nothing.
  const auto follow = [&](std::optional<std::size_t>& hovered, std::optional<std::size_t> now, auto row_rect,
                          const Rect& area) {
    if (hovered == now) {
      return;
    }
    if (hovered) {
      damage.push_back(clipped(row_rect(*hovered), area));
    }
    if (now) {
      damage.push_back(clipped(row_rect(*now), area));
    }
    hovered = now;
  };
  follow(
      hovered_place_, place_row_at(p), [this](std::size_t i) { return place_row_rect(i); }, places_rows_area());
  follow(
      hovered_preset_, preset_row_at(p), [this](std::size_t i) { return preset_row_rect(i); },
      presets_rows_area());
  std::optional<std::size_t> button;
  for (std::size_t i = 0; i < footer_labels_.size(); ++i) {
    if (footer_button(i).contains(p.x, p.y)) {
      button = i;
      break;
    }
  }
  follow(
      hovered_button_, button, [this](std::size_t i) { return footer_button(i); }, geometry_.rect);
  Reply reply = damage.empty() ? Reply::nothing() : Reply::damage(std::move(damage));
  reply = std::move(reply).combine(search_->input(event, state));
  return std::move(reply).combine(forward(event, state));
}

Reply PresetBrowser::on_key(const raw::Key& key, const RawEvent& event, EditorState& state) {
  if (!key.down) {
    return Reply::nothing();
  }
  using Code = Key::Code;
  const Code code = key.key.code;
  // These keys drive the preset list while the search field keeps the rest, so a user can type a
  // query, step through the results and load one without the pointer.
  if (code == Code::Enter || code == Code::ArrowUp || code == Code::ArrowDown || code == Code::PageUp ||
      code == Code::PageDown) {
    Reply reply = presets_->input(event, state);
    if (const std::optional<std::size_t> row = std::exchange(*preset_chosen_.try_borrow(), std::nullopt)) {
      return load(*row, state);
    }
    return reply;
  }
  Reply reply = search_->input(event, state);
  // Rebuilds only when the text differs, so moving the caret keeps the list's selection and
  // scroll. The filter works on the entries of the last `refresh`; the store is not read for each
  // key.
  if (search_->text() != query_) {
    query_ = search_->text();
    rebuild_presets();
    return Reply::redraw();
  }
  return reply;
}

Reply PresetBrowser::drop(EditorState& state) {
  // Worked out before `drag_` is cleared, since that is where the pointer's last position is kept.
  const std::optional<std::size_t> target = drop_target();
  const Drag dragged = *drag_;
  drag_.reset();
  if (!target) {
    return Reply::redraw();
  }
  const std::optional<PresetPath> path = user_path(dragged.row);
  if (!path) {
    return Reply::redraw();
  }
  // Relies on `drop_target` answering with the row of a user place: `std::get` throws for a
  // heading, the new-folder row or a factory category.
  const std::optional<std::string> folder =
      std::get<UserPlace>(std::get<place_row::Place>(place_rows_[*target]).place).folder;
  SharedStore store = borrow_browser(shared_)->store;
  if (const Status moved = store.move_to(*path, folder); !moved) {
    say(moved.error());
  } else {
    PresetSession& s = session(state);
    // When the moved preset is the loaded one, the session's place follows it, so it stays
    // selected in its new folder. The check uses `entries_`, so it comes before the rebuild below.
    if (s.place == entries_[dragged.row].place && s.name == entries_[dragged.row].name) {
      s.place = UserPlace{folder};
    }
    selected_place_ = UserPlace{folder};
    say(std::nullopt);
  }
  // Runs after a failed move too, so the lists show what the store really holds.
  refresh();
  rebuild_places();
  rebuild_presets();
  return Reply::redraw();
}

}  // namespace ondrel
