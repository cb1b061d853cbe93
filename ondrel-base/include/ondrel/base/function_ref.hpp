#pragma once
// A non-owning reference to a callable: the sinks and handlers the audio thread passes around
// (frames, meters, drained messages) must not allocate, which std::function may do.
// The referenced callable must outlive the FunctionRef; use it only as a parameter.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace ondrel {

template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
      FunctionRef(F&& f)
  noexcept  // NOLINT: implicit so lambdas pass straight through
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return std::invoke(*static_cast<std::remove_reference_t<F>*>(object), std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

}  // namespace ondrel
