#pragma once
// The drop-down field: the widget of a Dropdown control, showing the current label of the
// discrete parameter bound to it in a field with a chevron, in the colours of the current
// panel theme. Main thread only.

#include <string_view>
#include <vector>

#include "ondrel/core/widget.hpp"
#include "ondrel/text/text.hpp"

namespace ondrel {

class DropDownField final : public Widget {
 public:
  // `labels`: of the first parameter the control's binding reports (static storage).
  DropDownField(std::vector<std::string_view> labels, SharedFont font)
      : labels_(std::move(labels)), font_(std::move(font)) {}

  // Shows label round(value * (steps - 1)); nothing when that index has no label. The label is
  // clipped before the chevron.
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

  std::span<const std::string_view> labels() const noexcept { return labels_; }

 private:
  std::vector<std::string_view> labels_;
  SharedFont font_;
};

}  // namespace ondrel
