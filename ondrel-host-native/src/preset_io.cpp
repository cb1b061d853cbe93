/*
 * Lets the user pick a preset file through zenity or kdialog, run as a child process, and then
 * reads or writes that file. A request starts the dialog and records it as pending; nothing waits
 * for the answer. The owner has to keep calling take_event(), which drains the dialog's output
 * pipe, reaps the child, does the file work and hands out queued results one at a time. One dialog
 * can be pending at a time, failures come back as message events, and a cancelled dialog yields no
 * event.
 */
#include "ondrel/native/preset_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "ondrel/base/text.hpp"

namespace ondrel::native {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NO_DIALOG = "no file dialog is available (install zenity or kdialog)";
// A dialog answers one path; more than this is not a path.
constexpr std::size_t MAX_OUTPUT = 64 * 1024;

bool is_library_name(std::string_view name) {
  const fs::path p{std::string(name)};
  // The last dot decides and case matters: "a.b.presetbank" is a library, "a.PRESETBANK" is not.
  return p.extension() == ".presetbank";
}

// `bytes` with each ill-formed UTF-8 byte replaced by U+FFFD.
std::string lossy(std::string_view bytes) {
  std::string out;
  // The loop relies on decode_utf8 reporting a length of at least 1 for ill-formed input too, or
  // it would not advance.
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decode_utf8(bytes, i);
    if (c.code) {
      out.append(bytes.substr(i, c.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += c.length;
  }
  return out;
}

// Writes `text` to `path` through a temporary file beside it and a rename, so an existing
// file is never left half replaced.
Status write_file(const fs::path& path, std::string_view text) {
  // "Lead.preset" becomes ".Lead.preset.XXXXXX", and mkstemp replaces the X's in place, so temp
  // afterwards holds the real name. Staying in the target's directory keeps the rename within one
  // file system, where it replaces the target in a single step.
  std::string hidden_name = path.filename().string();
  hidden_name.insert(0, 1, '.');
  hidden_name.append(".XXXXXX");
  std::string temp = (path.parent_path() / hidden_name).string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    return error(std::strerror(errno));
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A signal can interrupt a write before any byte went out; that is a retry, not a failure. A
    // short write just moves the position on.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // The error number is kept first because close and unlink may overwrite errno.
      const int e = errno;
      close(fd);
      unlink(temp.c_str());
      return error(std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // Other programs should see the permissions a new file gets, not mkstemp's 0600.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so the old value is put straight back. With a mask of
  // 022 the file ends up as 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  // Closing comes first because it can still report a write error, and then the rename is not
  // attempted and the existing file stays as it was.
  if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    unlink(temp.c_str());
    return error(std::strerror(e));
  }
  return success();
}

// With HOME set to /home/u, "Lead.preset" gives "/home/u/Lead.preset" and no name gives "/home/u".
// Without HOME a name stays relative, and no name gives "." rather than an empty argument.
std::string start_path(const std::optional<std::string>& name) {
  const char* home = std::getenv("HOME");
  fs::path dir = home != nullptr && *home != '\0' ? fs::path(home) : fs::path();
  if (name) {
    return (dir / *name).string();
  }
  return dir.empty() ? std::string(".") : dir.string();
}

}  // namespace

// Each program is looked for along the whole PATH before the next, so a zenity in the last
// directory wins over a kdialog in the first.
std::optional<std::pair<DialogProgram, fs::path>> find_dialog_program() {
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (const auto& [program, name] :
       {std::pair{DialogProgram::Zenity, "zenity"}, std::pair{DialogProgram::Kdialog, "kdialog"}}) {
    std::string_view rest = dirs;
    while (true) {
      const std::size_t colon = rest.find(':');
      // Without a further colon substr takes the rest, which is the last entry. "/usr/bin::/bin"
      // yields "/usr/bin", an empty entry and "/bin".
      const std::string_view dir = rest.substr(0, colon);
      // An empty entry would mean the current directory: never run a program from there.
      if (!dir.empty() && dir.front() == '/') {
        const fs::path candidate = fs::path(std::string(dir)) / name;
        struct stat st {};
        // Directories also pass an X_OK test, hence the check for a regular file. stat follows
        // symbolic links, so a linked program is accepted.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
          return std::pair{program, candidate};
        }
      }
      if (colon == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(colon + 1);
    }
  }
  return std::nullopt;
}

// Element 0 is the program's path, and each further element reaches the program as one argument.
// No shell is involved, so spaces and quotes in names need no escaping. An absent export name
// means an import.
DialogCommand dialog_command(DialogProgram program, const fs::path& path,
                             const std::optional<std::string>& export_name, std::uint32_t parent_window) {
  const bool library = export_name && is_library_name(*export_name);
  const std::string title = !export_name ? "Import Presets" : library ? "Export User Presets" : "Export Preset";
  DialogCommand command{program, {path.string()}};
  auto& a = command.argv;
  if (program == DialogProgram::Zenity) {
    a.push_back("--file-selection");
    if (export_name) {
      a.push_back("--save");
    }
    a.push_back("--title=" + title);
    if (export_name) {
      a.push_back("--filename=" + start_path(export_name));
      a.push_back(library ? "--file-filter=Preset library | *.presetbank" : "--file-filter=Preset | *.preset");
    } else {
      a.push_back("--file-filter=Preset or library | *.preset *.presetbank");
    }
  } else {
    // Zero means there is no parent window to attach the dialog to. The zenity branch does not use
    // the parent.
    if (parent_window != 0) {
      a.push_back("--attach");
      a.push_back(std::to_string(parent_window));
    }
    a.push_back("--title");
    a.push_back(title);
    if (export_name) {
      a.push_back("--getsavefilename");
      a.push_back(start_path(export_name));
      a.push_back(library ? "Preset library (*.presetbank)" : "Preset (*.preset)");
    } else {
      a.push_back("--getopenfilename");
      a.push_back(start_path(std::nullopt));
      a.push_back("Preset or library (*.preset *.presetbank)");
    }
  }
  return command;
}

// Exists from a successful spawn until the dialog has been reaped. It has no destructor of its
// own: take_event() or ~NativePresetIo() must close the descriptor and wait for the child.
struct NativePresetIo::Pending {
  pid_t pid = -1;
  int fd = -1;
  bool eof = false;
  std::string output;
  std::optional<std::string> export_text;  // none: an import
  bool library = false;
};

NativePresetIo::NativePresetIo(std::uint32_t parent_window) : parent_window_(parent_window) {}

NativePresetIo::~NativePresetIo() {
  if (pending_) {
    // SIGKILL cannot be caught or ignored, so the wait below does not depend on the user answering
    // the dialog. Waiting keeps a zombie from staying behind in the host.
    kill(pending_->pid, SIGKILL);
    close(pending_->fd);
    // A host that reaps children itself leaves nothing to wait for (ECHILD).
    while (waitpid(pending_->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

void NativePresetIo::export_file(std::string_view suggested_name, std::string_view text) {
  // Both views are copied because the text is written later, when the dialog has answered, long
  // after the caller's buffers may be gone.
  start(std::string(suggested_name), std::string(text));
}

void NativePresetIo::import_file() { start(std::nullopt, std::nullopt); }

void NativePresetIo::start(std::optional<std::string> export_name, std::optional<std::string> text) {
  // A request made while a dialog is open is dropped without an event.
  if (pending_) {
    return;
  }
  const std::string_view verb = export_name ? "Couldn't export: " : "Couldn't import: ";
  const auto program = find_dialog_program();
  if (!program) {
    events_.push_back(io_event::Message{std::string(verb) + std::string(NO_DIALOG)});
    return;
  }
  const DialogCommand command = dialog_command(program->first, program->second, export_name, parent_window_);
  int pipe_fds[2];
  // O_CLOEXEC closes both pipe ends in the child at exec, while the copy that dup2 makes as
  // descriptor 1 stays open. The child thus holds the write end just as its standard output.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    events_.push_back(io_event::Message{std::string(verb) + std::strerror(errno)});
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // posix_spawn wants mutable strings, so the arguments are copied. The pointers in argv lead into
  // this vector, which must not change before the spawn.
  std::vector<std::string> args = command.argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The error number is the return value, not errno.
  const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end has to go, or the read end would not report end of file after the
  // dialog exits.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    events_.push_back(io_event::Message{std::string(verb) + std::strerror(spawned)});
    return;
  }
  // Makes reads return at once when the dialog has written nothing yet, so polling does not stall
  // the caller.
  fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
  pending_ = std::make_unique<Pending>();
  pending_->pid = pid;
  pending_->fd = pipe_fds[0];
  pending_->export_text = std::move(text);
  pending_->library = export_name && is_library_name(*export_name);
}

std::optional<IoEvent> NativePresetIo::take_event() {
  if (pending_) {
    Pending& p = *pending_;
    while (!p.eof) {
      char buffer[4096];
      const ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n > 0) {
        // Output beyond the limit is still read but thrown away, so the dialog cannot get stuck on
        // a full pipe. The test precedes the append, so the text may pass the limit by less than
        // one buffer.
        if (p.output.size() < MAX_OUTPUT) {
          p.output.append(buffer, static_cast<std::size_t>(n));
        }
      } else if (n == 0) {
        p.eof = true;
      } else if (errno != EINTR) {
        break;  // nothing more for now
      }
    }
    if (p.eof) {
      int status = 0;
      // A child can close its output shortly before it exits. Then this returns 0, the dialog
      // stays pending, and the next call tries again without reading the pipe, as eof is
      // remembered.
      const pid_t reaped = waitpid(p.pid, &status, WNOHANG);
      if (reaped == p.pid || (reaped < 0 && errno == ECHILD)) {
        // Without a status (the host reaped the child) an answer on the output counts.
        const bool chose = reaped == p.pid ? WIFEXITED(status) && WEXITSTATUS(status) == 0 : true;
        // The path ends at the first newline, or at the end of the output if there is none. An
        // empty line counts as no choice.
        std::string line = p.output.substr(0, p.output.find('\n'));
        close(p.fd);
        // Taking ownership first leaves pending_ empty, so a new dialog can be started afterwards.
        // The reference p stays valid, as the object itself does not move.
        std::unique_ptr<Pending> done = std::move(pending_);
        finish(*done, chose && !line.empty() ? std::optional<std::string>(std::move(line)) : std::nullopt);
      }
    }
  }
  // Messages from a failed start are delivered here as well, in the order they were queued.
  if (events_.empty()) {
    return std::nullopt;
  }
  IoEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void NativePresetIo::finish(Pending& pending, std::optional<std::string> chosen) {
  if (!chosen) {
    return;  // cancelled
  }
  fs::path path(*chosen);
  if (!pending.export_text) {
    Result<std::string> text = read_text_file(path);
    if (text) {
      events_.push_back(io_event::Imported{std::move(*text)});
    } else {
      events_.push_back(io_event::Message{"Couldn't import: " + text.error()});
    }
    return;
  }
  // Dialogs keep what was typed; a name without the file type's extension gets it.
  const std::string extension = pending.library ? ".presetbank" : ".preset";
  // The extension is appended, not substituted: "Lead.v2" becomes "Lead.v2.preset".
  if (path.extension() != extension) {
    path += extension;
  }
  const Status written = write_file(path, *pending.export_text);
  if (written) {
    // The event carries the file name without its directory, made valid UTF-8 since file names on
    // disk may be any bytes.
    events_.push_back(io_event::Exported{lossy(path.filename().string())});
  } else {
    events_.push_back(io_event::Message{"Couldn't export: " + written.error()});
  }
}

}  // namespace ondrel::native
