#pragma once
// The text field: a one-line text editor with a caret, a selection, clipboard paste and, where
// the platform has one, a native text prompt. Typed characters arrive as key events. It stands
// alone on the panel stack or inside a larger panel that forwards its events (the save-as
// dialog's name, the preset browser's search and rename fields).
//
// Positions count characters (code points), not bytes. The field holds at most
// TextField::MAX_CHARS characters: typing beyond that is refused and pastes are cut; only the
// initial text may be longer. Main thread only.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ondrel/panel.hpp"
#include "ondrel/text/text.hpp"
#include "ondrel/text_prompt.hpp"

namespace ondrel {

class TextField final : public Panel {
 public:
  // Called with the text on Enter and with a prompt's answer.
  using Action = std::function<Reply(std::string text, EditorState& state)>;

  static constexpr std::size_t MAX_CHARS = 64;

  // The whole initial text is selected (caret at its end, anchor at 0); the prompt title is
  // "Name".
  TextField(Rect rect, std::string_view text, Action action, SharedFont font);

  Rect rect() const override { return rect_; }
  void draw(PixmapMut pixmap, const Transform& transform) override;
  Cursor cursor(Point) const override { return Cursor::Text; }
  Reply input(const RawEvent& event, EditorState& state) override;
  bool takes_text() const override { return !prompt_mode_; }
  Reply poll(EditorState& state, double now_ms) override;

  // Hands editing to the platform prompt: false when the state has none. Otherwise the field
  // enters prompt mode and, unless a prompt is already pending, opens one with the title and
  // the current text.
  bool ask(EditorState& state);
  bool in_prompt_mode() const noexcept { return prompt_mode_; }
  bool prompt_pending() const noexcept { return pending_.has_value(); }
  // Takes the pending prompt's answer: none while waiting (or with no prompt); otherwise the
  // prompt is dropped and the answer returned (no text: cancelled).
  std::optional<std::optional<std::string>> take_answer();

  // The first MAX_CHARS characters of `text`; caret at the end, anchor 0, scroll 0.
  void set_text(std::string_view text);
  // Replaces the selection by `ch`; control characters are ignored and a full field without a
  // selection is left unchanged.
  void insert(char32_t ch);
  // Replaces the selection by `text` trimmed of outer white space, control characters as
  // spaces, cut at MAX_CHARS.
  void paste(std::string_view text);
  // Removes a non-empty selection; false when there was none.
  bool delete_selection();
  // The width of the first `index` characters at the field's text size and display scale.
  float x_of(std::size_t index);
  // The character count of a UTF-8 text (an ill-formed byte counts as one character).
  static std::size_t len(std::string_view text);

  std::string text() const;
  std::size_t length() const noexcept { return chars_.size(); }
  std::size_t caret() const noexcept { return caret_; }
  std::size_t anchor() const noexcept { return anchor_; }
  // The selected characters, [start, end).
  std::pair<std::size_t, std::size_t> selection() const noexcept;
  float scroll() const noexcept { return scroll_; }
  void set_title(std::string title) { title_ = std::move(title); }
  const std::string& title() const noexcept { return title_; }

 private:
  Reply key(const raw::Key& key, EditorState& state);
  std::size_t nearest_index(float px);
  void keep_caret_visible();
  void move_caret(std::size_t to, bool extend);
  void erase(std::size_t start, std::size_t end);

  Rect rect_;
  std::u32string chars_;
  std::string title_ = "Name";
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
  float scroll_ = 0.0f;
  float scale_ = 1.0f;
  bool selecting_ = false;
  bool prompt_mode_ = false;
  std::optional<Prompt> pending_;
  Action action_;
  SharedFont font_;
};

}  // namespace ondrel
