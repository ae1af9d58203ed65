#include "sys/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "base/format.h"
#include "sys/fd.h"

extern char** environ;

namespace ravlin::sys {

namespace {

base::Error ExecError(const std::string& file, std::string_view why) {
  return base::Error{"exec: " + base::QuoteText(file) + ": " + std::string(why)};
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

[[nodiscard]] ExitErr FromWaitStatus(int status) {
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

struct Job {
  const char* path;
  char* const* argv;
  char* const* envp;
  int in_fd, out_fd, err_fd;
  pid_t pid = -1;
  int pidfd = -1;
  int error = 0;
  bool done = false;
};

[[noreturn]] void ReportAndExit(int report_fd, int e) {
  [[maybe_unused]] auto n = ::write(report_fd, &e, sizeof e);
  ::_exit(127);
}

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecChild(const Job& job, pid_t parent, int report_fd) {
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

void Fork(Job& job) {
  pid_t parent = ::getpid();
  auto report = MakePipe();
  if (!report) {
    job.error = report.error().sys_errno;
    return;
  }
  pid_t pid = ::fork();
  if (pid == 0) ExecChild(job, parent, report->write.Get());
  report->write.Reset();
  if (pid < 0) {
    job.error = errno;
    return;
  }
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report->read.Get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    job.error = child_errno;
    return;
  }
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    job.error = errno;
    ::kill(pid, SIGKILL);  // not reaped yet, so the pid is still ours
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  job.pid = pid;
  job.pidfd = pidfd;
}

// The one thread that forks. It lives until the process ends: its children's
// parent-death signal follows it. Joined when the process's statics go, after
// main has returned (every child is reaped by then).
class Forker {
 public:
  static Forker& Get() {
    static Forker forker;
    return forker;
  }

  ~Forker() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void Run(Job& job) {
    std::unique_lock lock(mu_);
    if (stopping_) {
      job.error = ECANCELED;
      return;
    }
    queue_.push_back(&job);
    wake_.notify_one();
    done_.wait(lock, [&] { return job.done; });
  }

 private:
  Forker() {
    // A write to the pipe of a child that has died must fail, not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    thread_ = std::thread([this] { Loop(); });
  }

  void Loop() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;
      Job* job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      Fork(*job);
      lock.lock();
      job->done = true;
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

std::vector<char*> CStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

struct Child::State {
  pid_t pid = -1;
  UniqueFd pidfd;
  std::mutex mu;
  std::condition_variable cv;
  bool exited = false;
  ExitErr outcome;
};

namespace {

// Delivers standard error until the child exits, drains what is left, reaps.
void WaitChild(std::shared_ptr<Child::State> state, UniqueFd err,
               std::function<void(std::string_view)> on_stderr) {
  const int err_fd = err.Get();
  char buf[32 * 1024];
  bool err_open = true;
  auto read_chunk = [&] {
    ssize_t n = ::read(err_fd, buf, sizeof buf);
    if (n > 0) {
      if (on_stderr) on_stderr(std::string_view(buf, static_cast<std::size_t>(n)));
      return true;
    }
    if (n < 0 && errno == EINTR) return true;
    if (n == 0 || errno != EAGAIN) err_open = false;
    return false;
  };
  ::fcntl(err_fd, F_SETFL, ::fcntl(err_fd, F_GETFL) | O_NONBLOCK);
  for (;;) {
    pollfd fds[2] = {{state->pidfd.Get(), POLLIN, 0}, {err_open ? err_fd : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) read_chunk();
    if (fds[0].revents != 0) break;
  }
  while (err_open && read_chunk()) {
  }
  err.Reset();
  int status = 0;
  // Reaped under the lock (the child has exited: no wait here), so that SignalGroup
  // never sees a pid that is free again.
  std::lock_guard lock(state->mu);
  while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
  }
  state->outcome = FromWaitStatus(status);
  state->exited = true;
  state->cv.notify_all();
}

}  // namespace

base::Result<std::string> LookPath(const std::string& file, const std::string& path_env) {
  if (file.find('/') != std::string::npos) return file;  // no lookup; the start reports failures
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path_env.find(':', start);
    std::string dir = path_env.substr(start, end == std::string::npos ? end : end - start);
    if (dir.empty()) dir = '.';
    std::string candidate = dir + "/" + file;
    if (IsExecutableFile(candidate)) {
      if (candidate[0] != '/') {
        return base::Fail(
            ExecError(file, "cannot run executable found relative to current directory"));
      }
      return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return base::Fail(ExecError(file, "executable file not found in $PATH"));
}

Child::Child(std::shared_ptr<State> state, std::thread waiter)
    : state_(std::move(state)), waiter_(std::move(waiter)) {}

// The waiting thread ends when the child does: a child still running is killed.
Child::~Child() {
  if (!waiter_.joinable()) return;
  bool exited;
  {
    std::lock_guard lock(state_->mu);
    exited = state_->exited;
  }
  if (!exited) Signal(SIGKILL);
  waiter_.join();
}

pid_t Child::Pid() const { return state_->pid; }

void Child::Signal(int sig) const {
  ::syscall(SYS_pidfd_send_signal, state_->pidfd.Get(), sig, nullptr, 0);
}

void Child::SignalGroup(int sig) const {
  std::lock_guard lock(state_->mu);
  // Until the exit is collected the pid, and with it the group's id, cannot be reused.
  if (!state_->exited) ::kill(-state_->pid, sig);
}

std::optional<ExitErr> Child::WaitFor(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  if (!state_->cv.wait_for(lock, limit, [&] { return state_->exited; })) return std::nullopt;
  return state_->outcome;
}

ExitErr Child::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->exited; });
  return state_->outcome;
}

base::Result<std::unique_ptr<Child>> Start(const Spec& spec) {
  auto err_pipe = MakePipe();
  if (!err_pipe) return base::Fail(err_pipe.error());
  std::vector<char*> argv = CStrings(spec.argv);
  std::vector<char*> envp = CStrings(spec.env);
  Job job{spec.path.c_str(), argv.data(),    envp.data(),
          spec.stdin_fd,     spec.stdout_fd, err_pipe->write.Get()};
  Forker::Get().Run(job);
  err_pipe->write.Reset();
  if (job.error != 0) return base::Fail(base::ErrnoError("fork/exec", spec.path, job.error));
  auto state = std::make_shared<Child::State>();
  state->pid = job.pid;
  state->pidfd.Reset(job.pidfd);
  std::thread waiter(WaitChild, state, std::move(err_pipe->read), spec.on_stderr);
  return std::make_unique<Child>(std::move(state), std::move(waiter));
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace ravlin::sys
