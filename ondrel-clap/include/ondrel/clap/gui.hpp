#pragma once
// The editor in the host: the gui extension (window API "x11", embedded, not floating), the
// timer-support extension that drives the editor every 16 ms, and posix-fd-support, through
// which a host that watches the X connection wakes the editor as soon as events arrive (the
// timer still pumps events when a host does not).
//
// Sizes exchanged with the host are X pixels: the layout's base size times the zoom times the
// display's backing scale (1 unless Xft.dpi says otherwise), each rounded. Sizes the host asks
// for snap to the nearest zoom level.
//
// The host is never called while the editor state or the window is borrowed: hosts call back
// from inside register_timer, request_resize or request_flush.
//
// Main thread only.

#include <cstdint>

#include "ondrel/clap/abi.h"

namespace ondrel::clap {

class Instance;

const clap_plugin_gui* gui_extension() noexcept;
const clap_plugin_timer_support* timer_extension() noexcept;
const clap_plugin_posix_fd_support* posix_fd_extension() noexcept;

// The editor's size in host units at `zoom` for this instance.
void editor_size_at(Instance& instance, float zoom, std::uint32_t* width, std::uint32_t* height) noexcept;

// A state load's zoom: with a window open, the host is asked to resize first and the window
// follows only if it agrees; without one, the next window opens at it. The editor state must
// not be borrowed by the caller.
void apply_loaded_zoom(Instance& instance, float zoom) noexcept;

// The gui's teardown when the instance goes without the host having destroyed the gui.
void close_gui(Instance& instance) noexcept;

}  // namespace ondrel::clap
