// The built program in a pseudo-terminal, its screen read back with libvterm.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::e2e {

using namespace std::chrono_literals;

struct PtyOptions {
  int rows = 30;
  int cols = 100;
  std::vector<std::string> args;           // after the program's name
  std::map<std::string, std::string> env;  // the whole environment
  bool stdin_not_a_terminal = false;       // standard input from /dev/null
};

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // the exit status, or the signal's number
};

class PtyProcess {
 public:
  // Starts program in a new pseudo-terminal of the given size.
  static std::unique_ptr<PtyProcess> Start(const std::string& program, const PtyOptions& options);
  ~PtyProcess();  // kills the child when it still runs

  void Write(std::string_view bytes);
  // Reads what the child writes for up to d, or until it stops writing for quiet.
  void Pump(std::chrono::milliseconds d);
  // Pumps until pred holds over the screen lines, or the time-out passes.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred,
               std::chrono::milliseconds timeout = 5s);
  bool WaitForText(std::string_view text, std::chrono::milliseconds timeout = 5s);
  // Pumps until the screen has not changed for `quiet`.
  void Settle(std::chrono::milliseconds quiet = 150ms, std::chrono::milliseconds limit = 3s);

  // The screen as text, one line per row, blanks at the right removed.
  std::vector<std::string> Lines() const;
  std::string Text() const;  // the lines joined by "\n", blank rows at the end dropped
  // The columns (cells, from 0) of a row whose cell holds code_point first.
  std::vector<int> Columns(int row, uint32_t code_point) const;

  // New size: the terminal's size and the child gets SIGWINCH from the kernel.
  void Resize(int rows, int cols);
  void Signal(int sig);
  std::optional<ExitStatus> WaitExit(std::chrono::milliseconds timeout = 5s);

  // The terminal's modes now; those from before the child started.
  termios Modes() const;
  const termios& ModesBefore() const { return before_; }
  bool AltScreen() const { return alt_screen_; }
  bool CursorVisible() const { return cursor_visible_; }
  size_t BytesRead() const { return bytes_read_; }
  // The bells the terminal rang, and the BEL bytes among what was read: more bytes
  // than bells is a BEL inside an escape sequence (it ends an OSC string there).
  size_t Bells() const { return bells_; }
  size_t BelBytes() const { return bel_bytes_; }
  pid_t Pid() const { return pid_; }

  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

 private:
  PtyProcess() = default;
  bool ReadOnce(std::chrono::milliseconds timeout);
  static int OnTermProp(VTermProp prop, VTermValue* value, void* user);
  static int OnBell(void* user);

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  termios before_{};
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_ = 0, cols_ = 0;
  bool alt_screen_ = false;
  bool cursor_visible_ = true;
  size_t bytes_read_ = 0;
  size_t bells_ = 0;
  size_t bel_bytes_ = 0;
};

// A configuration tree under home: $HOME/.murn/servers/<server>/<name>.env.
struct FixtureApp {
  std::string name, server, recipe, domain;
};
void WriteApps(const std::string& home, const std::vector<FixtureApp>& apps);

// Status, Version, Updates, Chaos, Chaos version, Auto-update: the cells of a table row after
// Domain, Server and Recipe.
using Cells = std::vector<std::string>;

// The cells of the table row whose Domain is `domain`, after the first three columns; none
// when the screen has no such row.
std::optional<Cells> RowCells(const std::vector<std::string>& lines, const std::string& domain);

// A proxy on loopback where nothing listens: every request through it fails at once.
inline constexpr const char* kDeadProxy = "http://127.0.0.1:1";

// The environment the program runs with in these tests: HOME, TERM, PATH, LANG, and
// kDeadProxy for the catalogue (HTTPS_PROXY, HTTP_PROXY; NO_PROXY empty).
std::map<std::string, std::string> TestEnv(const std::string& home);

// The program ends within `within` with status 0, off the alternate screen, the
// cursor shown and the terminal modes as they were before it started.
void ExpectQuitsRestored(PtyProcess& p, std::chrono::milliseconds within = std::chrono::seconds(5));

}  // namespace ravlin::e2e
