/*
 * Converts a parameter's plain value to a control position or text and back. denormalize and
 * numeric input in parse both finish in clamp, so their results lie in range and are whole for
 * discrete kinds. normalize and denormalize choose the curve by the same tests and use the same r
 * and s, so a change to one formula needs its inverse in the other.
 */
#include "ondrel/model/param.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "ondrel/base/invariant.hpp"
#include "ondrel/base/text.hpp"

namespace ondrel {
namespace {

constexpr std::array<std::string_view, 2> OFF_ON = {"Off", "On"};

float limit01(float x) noexcept { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// Comparisons written so that a NaN passes through untouched.
float limit(float x, float lo, float hi) noexcept { return x < lo ? lo : (x > hi ? hi : x); }

// Reads "[+-]digits[.digits]" with digits on at least one side of the point; none otherwise.
// Values too large for a float are not valid.
std::optional<float> read_decimal(std::string_view prefix) noexcept {
  bool negative = false;
  std::string_view body = prefix;
  // The sign is taken off by hand because from_chars does not accept a leading plus.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  std::size_t points = 0;
  std::size_t digits = 0;
  for (char c : body) {
    if (c == '.') {
      ++points;
    } else {
      ++digits;
    }
  }
  // This turns away "1.2.3", a lone point and a bare sign, while "5." and ".5" go on to be read.
  if (points > 1 || digits == 0) {
    return std::nullopt;
  }
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

std::span<const std::string_view> ParamSpec::labels() const {
  if (const auto* stepped = std::get_if<Stepped>(&steps_)) {
    return stepped->labels;
  }
  if (const auto* toggle = std::get_if<Toggle>(&steps_)) {
    // For a toggle with its own labels the span points into this ParamSpec, so it must not outlive
    // the record.
    return toggle->labels ? std::span<const std::string_view>(*toggle->labels)
                          : std::span<const std::string_view>(OFF_ON);
  }
  return {};
}

void ParamSpec::check_range() const noexcept {
  if (std::isnan(min_) || std::isnan(max_) || min_ > max_) [[unlikely]] {
    std::string message = "parameter \"";
    message.append(name_);
    message.append("\" has an invalid range");
    invariant_failure(message);
  }
}

float ParamSpec::clamp(float x) const noexcept {
  check_range();
  const float c = limit(x, min_, max_);
  // Rounding comes after limiting and cannot leave the range, since discrete ends are whole. With
  // 4 labels the range is 0 to 3: 7.2 gives 3, and 1.5 gives 2.
  return is_discrete() ? std::round(c) : c;
}

float ParamSpec::normalize(float x) const noexcept {
  // A range of zero width has the single position 0, and returning here avoids dividing by zero.
  // The negated test also catches NaN bounds, which check_range then reports.
  if (!(max_ - min_ > 0.0f)) {
    check_range();
    return 0.0f;
  }
  const float c = clamp(x);
  const float linear = limit01((c - min_) / (max_ - min_));
  if (const auto* skew = std::get_if<Skew>(&taper_)) {
    const float m = skew->mid;
    // With a positive minimum, each half of the travel is its own logarithmic curve, and the two
    // meet at mid. For 20 to 20000 with mid 200, the value 2000 lands at 0.5 + 0.5 * log(10) /
    // log(100) = 0.75.
    if (min_ > 0.0f && min_ < m && m < max_) {
      if (c <= m) {
        return 0.5f * std::log(c / min_) / std::log(m / min_);
      }
      return 0.5f + 0.5f * std::log(c / m) / std::log(max_ / m);
    }
    // Otherwise the curve is s * (r^(2p) - 1), which passes through 0, mid and max at positions 0,
    // 0.5 and 1. For 0 to 100 with mid 20, r is 4 and s is 20/3, so position 0.5 gives 20/3 * 3 =
    // 20.
    const float r = max_ / m - 1.0f;
    const float s = m / (r - 1.0f);
    return limit01(std::log(1.0f + c / s) / (2.0f * std::log(r)));
  }
  if (const auto* sym = std::get_if<SymmetricSkew>(&taper_)) {
    const float m = sym->mid;
    // Mid below half of max keeps r above 1, so s is positive and finite. When the test fails, the
    // linear position is used.
    if (max_ > 0.0f && m > 0.0f && m < max_ / 2.0f) {
      const float r = max_ / m - 1.0f;
      const float s = m / (r - 1.0f);
      // The curve runs on the magnitude and fills half of the travel, which is then mirrored
      // around 0.5. With max 12 and mid 3, r is 3 and s is 1.5, so 3 gives k = 0.25 and lands at
      // 0.75, and -3 lands at 0.25.
      const float k = 0.5f * limit01(std::log(1.0f + std::fabs(c) / s) / (2.0f * std::log(r)));
      return c < 0.0f ? 0.5f - k : 0.5f + k;
    }
  }
  return linear;
}

float ParamSpec::denormalize(float n) const noexcept {
  const float p = limit01(n);
  float v = min_ + (max_ - min_) * p;
  if (const auto* skew = std::get_if<Skew>(&taper_)) {
    const float m = skew->mid;
    if (min_ > 0.0f && min_ < m && m < max_) {
      v = p <= 0.5f ? min_ * std::pow(m / min_, 2.0f * p) : m * std::pow(max_ / m, 2.0f * p - 1.0f);
    } else {
      const float r = max_ / m - 1.0f;
      const float s = m / (r - 1.0f);
      v = s * (std::pow(r, 2.0f * p) - 1.0f);
    }
  } else if (const auto* sym = std::get_if<SymmetricSkew>(&taper_)) {
    const float m = sym->mid;
    if (max_ > 0.0f && m > 0.0f && m < max_ / 2.0f) {
      const float r = max_ / m - 1.0f;
      const float s = m / (r - 1.0f);
      float u = s * (std::pow(r, 2.0f * std::fabs(2.0f * p - 1.0f)) - 1.0f);
      // An extreme ratio of max to mid can overflow pow to infinity, or give NaN when s has shrunk
      // to 0; both become max.
      if (std::isnan(u) || u > max_) {
        u = max_;
      }
      v = p < 0.5f ? -u : u;
    }
  }
  return clamp(v);
}

std::string ParamSpec::format(float x) const {
  if (is_discrete()) {
    const float limited = std::round(limit(x, min_, max_));
    if (!std::isnan(limited)) {
      const auto labels = this->labels();
      const float index = limited < 0.0f ? 0.0f : limited;
      // A value without a label, or a NaN, falls through to the number form below.
      if (index < static_cast<float>(labels.size())) {
        return std::string(labels[static_cast<std::size_t>(index)]);
      }
    }
  }
  float y = x;
  if (display_) {
    // The map sees only clamped values; without a map the number is printed as given.
    y = display_->to_display(clamp(x));
  }
  // Room for the 39 integer digits of the largest float, a sign, a point and 255 decimals.
  std::array<char, 320> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), y, std::chars_format::fixed,
                                    static_cast<int>(decimals_));
  std::string text(buffer.data(), result.ptr);
  if (!unit_.empty()) {
    text.push_back(' ');
    text.append(unit_);
  }
  return text;
}

std::optional<float> ParamSpec::parse(std::string_view text) const noexcept {
  const std::string_view trimmed = trim_unicode_space(text);
  // Labels are tried before numbers, so a label that looks like a number gives its index. Discrete
  // parameters still accept plain numbers afterwards.
  if (is_discrete()) {
    const auto labels = this->labels();
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (equal_ignoring_ascii_case(trimmed, labels[i])) {
        return static_cast<float>(i);
      }
    }
  }

  const std::string_view u = trim_leading_space(text);
  std::size_t end = 0;
  if (end < u.size() && (u[end] == '+' || u[end] == '-')) {
    ++end;
  }
  while (end < u.size() && ((u[end] >= '0' && u[end] <= '9') || u[end] == '.')) {
    ++end;
  }
  // Only the leading number counts: for "3.5 dB" the prefix is "3.5" and the rest is ignored.
  const std::string_view prefix = u.substr(0, end);
  const std::string_view rest = u.substr(end);

  std::optional<float> number = read_decimal(prefix);
  if (!number) {
    // Infinity is accepted only with a display map, because from_display may turn it into a finite
    // plain value. Only the first three letters are compared, so "-Infinity" works too.
    if (!display_ || rest.size() < 3 || !equal_ignoring_ascii_case(rest.substr(0, 3), "inf")) {
      return std::nullopt;
    }
    if (prefix.empty() || prefix == "+") {
      number = INFINITY;
    } else if (prefix == "-") {
      number = -INFINITY;
    } else {
      return std::nullopt;
    }
  }
  float x = *number;
  if (display_ && std::holds_alternative<Continuous>(steps_)) {
    x = display_->from_display(x);
  }
  // This catches an infinity that was not mapped to a finite value and a NaN from the map, neither
  // of which may reach clamp.
  if (!std::isfinite(x)) {
    return std::nullopt;
  }
  return clamp(x);
}

}  // namespace ondrel
