/*
 * Edits one line of text held as code points, so that caret, anchor and length count code points
 * rather than UTF-8 bytes; text is decoded on the way in and encoded again for measuring, drawing
 * and the action. Caret and anchor bound the selection and are equal when nothing is selected.
 * Keys and pointer events change them, and keep_caret_visible adjusts the scroll offset that
 * drawing and hit testing share. When the state offers a text prompt service, poll asks through it
 * and feeds the answer to the same action as Enter.
 */
#include "ondrel/text_field.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "ondrel/base/round.hpp"
#include "ondrel/base/text.hpp"
#include "ondrel/clipboard.hpp"
#include "ondrel/core/widget.hpp"
#include "ondrel/dialog.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/text_prompt.hpp"
#include "ondrel/theme.hpp"

namespace ondrel {

namespace {

constexpr float CORNER_RADIUS = 3.0f;
// The text starts 6 units in; text and selection stay 5 units inside the sides.
constexpr float PADDING = 6.0f;
constexpr float CLIP_INSET = 5.0f;
constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_control(char32_t ch) { return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F); }

std::u32string decode(std::string_view text) {
  std::u32string chars;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8(text, pos);
    // A sequence that yields no code point still becomes one U+FFFD, so it takes up an index like
    // any other character.
    chars.push_back(c.code.value_or(REPLACEMENT));
    pos += c.length;
  }
  return chars;
}

std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (const char32_t c : chars) {
    append_utf8(out, c);
  }
  return out;
}

}  // namespace

TextField::TextField(Rect rect, std::string_view text, Action action, SharedFont font)
    : rect_(rect), chars_(decode(text)), action_(std::move(action)), font_(std::move(font)) {
  caret_ = chars_.size();
}

std::size_t TextField::len(std::string_view text) { return decode(text).size(); }

std::string TextField::text() const { return encode(chars_); }

std::pair<std::size_t, std::size_t> TextField::selection() const noexcept {
  return {std::min(caret_, anchor_), std::max(caret_, anchor_)};
}

// Measures the whole prefix in front of index, in unscrolled units from the start of the text. An
// index past the end is clamped and gives the full width. The result depends on scale_, which draw
// updates.
float TextField::x_of(std::size_t index) {
  const std::string prefix = encode(std::u32string_view(chars_).substr(0, std::min(index, chars_.size())));
  return dialog::borrow_text(font_)->width(*font_.face, prefix, dialog::TEXT_SIZE, scale_);
}

// Scrolls just far enough to bring the caret to the nearer edge, then limits the offset to the
// text's overflow. With an inner width of 100 and the caret at 130 at the end of the text, scroll_
// goes from 0 to 30; once deletions shrink the text to 80, the limit is 0 and it scrolls back.
void TextField::keep_caret_visible() {
  const float inner = rect_.width - 2 * PADDING;
  const float c = x_of(caret_);
  if (scroll_ > c) {
    scroll_ = c;
  } else if (c > scroll_ + inner) {
    scroll_ = c - inner;
  }
  const float whole = x_of(chars_.size());
  scroll_ = std::max(0.0f, std::min(scroll_, std::max(whole - inner, 0.0f)));
}

void TextField::set_text(std::string_view text) {
  chars_ = decode(text);
  if (chars_.size() > MAX_CHARS) {
    chars_.resize(MAX_CHARS);
  }
  caret_ = chars_.size();
  // Anchor 0 with the caret at the end selects the whole text, so the next typed character
  // replaces it.
  anchor_ = 0;
  scroll_ = 0.0f;
}

// Needs start <= end <= size. Both ends of the selection collapse onto start, so neither is left
// past the shortened text.
void TextField::erase(std::size_t start, std::size_t end) {
  chars_.erase(start, end - start);
  caret_ = anchor_ = start;
}

bool TextField::delete_selection() {
  const auto [start, end] = selection();
  if (start == end) {
    return false;
  }
  erase(start, end);
  return true;
}

void TextField::insert(char32_t ch) {
  if (is_control(ch)) {
    return;
  }
  // A full field still accepts a character when there is a selection, because deleting that first
  // makes room for it.
  if (caret_ == anchor_ && chars_.size() >= MAX_CHARS) {
    return;
  }
  delete_selection();
  chars_.insert(caret_, 1, ch);
  caret_ = anchor_ = caret_ + 1;
}

void TextField::paste(std::string_view text) {
  delete_selection();
  // The limit is tested for each character, so a long text is cut off where the field fills up:
  // with 3 places free, a paste of 10 characters adds its first 3.
  for (const char32_t ch : decode(trim_unicode_space(text))) {
    if (chars_.size() >= MAX_CHARS) {
      break;
    }
    // A line break or tab in pasted text joins the lines with a space: a name is one line.
    chars_.insert(caret_, 1, is_control(ch) ? U' ' : ch);
    caret_ = anchor_ = caret_ + 1;
  }
  keep_caret_visible();
}

void TextField::move_caret(std::size_t to, bool extend) {
  caret_ = to;
  if (!extend) {
    anchor_ = caret_;
  }
}

std::size_t TextField::nearest_index(float px) {
  // Turns the pointer position into the unscrolled units of x_of: with rect_.x 20, a pointer at 46
  // and scroll_ 30, target is 46 - 26 + 30 = 50.
  const float target = px - (rect_.x + PADDING) + scroll_;
  std::size_t best = 0;
  float best_distance = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i <= chars_.size(); ++i) {
    const float distance = std::abs(x_of(i) - target);
    // Strictly closer only: a tie keeps the lower index.
    if (distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

void TextField::draw(PixmapMut pixmap, const Transform& transform) {
  const float pixel = 1.0f / transform.sx;
  // x_of measures at scale_, so a new scale has to be stored and the scroll offset refitted before
  // any position below is worked out.
  if (std::abs(transform.sx - scale_) > std::ldexp(1.0f, -23)) {
    scale_ = transform.sx;
    keep_caret_visible();
  }
  const Rect inset{rect_.x + pixel / 2, rect_.y + pixel / 2, rect_.width - pixel, rect_.height - pixel};
  const Path outline = rounded_rect(inset, CORNER_RADIUS);
  fill_path(pixmap, outline, Paint::solid(theme::colour(theme::BACKGROUND)), FillRule::NonZero, transform);

  const LineMetrics m = font_.face->line_metrics(dialog::TEXT_SIZE);
  // Descent counts as negative here. With ascent 10 and descent -2 the line is 12 high, starts 6
  // above the middle of the field and has its baseline 4 below it, which is line_top plus ascent.
  const float line_top = rect_.y + rect_.height / 2 - (m.ascent - m.descent) / 2;
  const float line_height = m.ascent - m.descent;
  const float baseline = rect_.y + rect_.height / 2 + (m.ascent + m.descent) / 2;
  const float x0 = rect_.x + PADDING - scroll_;
  const float left = rect_.x + CLIP_INSET;
  const float right = rect_.x + rect_.width - CLIP_INSET;

  const auto [start, end] = selection();
  if (start != end) {
    const float from = std::max(x0 + x_of(start), left);
    const float to = std::min(x0 + x_of(end), right);
    if (to > from) {
      fill_path(pixmap, Path::rect(from, line_top, to - from, line_height),
                Paint::solid(theme::colour(theme::EMPHASIS)), FillRule::NonZero, transform);
    }
  }

  const TextStyle style{font_.face, theme::colour(theme::TEXT), dialog::TEXT_SIZE};
  const TextClip clip{left, rect_.y, right, rect_.y + rect_.height};
  dialog::borrow_text(font_)->draw_clipped(pixmap, text(), style, transform, x0, baseline, clip);

  // Rounds in device pixels and converts back, so that the one-pixel caret sits at a whole pixel
  // offset: at scale 2, 10.3 becomes 21 pixels, or 10.5 units.
  const float caret_x = round_half_away((x0 + x_of(caret_)) * transform.sx) / transform.sx;
  if (left <= caret_x && caret_x <= right) {
    fill_path(pixmap, Path::rect(caret_x, line_top, pixel, line_height), Paint::solid(theme::colour(theme::TEXT)),
              FillRule::NonZero, transform);
  }

  stroke_path(pixmap, outline, Paint::solid(theme::colour(theme::OUTLINE)),
              Stroke{pixel, 4.0f, LineCap::Butt, LineJoin::Miter}, transform);
}

Reply TextField::key(const raw::Key& key, EditorState& state) {
  if (!key.down) {
    return Reply::nothing();
  }
  const bool shift = key.modifiers.shift;
  const auto [start, end] = selection();
  switch (key.key.code) {
    case Key::Code::Char: {
      const char32_t ch = key.key.ch;
      // Control counts as command too: on Linux the command key is Super, and people reach for
      // Control+A and Control+V there.
      const bool command = key.modifiers.meta || key.modifiers.control;
      if (command && (ch == U'a' || ch == U'A')) {
        anchor_ = 0;
        caret_ = chars_.size();
        break;
      }
      if (command && (ch == U'v' || ch == U'V')) {
        const std::shared_ptr<Clipboard>& clipboard = state.clipboard();
        std::optional<std::string> pasted = clipboard ? clipboard->text() : std::nullopt;
        if (!pasted) {
          return Reply::nothing();
        }
        paste(*pasted);
        break;
      }
      if (command) {
        return Reply::nothing();
      }
      insert(ch);
      break;
    }
    case Key::Code::Enter:
      return action_(text(), state);
    case Key::Code::Backspace:
      if (!delete_selection() && caret_ > 0) {
        erase(caret_ - 1, caret_);
      }
      break;
    case Key::Code::Delete:
      if (!delete_selection() && caret_ < chars_.size()) {
        erase(caret_, caret_ + 1);
      }
      break;
    case Key::Code::ArrowUp:
    case Key::Code::Home:
      move_caret(0, shift);
      break;
    case Key::Code::ArrowDown:
    case Key::Code::End:
      move_caret(chars_.size(), shift);
      break;
    case Key::Code::ArrowLeft:
      // Without Shift, an arrow collapses the selection to its own side and does not step further:
      // for 2 to 5, Left gives 2 and Right gives 5.
      if (start != end && !shift) {
        caret_ = anchor_ = start;
      } else {
        move_caret(caret_ == 0 ? 0 : caret_ - 1, shift);
      }
      break;
    case Key::Code::ArrowRight:
      if (start != end && !shift) {
        caret_ = anchor_ = end;
      } else {
        move_caret(std::min(caret_ + 1, chars_.size()), shift);
      }
      break;
    default:
      return Reply::nothing();
  }
  keep_caret_visible();
  return Reply::redraw();
}

Reply TextField::input(const RawEvent& event, EditorState& state) {
  if (const auto* press = std::get_if<raw::Press>(&event.kind)) {
    caret_ = nearest_index(press->position.x);
    // Shift keeps the old anchor, so a click extends the selection from there; moves while
    // selecting_ is set then shift only the caret.
    if (!press->modifiers.shift) {
      anchor_ = caret_;
    }
    selecting_ = true;
    return Reply::redraw();
  }
  if (std::holds_alternative<raw::Release>(event.kind)) {
    selecting_ = false;
    return Reply::nothing();
  }
  if (const auto* move = std::get_if<raw::Move>(&event.kind)) {
    if (!selecting_) {
      return Reply::nothing();
    }
    caret_ = nearest_index(move->position.x);
    keep_caret_visible();
    return Reply::damage({rect_});
  }
  if (const auto* key_event = std::get_if<raw::Key>(&event.kind)) {
    return key(*key_event, state);
  }
  return Reply::nothing();
}

bool TextField::ask(EditorState& state) {
  const std::shared_ptr<TextPrompt>& service = state.presets().text_prompt;
  if (!service) {
    return false;
  }
  prompt_mode_ = true;
  // poll comes through here on each call, so a prompt that is already open must not be started
  // again.
  if (!pending_) {
    pending_.emplace(service->prompt(title_, text()));
  }
  return true;
}

// The outer optional is empty while the prompt waits; the inner one is empty when it ended without
// text. pending_ is dropped with the answer, so the next ask opens a new prompt.
std::optional<std::optional<std::string>> TextField::take_answer() {
  if (!pending_) {
    return std::nullopt;
  }
  std::optional<std::optional<std::string>> answer = pending_->answer();
  if (answer) {
    pending_.reset();
  }
  return answer;
}

Reply TextField::poll(EditorState& state, double) {
  if (!ask(state) || !pending_) {
    return Reply::nothing();
  }
  std::optional<std::optional<std::string>> answer = take_answer();
  if (!answer) {
    return Reply::nothing();
  }
  if (!*answer) {
    return Reply::close();
  }
  set_text(**answer);
  Reply reply = action_(text(), state);
  // A reply that leaves the panel stack alone keeps the field open, and the next poll prompts
  // again with the field's current text.
  return reply.changes_stack() ? std::move(reply) : Reply::redraw();
}

}  // namespace ondrel
