#include "tui/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iterator>
#include <mutex>

#include "base/log.h"
#include "base/write.h"
#include "tui/style.h"

namespace ravlin::tui {
namespace {

constexpr std::string_view kEnter = "\x1b[?1049h\x1b[2J\x1b[H\x1b[?25l";
constexpr std::string_view kLeave = "\x1b[?25h\x1b[?1049l";

// The signals that end the program as "q" does: an interrupt, a terminate, the
// terminal (or the ssh session under it) closed, a quit from outside (ctrl+\ is a key).
constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kNumQuitSignals = std::size(kQuitSignals);

// The one prepared terminal of the process. The signal handlers, the
// before-fatal hook and the loop reach it here; the lock keeps a restore from
// another thread from landing in the middle of a frame.
struct Prepared {
  std::mutex mu;
  bool active = false;
  int in_fd = -1;
  int out_fd = -1;
  bool raw = false;
  termios saved{};
  struct sigaction old_quit[kNumQuitSignals] {};  // in the order of kQuitSignals
  struct sigaction old_winch {};
};
Prepared prepared;

std::atomic<int> signal_fd{-1};
std::atomic<bool> quit_signal{false};
std::atomic<bool> winch_signal{false};

// Signals only record and wake the loop.
void OnSignal(int sig) {
  int saved_errno = errno;
  if (sig == SIGWINCH) {
    winch_signal.store(true);
  } else {
    quit_signal.store(true);
  }
  int fd = signal_fd.load();
  if (fd >= 0) [[maybe_unused]]
    auto n = ::write(fd, "s", 1);
  errno = saved_errno;
}

// Undoes every change, once; later calls do nothing.
void RestoreLocked() {
  if (!prepared.active) return;
  prepared.active = false;
  signal_fd.store(-1);
  base::WriteAll(prepared.out_fd, kLeave);
  if (prepared.raw) ::tcsetattr(prepared.in_fd, TCSANOW, &prepared.saved);
  for (size_t i = 0; i < kNumQuitSignals; ++i) {
    ::sigaction(kQuitSignals[i], &prepared.old_quit[i], nullptr);
  }
  ::sigaction(SIGWINCH, &prepared.old_winch, nullptr);
}

void RestoreBeforeFatal() {
  std::lock_guard lock(prepared.mu);
  RestoreLocked();
}

}  // namespace

base::Result<WindowSizeMsg> TerminalSize(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) {
    return base::Fail(base::ErrnoOnly(errno));
  }
  return WindowSizeMsg{ws.ws_col, ws.ws_row};
}

namespace detail {

Terminal::Terminal(ProgramOptions options) : options_(options), decoder_(options.esc_timeout) {}

Terminal::~Terminal() {
  Restore();
}

base::Status Terminal::Open() {
  // Writing to a pipe whose reader died must fail, not end the program: also
  // for the commands that start before the terminal is prepared.
  std::signal(SIGPIPE, SIG_IGN);
  auto wake = sys::MakePipe(O_NONBLOCK);
  if (!wake) {
    return base::Fail("error creating the wake pipe: " + base::ErrnoText(wake.error().sys_errno));
  }
  wake_ = std::move(*wake);
  return {};
}

base::Status Terminal::Start() {
  std::lock_guard lock(prepared.mu);
  if (prepared.active) return base::Fail("the terminal is already in use");
  prepared.in_fd = options_.input_fd;
  prepared.out_fd = options_.output_fd;
  prepared.raw = false;
  read_input_ = ::isatty(options_.input_fd) == 1;
  if (read_input_) {
    if (::tcgetattr(options_.input_fd, &prepared.saved) != 0) {
      return base::Fail("error entering raw mode: " + base::ErrnoText(errno));
    }
    termios raw = prepared.saved;
    ::cfmakeraw(&raw);  // also clears ISIG: ctrl+c arrives as a key
    // The renderer positions every line itself; keeping output processing on
    // lets lines that others write to the terminal (log lines) start at the left edge.
    raw.c_oflag |= OPOST | ONLCR;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(options_.input_fd, TCSANOW, &raw) != 0) {
      return base::Fail("error entering raw mode: " + base::ErrnoText(errno));
    }
    prepared.raw = true;
  }
  SetProfile(DetectProfile(options_.settings, ::isatty(options_.output_fd) == 1));
  prepared.active = true;
  if (!base::WriteAll(options_.output_fd, kEnter)) {
    int e = errno;
    RestoreLocked();
    return base::Fail("error preparing the terminal: " + base::ErrnoText(e));
  }
  quit_signal.store(false);
  winch_signal.store(false);
  signal_fd.store(wake_.write.Get());
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kNumQuitSignals; ++i) {
    ::sigaction(kQuitSignals[i], &sa, &prepared.old_quit[i]);
  }
  ::sigaction(SIGWINCH, &sa, &prepared.old_winch);
  base::SetBeforeFatal(&RestoreBeforeFatal);
  started_ = true;
  return {};
}

void Terminal::Restore() {
  if (!started_) return;
  started_ = false;
  std::lock_guard lock(prepared.mu);
  RestoreLocked();
}

std::optional<WindowSizeMsg> Terminal::Size() const {
  if (auto s = TerminalSize(options_.output_fd)) return *s;
  if (auto s = TerminalSize(options_.input_fd)) return *s;
  return std::nullopt;
}

Events Terminal::Wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
  using Clock = std::chrono::steady_clock;
  Events events;
  if (auto keys_due = decoder_.Deadline(); keys_due && (!deadline || *keys_due < *deadline)) {
    deadline = keys_due;
  }
  int timeout = -1;
  if (deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    timeout = static_cast<int>(std::max<long>(left.count(), 0));
  }
  pollfd fds[2] = {{wake_.read.Get(), POLLIN, 0}, {options_.input_fd, POLLIN, 0}};
  int n = ::poll(fds, read_input_ ? 2 : 1, timeout);
  if (n > 0 && (fds[0].revents & POLLIN)) {
    char buf[256];
    while (::read(wake_.read.Get(), buf, sizeof buf) > 0) {
    }
  }
  if (n > 0 && read_input_ && fds[1].revents) {
    char buf[4096];
    ssize_t got = ::read(options_.input_fd, buf, sizeof buf);
    if (got > 0) {
      events.keys = decoder_.Feed(std::string_view(buf, static_cast<size_t>(got)), Clock::now());
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      read_input_ = false;  // the terminal went away: no more keys
    }
  }
  auto late = read_input_ ? decoder_.Expire(Clock::now()) : decoder_.Flush();
  events.keys.insert(events.keys.end(), late.begin(), late.end());
  if (quit_signal.exchange(false)) events.quit = true;
  if (winch_signal.exchange(false)) events.size = Size();
  return events;
}

void Terminal::Draw(std::string_view view, bool bell) {
  std::string bytes = renderer_.Frame(view, bell);
  if (bytes.empty()) return;
  std::lock_guard lock(prepared.mu);
  if (prepared.active) base::WriteAll(options_.output_fd, bytes);
}

}  // namespace detail
}  // namespace ravlin::tui
