#pragma once
// Native preset import and export on Linux: the open and save dialogs of `zenity` or `kdialog`,
// run as a child process that the editor polls without waiting. The program is looked up on
// PATH once per dialog and started with a fixed argument vector (never through a shell); the
// chosen path comes back on its standard output.
//
// Without either program a request queues a Message saying that no file dialog is available.
// A dialog still open when the service is dropped is ended (the child is killed and reaped).
//
// Main thread only.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondrel/preset_io.hpp"

namespace ondrel::native {

// The dialog programs, in order of preference.
enum class DialogProgram { Zenity, Kdialog };

// The program and arguments of one dialog (argv[0] is the program's full path).
struct DialogCommand {
  DialogProgram program = DialogProgram::Zenity;
  std::vector<std::string> argv;
};

// The first of zenity and kdialog that is an executable file in one of PATH's directories.
std::optional<std::pair<DialogProgram, std::filesystem::path>> find_dialog_program();

// The dialog's command line. `export_name` is the suggested file name of an export, none for
// an import; `parent_window` is the X window the dialog belongs to (0: none).
DialogCommand dialog_command(DialogProgram program, const std::filesystem::path& path,
                             const std::optional<std::string>& export_name, std::uint32_t parent_window);

class NativePresetIo final : public PresetIo {
 public:
  // `parent_window`: the editor's X window, whose dialogs stay above it.
  explicit NativePresetIo(std::uint32_t parent_window);
  ~NativePresetIo() override;
  NativePresetIo(const NativePresetIo&) = delete;
  NativePresetIo& operator=(const NativePresetIo&) = delete;

  void export_file(std::string_view suggested_name, std::string_view text) override;
  void import_file() override;
  std::optional<IoEvent> take_event() override;

  bool is_pending() const noexcept { return pending_ != nullptr; }

 private:
  struct Pending;
  void start(std::optional<std::string> export_name, std::optional<std::string> text);
  void finish(Pending& pending, std::optional<std::string> chosen);

  std::uint32_t parent_window_;
  std::unique_ptr<Pending> pending_;
  std::deque<IoEvent> events_;
};

}  // namespace ondrel::native
