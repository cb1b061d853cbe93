#pragma once
// The platform's one-line text prompt, where it has one (a native sheet asking for a name).
// A text field in prompt mode hands its editing to it and polls the pending answer. Platforms
// without one (Linux) install none, and names are typed into the fields in place.
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ondrel {

// The answer slot a prompt and its reply share.
struct PromptSlot {
  bool answered = false;
  std::optional<std::string> text;  // none: the user cancelled
};

// The sending side, held by whatever finishes the prompt. An answer after the prompt was
// dropped, or while an earlier one waits to be taken, is discarded.
class PromptReply {
 public:
  explicit PromptReply(std::weak_ptr<PromptSlot> slot) : slot_(std::move(slot)) {}
  void send(std::optional<std::string> text);

 private:
  std::weak_ptr<PromptSlot> slot_;
};

// The pending answer of one prompt. Dropping it unanswered runs its dismiss action (the sheet
// goes away with the field that asked).
class Prompt {
 public:
  explicit Prompt(std::function<void()> dismiss = {});
  Prompt(Prompt&& other) noexcept = default;
  Prompt& operator=(Prompt&& other) noexcept;
  Prompt(const Prompt&) = delete;
  Prompt& operator=(const Prompt&) = delete;
  ~Prompt();

  PromptReply reply() const { return PromptReply(slot_); }
  // None while waiting; then the answer once (no text: cancelled), and the slot waits again.
  std::optional<std::optional<std::string>> answer();

 private:
  void dismiss_if_waiting() noexcept;

  std::shared_ptr<PromptSlot> slot_;
  std::function<void()> dismiss_;
};

class TextPrompt {
 public:
  virtual ~TextPrompt() = default;
  // Opens a prompt titled `title` holding `text`.
  virtual Prompt prompt(std::string_view title, std::string_view text) = 0;
};

}  // namespace ondrel
