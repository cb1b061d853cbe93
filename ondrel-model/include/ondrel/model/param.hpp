#pragma once
// ParamSpec: the constant description of one plug-in parameter, and the pure conversions
// between its plain value (a 32-bit float in the parameter's own unit), its 0-1 control
// position and its text form.
//
// A product declares its parameters as one constexpr table of ParamSpec records; a record's
// position is its index inside the program, its id is what hosts and files store.
// Every operation is a pure function, safe from any thread; clamp, normalize and denormalize
// allocate nothing and may run on the audio thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ondrel {

// Steps: continuous, stepped with labels, or a toggle with an optional pair of labels.
struct Continuous {
  bool operator==(const Continuous&) const = default;
};
struct Stepped {
  std::span<const std::string_view> labels;  // static storage; value i shows labels[i]
  bool operator==(const Stepped& o) const {
    return labels.data() == o.labels.data() && labels.size() == o.labels.size();
  }
};
struct Toggle {
  std::optional<std::array<std::string_view, 2>> labels;  // none: "Off" / "On"
  bool operator==(const Toggle&) const = default;
};
using ParamSteps = std::variant<Continuous, Stepped, Toggle>;

// Taper: the curve between plain value and control position.
struct Linear {
  bool operator==(const Linear&) const = default;
};
// As Linear; a knob bound to it draws its value arc from the centre of its travel.
struct Centred {
  bool operator==(const Centred&) const = default;
};
// The plain value `mid` sits at position 0.5.
struct Skew {
  float mid;
  bool operator==(const Skew&) const = default;
};
// For ranges symmetric around 0: 0 at position 0.5, +-mid at 0.25 and 0.75.
struct SymmetricSkew {
  float mid;
  bool operator==(const SymmetricSkew&) const = default;
};
using ParamTaper = std::variant<Linear, Centred, Skew, SymmetricSkew>;

// Optional conversion between the plain value and the number shown to the user.
struct DisplayMap {
  float (*to_display)(float);
  float (*from_display)(float);
  bool operator==(const DisplayMap&) const = default;
};

inline constexpr std::uint32_t PARAM_ID_UNSET = 0xFFFF'FFFFu;

class ParamSpec {
 public:
  // Constructors per steps kind; the remaining fields are set with the chained setters.
  static constexpr ParamSpec continuous(std::string_view name, float min, float max, float def) {
    return ParamSpec(name, min, max, def, Continuous{});
  }
  // Values 0 .. labels.size() - 1.
  static constexpr ParamSpec stepped(std::string_view name, std::span<const std::string_view> labels, float def) {
    return ParamSpec(name, 0.0f, static_cast<float>(labels.size()) - 1.0f, def, Stepped{labels});
  }
  // Values 0 and 1, shown as "Off" / "On" unless labels are given with `toggle_labels`.
  static constexpr ParamSpec toggle(std::string_view name, bool def) {
    return ParamSpec(name, 0.0f, 1.0f, def ? 1.0f : 0.0f, Toggle{});
  }

  constexpr ParamSpec id(std::uint32_t id) const {
    auto c = *this;
    c.id_ = id;
    return c;
  }
  constexpr ParamSpec unit(std::string_view unit) const {
    auto c = *this;
    c.unit_ = unit;
    return c;
  }
  constexpr ParamSpec taper(ParamTaper taper) const {
    auto c = *this;
    c.taper_ = taper;
    return c;
  }
  constexpr ParamSpec decimals(std::uint8_t d) const {
    auto c = *this;
    c.decimals_ = d;
    return c;
  }
  constexpr ParamSpec automatable(bool a) const {
    auto c = *this;
    c.automatable_ = a;
    return c;
  }
  constexpr ParamSpec toggle_labels(std::string_view off, std::string_view on) const {
    auto c = *this;
    c.steps_ = Toggle{std::array<std::string_view, 2>{off, on}};
    return c;
  }
  constexpr ParamSpec display(DisplayMap map) const {
    auto c = *this;
    c.display_ = map;
    return c;
  }

  constexpr std::uint32_t id() const { return id_; }
  constexpr std::string_view name() const { return name_; }
  constexpr std::string_view unit() const { return unit_; }
  constexpr float min() const { return min_; }
  constexpr float max() const { return max_; }
  constexpr float default_value() const { return default_; }
  constexpr const ParamSteps& steps() const { return steps_; }
  constexpr const ParamTaper& taper() const { return taper_; }
  constexpr std::uint8_t decimals() const { return decimals_; }
  constexpr bool automatable() const { return automatable_; }
  constexpr const std::optional<DisplayMap>& display() const { return display_; }

  // Stepped or Toggle: values are whole numbers.
  constexpr bool is_discrete() const { return !std::holds_alternative<Continuous>(steps_); }
  // Labels of a discrete parameter (a toggle without labels gives "Off" / "On"); empty otherwise.
  std::span<const std::string_view> labels() const;

  // x limited to [min, max]; rounded (halves away from zero) for discrete kinds.
  float clamp(float x) const noexcept;
  // The control position in [0, 1] of plain value x.
  float normalize(float x) const noexcept;
  // The plain value at control position n (limited to [0, 1]); always a clamped value.
  float denormalize(float n) const noexcept;
  // The text form: a label, or the number with `decimals` digits (exact rounding, ties to
  // even) followed by " unit". Allocates only the result.
  std::string format(float x) const;
  // What a user or host typed; none when not recognised. Never fails on any input.
  std::optional<float> parse(std::string_view text) const noexcept;

  bool operator==(const ParamSpec&) const = default;

 private:
  constexpr ParamSpec(std::string_view name, float min, float max, float def, ParamSteps steps)
      : name_(name), min_(min), max_(max), default_(def), steps_(steps) {}

  void check_range() const noexcept;

  std::uint32_t id_ = PARAM_ID_UNSET;
  std::string_view name_;
  std::string_view unit_;
  float min_;
  float max_;
  float default_;
  ParamSteps steps_;
  ParamTaper taper_ = Linear{};
  std::uint8_t decimals_ = 0;
  bool automatable_ = true;
  std::optional<DisplayMap> display_;
};

}  // namespace ondrel
