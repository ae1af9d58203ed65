/*
 * Runs a program on a pseudo-terminal and feeds its output into a libvterm screen that tests can
 * query. Start opens the terminal, prepares the screen and forks the child. After that, ReadOnce
 * is the single path by which output reaches the counters and the screen, so Lines, Text and the
 * flags show only what Pump, WaitFor, Settle or WaitExit has already read. The free functions
 * write fixture configuration, pick cells out of a table row, and check that the program left the
 * terminal as it found it.
 */
#include "pty_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace ravlin::e2e {
namespace {

// Encodes one code point in one to four bytes, six low bits per continuation byte. For example
// 0x2503 becomes e2 94 83.
std::string Utf8(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return out;
}

// Expects a status from a waitpid call that reports only ended children, so whatever did not exit
// was ended by a signal. A child killed by SIGKILL gives {false, 9}.
ExitStatus Decode(int status) {
  if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
  return {false, WTERMSIG(status)};
}

}  // namespace

std::unique_ptr<PtyProcess> PtyProcess::Start(const std::string& program,
                                              const PtyOptions& options) {
  // The object owns the descriptors and the vterm from here on, so a throw further down releases
  // them through the destructor.
  std::unique_ptr<PtyProcess> p(new PtyProcess());
  p->rows_ = options.rows;
  p->cols_ = options.cols;
  winsize ws{static_cast<unsigned short>(options.rows), static_cast<unsigned short>(options.cols),
             0, 0};
  // The parent keeps the slave end open too: Modes reads it after the child has gone, and the
  // terminal does not hang up when the child closes its copies.
  if (::openpty(&p->master_, &p->slave_, nullptr, nullptr, &ws) != 0) {
    throw std::runtime_error("openpty failed");
  }
  ::fcntl(p->master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(p->slave_, F_SETFD, FD_CLOEXEC);
  ::tcgetattr(p->slave_, &p->before_);

  p->vt_ = vterm_new(options.rows, options.cols);
  vterm_set_utf8(p->vt_, 1);
  p->screen_ = vterm_obtain_screen(p->vt_);
  static const VTermScreenCallbacks kCallbacks = {.damage = nullptr,
                                                  .moverect = nullptr,
                                                  .movecursor = nullptr,
                                                  .settermprop = &PtyProcess::OnTermProp,
                                                  .bell = &PtyProcess::OnBell,
                                                  .resize = nullptr,
                                                  .sb_pushline = nullptr,
                                                  .sb_popline = nullptr};
  // libvterm keeps both pointers, hence the static table. The object's address stays the same when
  // the unique_ptr is moved.
  vterm_screen_set_callbacks(p->screen_, &kCallbacks, p.get());
  vterm_screen_enable_altscreen(p->screen_, 1);
  vterm_screen_reset(p->screen_, 1);

  // Everything the child needs is built before fork: after it, only exec.
  std::vector<std::string> args = {program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env;
  for (const auto& [k, v] : options.env) env.push_back(k + "=" + v);
  // These pointers refer to the characters inside args and env, so neither vector may change
  // between here and execve.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int null_fd = options.stdin_not_a_terminal ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
  int slave = p->slave_;

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // setsid comes first because only a session leader can take a controlling terminal. dup2 clears
  // close-on-exec on 0, 1 and 2, while the original descriptors close at exec. A failed exec shows
  // up as exit status 127.
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(null_fd >= 0 ? null_fd : slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (null_fd >= 0) ::close(null_fd);
  p->pid_ = pid;
  return p;
}

PtyProcess::~PtyProcess() {
  // Once status_ is set the child has been reaped and its pid may belong to another process, so it
  // must not be signalled.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  // The screen belongs to the vterm and is freed with it.
  if (vt_) vterm_free(vt_);
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

// Called by libvterm from within vterm_input_write, so the flags change only while ReadOnce runs.
int PtyProcess::OnTermProp(VTermProp prop, VTermValue* value, void* user) {
  auto* self = static_cast<PtyProcess*>(user);
  if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen_ = value->boolean;
  if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean;
  return 1;
}

int PtyProcess::OnBell(void* user) {
  ++static_cast<PtyProcess*>(user)->bells_;
  return 1;
}

// Loops because a write may take only part of the bytes; an error ends it and drops the rest.
void PtyProcess::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Returns true only when bytes arrived; a time-out, a poll error and a failed read all give false.
bool PtyProcess::ReadOnce(std::chrono::milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buf[65536];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  bytes_read_ += static_cast<size_t>(n);
  bel_bytes_ += static_cast<size_t>(std::count(buf, buf + n, '\a'));
  vterm_input_write(vt_, buf, static_cast<size_t>(n));
  return true;
}

void PtyProcess::Pump(std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  while (true) {
    // Rounds down to whole milliseconds, so less than 1 ms left counts as finished.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    ReadOnce(left);
  }
}

bool PtyProcess::WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred,
                         std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Tested before the first read, so a condition that already holds returns without waiting.
    if (pred(Lines())) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    ReadOnce(20ms);
  }
}

bool PtyProcess::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  // Searches the joined text rather than single lines, so text may contain "\n" and span rows.
  return WaitFor([&](const auto&) { return Text().find(text) != std::string::npos; }, timeout);
}

void PtyProcess::Settle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // Any output restarts the quiet period, even if it changes nothing visible. The limit is checked
  // between reads, so the call can overrun it by up to one quiet period.
  while (std::chrono::steady_clock::now() < end && ReadOnce(quiet)) {
  }
}

std::vector<std::string> PtyProcess::Lines() const {
  std::vector<std::string> lines;
  for (int row = 0; row < rows_; ++row) {
    std::string line;
    for (int col = 0; col < cols_; ++col) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
      if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;  // right half of a wide character
      // A cell never written counts as a space, which keeps later text in its column.
      if (cell.chars[0] == 0) {
        line += ' ';
        continue;
      }
      // A cell holds a base character and any combining marks, ended by zero if not full.
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
        line += Utf8(cell.chars[i]);
      if (cell.width == 2) ++col;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<int> PtyProcess::Columns(int row, uint32_t code_point) const {
  std::vector<int> cols;
  for (int col = 0; col < cols_; ++col) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    if (cell.chars[0] == code_point) cols.push_back(col);
  }
  return cols;
}

std::string PtyProcess::Text() const {
  auto lines = Lines();
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

void PtyProcess::Resize(int rows, int cols) {
  // Lines and Columns walk rows_ by cols_, so these must match the vterm's size.
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
  ::ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH to the child
}

void PtyProcess::Signal(int sig) { ::kill(pid_, sig); }

// The status is kept, so a later call returns it without waiting again.
std::optional<ExitStatus> PtyProcess::WaitExit(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = Decode(st);
      break;
    }
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    // Reading while waiting matters: a child blocked on a full terminal buffer would never exit.
    ReadOnce(10ms);
  }
  // Takes in output still buffered at exit, such as the sequences that leave the alternate screen.
  while (ReadOnce(0ms)) {
  }
  return status_;
}

termios PtyProcess::Modes() const {
  termios t{};
  ::tcgetattr(slave_, &t);
  return t;
}

void WriteApps(const std::string& home, const std::vector<FixtureApp>& apps) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(home) / ".murn" / "servers");
  for (const auto& a : apps) {
    fs::path dir = fs::path(home) / ".murn" / "servers" / a.server;
    fs::create_directories(dir);
    std::ofstream(dir / (a.name + ".env"))
        << "RECIPE=" << a.recipe << "\nDOMAIN=" << a.domain << "\n";
  }
}

// A cell counts only when a separator closes it, so a matching row has ten separators and nine
// cells, of which the last six are returned.
std::optional<Cells> RowCells(const std::vector<std::string>& lines, const std::string& domain) {
  const std::string sep = "┃";
  auto trim = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  for (const auto& line : lines) {
    // The space after the domain stops "a.example" from matching a row for "a.example.org".
    if (line.rfind(sep + domain + " ", 0) != 0) continue;
    std::vector<std::string> cells;
    size_t at = sep.size();
    for (size_t next; (next = line.find(sep, at)) != std::string::npos; at = next + sep.size()) {
      cells.push_back(trim(line.substr(at, next - at)));
    }
    // The first row that matches decides; with another cell count, later rows are not tried.
    if (cells.size() != 9) return std::nullopt;
    return Cells(cells.begin() + 3, cells.end());
  }
  return std::nullopt;
}

std::map<std::string, std::string> TestEnv(const std::string& home) {
  // The catalogue and its git host are reached through a proxy where nothing listens, so a
  // run resolves and reaches nothing off this machine (a test that wants a catalogue
  // serves one and says so).
  return {{"HOME", home},      {"TERM", "xterm-256color"},  {"PATH", "/usr/bin:/bin"},
          {"LANG", "C.UTF-8"}, {"HTTPS_PROXY", kDeadProxy}, {"HTTP_PROXY", kDeadProxy},
          {"NO_PROXY", ""}};
}

// WaitExit has to come first, since it drains the output that sets the screen flags. A failed
// ASSERT_TRUE leaves only this function, and the calling test goes on.
void ExpectQuitsRestored(PtyProcess& p, std::chrono::milliseconds within) {
  auto st = p.WaitExit(within);
  ASSERT_TRUE(st.has_value()) << "still running:\n" << p.Text();
  EXPECT_TRUE(st->exited);
  EXPECT_EQ(st->code, 0);
  EXPECT_FALSE(p.AltScreen());
  EXPECT_TRUE(p.CursorVisible());
  termios a = p.ModesBefore(), b = p.Modes();
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_TRUE(std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc));
}

}  // namespace ravlin::e2e
