#pragma once
// An owned value of a type that only the library's own sources see complete (the bank's
// per-sample lane state): copying the owner copies the value, as a plain member would.
//
// The owner declares its copy, move and destructor and defines them (= default) where the type
// is complete. Allocates once when built or copied, never afterwards.

#include <memory>

namespace prismel {

template <typename T>
class Boxed {
 public:
  Boxed() : value_(std::make_unique<T>()) {}
  Boxed(const Boxed& other) : value_(std::make_unique<T>(*other.value_)) {}
  Boxed& operator=(const Boxed& other) {
    *value_ = *other.value_;
    return *this;
  }
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(Boxed&&) noexcept = default;
  ~Boxed() = default;

  T& operator*() noexcept { return *value_; }
  const T& operator*() const noexcept { return *value_; }
  T* operator->() noexcept { return value_.get(); }
  const T* operator->() const noexcept { return value_.get(); }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace prismel
