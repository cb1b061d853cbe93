#pragma once
// A private X server for tests and tools, and a client that drives and inspects it.
//
//   auto server = Xvfb::start();            // Xvfb on a display it picks itself; DISPLAY set
//   auto client = Client::connect(server->display());
//   auto parent = client->create_window(1200, 400);
//   ... open the editor as a child of `parent`, pump it ...
//   client->click(x, y);                    // XTest input at root coordinates
//   auto pixels = client->read_rgb(editor_window);
//
// Tests never rely on the environment's DISPLAY: the server sets it for the process while it
// runs and restores the old value when it stops.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondrel/base/result.hpp"

namespace ondrel::xserver {

class Xvfb {
 public:
  struct Options {
    std::uint32_t width = 2560;
    std::uint32_t height = 1440;
    std::uint32_t depth = 24;
    bool shared_memory = true;  // MIT-SHM offered
  };

  // Starts Xvfb (it picks a free display and reports it once it accepts connections; at most
  // ten seconds) and sets DISPLAY to it.
  static Result<std::unique_ptr<Xvfb>> start(Options options);
  static Result<std::unique_ptr<Xvfb>> start() { return start(Options{}); }
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const noexcept { return display_; }
  bool is_running() const noexcept { return pid_ > 0; }
  // Ends the server now (the X server "going away"); DISPLAY keeps naming the dead display.
  void stop();

 private:
  Xvfb() = default;
  int pid_ = -1;
  std::string display_;
  std::optional<std::string> previous_display_;
};

// Counts of server resources over every client, and the clients themselves.
struct ResourceCounts {
  std::uint32_t clients = 0;
  std::uint32_t windows = 0;
  std::uint32_t pixmaps = 0;
  std::uint32_t gcs = 0;
  std::uint32_t cursors = 0;
  std::uint32_t shm_segments = 0;  // attached MIT-SHM segments
  std::uint32_t total = 0;
  bool operator==(const ResourceCounts&) const = default;
};

// The System V shared-memory segments this process created that still exist.
std::uint32_t own_shm_segments();

class Client {
 public:
  static Result<std::unique_ptr<Client>> connect(const std::string& display);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::uint32_t root() const noexcept;
  // A top-level window at (x, y), mapped; depth 32 asks for the screen's 32-bit TrueColor visual.
  std::uint32_t create_window(std::uint32_t width, std::uint32_t height, std::int32_t x = 0, std::int32_t y = 0,
                              std::uint32_t depth = 24, bool map = true);
  // Selects key presses on a window (to see keys the editor leaves to its host).
  void select_keys(std::uint32_t window);
  void destroy_window(std::uint32_t window);
  // Resizes any window (as a host that resizes the plug-in's window itself).
  void resize_window(std::uint32_t window, std::uint32_t width, std::uint32_t height);
  std::vector<std::uint32_t> children(std::uint32_t window);
  // Size and position relative to the parent, or none for a window that does not exist.
  struct Geometry {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
  };
  std::optional<Geometry> geometry(std::uint32_t window);
  bool is_mapped(std::uint32_t window);
  // The window's position on the root window.
  std::pair<std::int32_t, std::int32_t> root_position(std::uint32_t window);

  // XTest input at root coordinates; every call is synchronised with the server.
  void move_to(std::int32_t x, std::int32_t y);
  void press(std::uint8_t button);
  void release(std::uint8_t button);
  void click(std::int32_t x, std::int32_t y, std::uint8_t button = 1);
  // Key of a keysym (first keycode that carries it); false when the keymap has none.
  bool key(std::uint32_t keysym, bool down);

  // The window's pixels as RGB bytes (3 per pixel, rows packed), read back through its visual.
  std::vector<std::uint8_t> read_rgb(std::uint32_t window, std::uint32_t width, std::uint32_t height);

  ResourceCounts resources();
  // Replaces the root window's RESOURCE_MANAGER text (e.g. "Xft.dpi:\t192\n").
  void set_resources(std::string_view text);
  // Key presses that reached `window` since the last call (keysyms of their keycodes).
  std::vector<std::uint32_t> take_key_presses(std::uint32_t window);
  void sync();

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A drag-and-drop source on its own connection and thread: it offers `types` (the uri list
// as "text/uri-list" when listed), moves over `target` at root (x, y), and drops if the target
// accepts. The caller keeps pumping the target meanwhile and then calls `wait`.
class DragSource {
 public:
  struct Outcome {
    bool status_seen = false;  // the target answered a position
    bool accepted = false;     // ... and accepted the drop
    bool finished = false;     // the target reported the drop finished
    bool finished_ok = false;
    bool data_requested = false;
  };

  DragSource(const std::string& display, std::uint32_t target, std::int32_t x, std::int32_t y,
             std::string uri_list, std::vector<std::string> types = {"text/uri-list"});
  ~DragSource();
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;

  bool done() const noexcept;
  // Waits for the protocol to end (at most five seconds, calling `pump` in between).
  Outcome wait(const std::function<void()>& pump);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Owns CLIPBOARD on its own connection and thread and serves `text` as UTF8_STRING until it
// is destroyed (or answers nothing when `text` is none: an owner that never replies).
class ClipboardOwner {
 public:
  ClipboardOwner(const std::string& display, std::optional<std::string> text);
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ondrel::xserver
