#pragma once
// Result values for failures a user or host can cause: either a value or a short,
// ready-to-show error text (one sentence, lower-case start, no final full stop).
//
// A small type of our own instead of std::expected: the fuzz targets build with clang 14,
// whose libstdc++ <expected> is unavailable.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace ondrel {

struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : data_(std::in_place_index<1>, std::move(err)) {}  // NOLINT: implicit by design

  bool ok() const noexcept { return data_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(data_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(data_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(data_).text;
  }

 private:
  std::variant<T, Error> data_;
};

// Success without a value.
struct Done {
  bool operator==(const Done&) const = default;
};
using Status = Result<Done>;
inline Status success() { return Done{}; }

}  // namespace ondrel
