/*
 * Hands an answer from a PromptReply to a Prompt through a slot that the reply holds only weakly:
 * a reply sent after the slot is gone does nothing, and a Prompt dropped while still waiting calls
 * its dismiss function.
 */
#include "ondrel/text_prompt.hpp"

namespace ondrel {

void PromptReply::send(std::optional<std::string> text) {
  if (const std::shared_ptr<PromptSlot> slot = slot_.lock(); slot && !slot->answered) {
    slot->answered = true;
    slot->text = std::move(text);
  }
}

Prompt::Prompt(std::function<void()> dismiss)
    : slot_(std::make_shared<PromptSlot>()), dismiss_(std::move(dismiss)) {}

Prompt& Prompt::operator=(Prompt&& other) noexcept {
  if (this != &other) {
    dismiss_if_waiting();
    slot_ = std::move(other.slot_);
    dismiss_ = std::move(other.dismiss_);
  }
  return *this;
}

Prompt::~Prompt() { dismiss_if_waiting(); }

void Prompt::dismiss_if_waiting() noexcept {
  if (slot_ && !slot_->answered && dismiss_) {
    dismiss_();
  }
  dismiss_ = nullptr;
}

std::optional<std::optional<std::string>> Prompt::answer() {
  if (!slot_ || !slot_->answered) {
    return std::nullopt;
  }
  // Answered: nothing is left to dismiss.
  dismiss_ = nullptr;
  // dismiss_ has to be empty before this, since a cleared flag reads as still waiting and the
  // destructor would call it.
  slot_->answered = false;
  return std::exchange(slot_->text, std::nullopt);
}

}  // namespace ondrel
