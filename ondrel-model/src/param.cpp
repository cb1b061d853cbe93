#include "ondrel/model/param.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "ondrel/base/invariant.hpp"

namespace ondrel {
namespace {

constexpr std::array<std::string_view, 2> OFF_ON = {"Off", "On"};

float limit01(float x) noexcept { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// Comparisons written so that a NaN passes through untouched.
float limit(float x, float lo, float hi) noexcept { return x < lo ? lo : (x > hi ? hi : x); }

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes one well-formed UTF-8 sequence starting at s[i]; returns its length, or 0 when the
// bytes there are not a valid sequence.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min_cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2; cp = b0 & 0x1F; min_cp = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3; cp = b0 & 0x0F; min_cp = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4; cp = b0 & 0x07; min_cp = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min_cp || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  out = cp;
  return len;
}

std::string_view trim_leading_space(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, i, cp);
    if (len == 0 || !is_unicode_space(cp)) {
      break;
    }
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_trailing_space(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    // Find the start of the last sequence: at most 4 bytes back, past continuation bytes.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, start, cp);
    if (len == 0 || start + len != end || !is_unicode_space(cp)) {
      break;
    }
    end = start;
  }
  return text.substr(0, end);
}

// Reads "[+-]digits[.digits]" with digits on at least one side of the point; none otherwise.
// Values too large for a float are not valid.
std::optional<float> read_decimal(std::string_view prefix) noexcept {
  bool negative = false;
  std::string_view body = prefix;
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
  if (points > 1 || digits == 0) {
    return std::nullopt;
  }
  float value = 0.0f;
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) noexcept {
  return trim_trailing_space(trim_leading_space(text));
}

std::span<const std::string_view> ParamSpec::labels() const {
  if (const auto* stepped = std::get_if<Stepped>(&steps_)) {
    return stepped->labels;
  }
  if (const auto* toggle = std::get_if<Toggle>(&steps_)) {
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
  return is_discrete() ? std::round(c) : c;
}

float ParamSpec::normalize(float x) const noexcept {
  if (!(max_ - min_ > 0.0f)) {
    check_range();
    return 0.0f;
  }
  const float c = clamp(x);
  const float linear = limit01((c - min_) / (max_ - min_));
  if (const auto* skew = std::get_if<Skew>(&taper_)) {
    const float m = skew->mid;
    if (min_ > 0.0f && min_ < m && m < max_) {
      if (c <= m) {
        return 0.5f * std::log(c / min_) / std::log(m / min_);
      }
      return 0.5f + 0.5f * std::log(c / m) / std::log(max_ / m);
    }
    const float r = max_ / m - 1.0f;
    const float s = m / (r - 1.0f);
    return limit01(std::log(1.0f + c / s) / (2.0f * std::log(r)));
  }
  if (const auto* sym = std::get_if<SymmetricSkew>(&taper_)) {
    const float m = sym->mid;
    if (max_ > 0.0f && m > 0.0f && m < max_ / 2.0f) {
      const float r = max_ / m - 1.0f;
      const float s = m / (r - 1.0f);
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
      if (index < static_cast<float>(labels.size())) {
        return std::string(labels[static_cast<std::size_t>(index)]);
      }
    }
  }
  float y = x;
  if (display_) {
    y = display_->to_display(clamp(x));
  }
  // Room for the 39 integer digits of the largest float, a sign, a point and 255 decimals.
  std::array<char, 320> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), y,
                                    std::chars_format::fixed, static_cast<int>(decimals_));
  std::string text(buffer.data(), result.ptr);
  if (!unit_.empty()) {
    text.push_back(' ');
    text.append(unit_);
  }
  return text;
}

std::optional<float> ParamSpec::parse(std::string_view text) const noexcept {
  const std::string_view trimmed = trim_unicode_space(text);
  if (is_discrete()) {
    const auto labels = this->labels();
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (ascii_equal_ignoring_case(trimmed, labels[i])) {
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
  const std::string_view prefix = u.substr(0, end);
  const std::string_view rest = u.substr(end);

  std::optional<float> number = read_decimal(prefix);
  if (!number) {
    if (!display_ || rest.size() < 3 || !ascii_equal_ignoring_case(rest.substr(0, 3), "inf")) {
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
  if (!std::isfinite(x)) {
    return std::nullopt;
  }
  return clamp(x);
}

}  // namespace ondrel
