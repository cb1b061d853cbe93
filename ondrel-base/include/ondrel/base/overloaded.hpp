#pragma once
// One visitor from several lambdas, for std::visit over the event and reply variants.

namespace ondrel {

template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// clang 14 has no aggregate deduction for class templates.
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace ondrel
