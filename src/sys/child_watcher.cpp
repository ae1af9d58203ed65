#include "sys/child_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ravlin::sys::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Standard error is read in pieces of at most kPiece, and at most kWindowBytes of
// one child's per kWindow: a child that writes it without end costs a few reads a
// second, not a core (its writes wait meanwhile).
constexpr std::size_t kPiece = std::size_t{64} << 10;
constexpr std::size_t kWindowBytes = std::size_t{64} << 10;
constexpr auto kWindow = std::chrono::milliseconds(100);
// What is read after the exit at most: the child's last words are in the pipe, but a
// helper it left behind may still write.
constexpr std::size_t kLastWords = std::size_t{256} << 10;
// The watcher looks at its queue at least this often, even with nothing to do.
constexpr int kIdleWaitMs = 10'000;

ExitErr FromWaitStatus(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return base::Error{"exit status " + std::to_string(WEXITSTATUS(status))};
  }
  if (WIFSIGNALED(status)) {
    const char* descr = sigdescr_np(WTERMSIG(status));
    std::string text = descr ? descr : "signal " + std::to_string(WTERMSIG(status));
    if (!text.empty())
      text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return base::Error{"signal: " + text};
  }
  return base::Error{"exit status unknown"};
}

[[noreturn]] void ReportAndExit(int report_fd, int e) {
  [[maybe_unused]] auto n = ::write(report_fd, &e, sizeof e);
  ::_exit(127);
}

// Between vfork and exec: system calls only, on the parent's memory (signals blocked).
[[noreturn]] void ExecChild(const ForkJob& job, pid_t parent, int report_fd) {
  auto fail = [&](int e) { ReportAndExit(report_fd, e); };
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (::getppid() != parent) ::_exit(1);  // the parent is already gone
  if (::setsid() < 0) fail(errno);
  int in = ::fcntl(job.in_fd, F_DUPFD_CLOEXEC, 3);
  int out = ::fcntl(job.out_fd, F_DUPFD_CLOEXEC, 3);
  int err = ::fcntl(job.err_fd, F_DUPFD_CLOEXEC, 3);
  if (in < 0 || out < 0 || err < 0) fail(errno);
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) fail(errno);
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // descriptors opened without O_CLOEXEC elsewhere
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_DFL) continue;
    // The program ignores SIGPIPE for itself; its children get the default.
    if (old.sa_handler != SIG_IGN || s == SIGPIPE) ::sigaction(s, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(job.path, job.argv, job.envp);
  ReportAndExit(report_fd, errno);
}

void ReapNow(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Starts the child; gives its pidfd (pid in *pid), or -1 with job.error set.
int Fork(ForkJob& job, pid_t* pid) {
  pid_t parent = ::getpid();
  auto report = MakePipe();
  if (!report) {
    job.error = report.error().sys_errno;
    return -1;
  }
  // vfork: no copy of this process's page tables, and no copy-on-write faults in its other
  // threads afterwards; a fork of a process with many children cost milliseconds each. The
  // child only makes system calls until exec; no handler of ours may run in it meanwhile.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t child = ::vfork();
  if (child == 0) ExecChild(job, parent, report->write.Get());
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = fork_errno;
  report->write.Reset();
  if (child < 0) {
    job.error = errno;
    return -1;
  }
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report->read.Get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    ReapNow(child);
    job.error = child_errno;
    return -1;
  }
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd < 0) {
    job.error = errno;
    ::kill(child, SIGKILL);  // not reaped yet, so the pid is still ours
    ReapNow(child);
    return -1;
  }
  *pid = child;
  return pidfd;
}

// The one thread. Started by the first child; stopped and joined when the program's
// statics go, after main has returned (its children then get their parent-death signal).
class Watcher {
 public:
  struct Request {
    ForkJob* job;
    const std::shared_ptr<ChildState>* state;
    UniqueFd err;
    bool done = false;
  };

  static Watcher& Get() {
    static Watcher watcher;
    return watcher;
  }

  ~Watcher() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      Wake();
    }
    if (thread_.joinable()) thread_.join();
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  void Run(Request& request) {
    std::unique_lock lock(mu_);
    if (stopping_ || !thread_.joinable()) {
      request.job->error = start_errno_ != 0 ? start_errno_ : ECANCELED;
      return;
    }
    queue_.push_back(&request);
    Wake();
    // The fork and exec report take moments; the thread always comes back to its queue.
    done_.wait(lock, [&] { return request.done; });
  }

 private:
  struct Watched {
    std::shared_ptr<ChildState> state;
    UniqueFd err;
    bool err_polled = false;  // in the epoll set (not while paused)
    Clock::time_point window_start;
    std::size_t window_bytes = 0;
  };

  Watcher()
      : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        buf_(kPiece) {
    // A write to the pipe of a child that has died must fail, not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    if (!epoll_ || !wake_ || ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, wake_.Get(), &ev) != 0) {
      start_errno_ = errno;
      return;
    }
    thread_ = std::thread([this] { Loop(); });
  }

  void Wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.Get(), &one, sizeof one);
  }

  bool Poll(int fd, std::uint64_t data) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = data;
    return ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &ev) == 0;
  }
  void Unpoll(int fd) { ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr); }

  void Loop() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::array<epoll_event, 64> events{};
    for (;;) {
      int n = ::epoll_wait(epoll_.Get(), events.data(), static_cast<int>(events.size()),
                           NextWaitMs(Clock::now()));
      for (int i = 0; i < n; ++i) {
        const std::uint64_t data = events[static_cast<std::size_t>(i)].data.u64;
        if (data == 0) {
          std::uint64_t count;
          [[maybe_unused]] auto r = ::read(wake_.Get(), &count, sizeof count);
          continue;
        }
        auto it = watched_.find(data / 2);
        if (it == watched_.end()) continue;  // ended earlier in this batch
        if (data % 2 == 1) {
          OnStderr(it->second);
        } else {
          OnExit(it);
        }
      }
      ResumeDue(Clock::now());
      std::unique_lock lock(mu_);
      while (!queue_.empty()) {
        Request* request = queue_.front();
        queue_.pop_front();
        lock.unlock();
        Adopt(*request);
        lock.lock();
        request->done = true;
        done_.notify_all();
      }
      if (stopping_) return;
    }
  }

  void Adopt(Request& request) {
    ChildState& state = **request.state;
    pid_t pid = -1;
    UniqueFd pidfd(Fork(*request.job, &pid));
    if (!pidfd) return;
    const std::uint64_t id = next_id_++;
    if (!Poll(pidfd.Get(), id * 2)) {
      request.job->error = errno;
      ::kill(pid, SIGKILL);
      ReapNow(pid);
      return;
    }
    state.pid = pid;
    state.pidfd = std::move(pidfd);
    Watched& w = watched_[id];
    w.state = *request.state;
    w.err = std::move(request.err);
    ::fcntl(w.err.Get(), F_SETFL, ::fcntl(w.err.Get(), F_GETFL) | O_NONBLOCK);
    w.err_polled = Poll(w.err.Get(), id * 2 + 1);
    w.window_start = Clock::now();
  }

  // Reads up to `budget` bytes of w's standard error that are there now, handing
  // them on; closes it at its end. Gives the count read.
  std::size_t ReadErr(Watched& w, std::size_t budget) {
    std::size_t total = 0;
    while (w.err && total < budget) {
      ssize_t n = ::read(w.err.Get(), buf_.data(), std::min(buf_.size(), budget - total));
      if (n > 0) {
        total += static_cast<std::size_t>(n);
        if (w.state->on_stderr) {
          w.state->on_stderr(std::string_view(buf_.data(), static_cast<std::size_t>(n)));
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (w.err_polled) Unpoll(w.err.Get());
      w.err.Reset();
    }
    return total;
  }

  void OnStderr(Watched& w) {
    const auto now = Clock::now();
    if (now - w.window_start >= kWindow) {
      w.window_start = now;
      w.window_bytes = 0;
    }
    w.window_bytes += ReadErr(w, kWindowBytes - w.window_bytes);
    if (w.err && w.window_bytes >= kWindowBytes) {
      Unpoll(w.err.Get());  // until the window ends (ResumeDue)
      w.err_polled = false;
    }
  }

  void ResumeDue(Clock::time_point now) {
    for (auto& [id, w] : watched_) {
      if (!w.err || w.err_polled || now - w.window_start < kWindow) continue;
      w.window_start = now;
      w.window_bytes = 0;
      w.err_polled = Poll(w.err.Get(), id * 2 + 1);
    }
  }

  int NextWaitMs(Clock::time_point now) const {
    auto wait = std::chrono::milliseconds(kIdleWaitMs);
    for (const auto& [id, w] : watched_) {
      if (!w.err || w.err_polled) continue;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(w.window_start + kWindow - now);
      wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    return static_cast<int>(wait.count());
  }

  void OnExit(std::unordered_map<std::uint64_t, Watched>::iterator it) {
    Watched& w = it->second;
    ChildState& state = *w.state;
    ReadErr(w, kLastWords);
    // Not reaped yet: the exited child still holds its pid, and so its group's id.
    if (state.end_group_at_exit) ::kill(-state.pid, SIGKILL);
    {
      // Reaped under the lock, so that a signal sent under it never finds the pid free again.
      std::lock_guard lock(state.mu);
      int status = 0;
      pid_t got;
      do {
        got = ::waitpid(state.pid, &status, WNOHANG);
      } while (got < 0 && errno == EINTR);
      if (got == 0) return;  // not yet collectable; its pidfd tells again
      state.outcome = got > 0 ? FromWaitStatus(status) : base::Error{"exit status unknown"};
      state.exited = true;
      Unpoll(state.pidfd.Get());
      state.pidfd.Reset();
    }
    state.cv.notify_all();
    if (w.err_polled) Unpoll(w.err.Get());
    watched_.erase(it);
  }

  UniqueFd epoll_;
  UniqueFd wake_;
  int start_errno_ = 0;
  std::mutex mu_;
  std::condition_variable done_;
  std::deque<Request*> queue_;
  bool stopping_ = false;
  // The watcher thread's own.
  std::unordered_map<std::uint64_t, Watched> watched_;
  std::uint64_t next_id_ = 1;
  std::vector<char> buf_;
  std::thread thread_;
};

}  // namespace

void StartWatched(ForkJob& job, const std::shared_ptr<ChildState>& state, UniqueFd err) {
  Watcher::Request request{&job, &state, std::move(err)};
  Watcher::Get().Run(request);
}

}  // namespace ravlin::sys::detail
