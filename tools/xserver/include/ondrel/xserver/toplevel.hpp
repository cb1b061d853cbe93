#pragma once
// A plain top-level X11 window on $DISPLAY, the host side of an embedded plug-in editor: it
// has a title, a fixed size (set again whenever the plug-in's size changes) and closes when
// the window manager asks it to.

#include <cstdint>
#include <memory>
#include <string>

#include "ondrel/base/result.hpp"

namespace ondrel::xserver {

class TopLevelWindow {
 public:
  static Result<std::unique_ptr<TopLevelWindow>> open(const std::string& title, std::uint32_t width,
                                                      std::uint32_t height);
  ~TopLevelWindow();
  TopLevelWindow(const TopLevelWindow&) = delete;
  TopLevelWindow& operator=(const TopLevelWindow&) = delete;

  std::uint32_t id() const noexcept;
  // The connection's descriptor, readable when events arrive.
  int fd() const noexcept;
  void resize(std::uint32_t width, std::uint32_t height);
  // Handles pending events; false once the user closed the window or the server went away.
  bool pump();

  struct Impl;

 private:
  explicit TopLevelWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ondrel::xserver
