#include "sys/process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/format.h"
#include "sys/child_watcher.h"
#include "sys/fd.h"

extern char** environ;

namespace ravlin::sys {

namespace {

// How long a dropped child is waited for after its SIGKILL.
constexpr std::chrono::seconds kDropWait{10};

base::Error ExecError(const std::string& file, std::string_view why) {
  return base::Error{"exec: " + base::QuoteText(file) + ": " + std::string(why)};
}

bool IsExecutableFile(const std::string& path) {
  // Any of the three execute bits is enough, so execve may still refuse a file accepted here.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The pointers borrow from items, which must outlive the result unchanged. The closing null is the
// end mark execve needs.
std::vector<char*> CStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

base::Result<std::string> LookPath(const std::string& file, const std::string& path_env) {
  if (file.find('/') != std::string::npos) return file;  // no lookup; the start reports failures
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path_env.find(':', start);
    std::string dir = path_env.substr(start, end == std::string::npos ? end : end - start);
    // An empty entry means the current directory: "/a::/b" searches /a, then ".", then /b.
    if (dir.empty()) dir = '.';
    std::string candidate = dir + "/" + file;
    if (IsExecutableFile(candidate)) {
      // A relative match ends the search with an error, even if a later entry has the program too.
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

Child::Child(std::shared_ptr<detail::ChildState> state) : state_(std::move(state)) {}

Child::~Child() {
  bool exited;
  {
    std::lock_guard lock(state_->mu);
    exited = state_->exited;
  }
  if (exited) return;
  Signal(SIGKILL);
  WaitFor(kDropWait);
}

pid_t Child::Pid() const { return state_->pid; }

void Child::Signal(int sig) const {
  std::lock_guard lock(state_->mu);
  // The pidfd is closed when the exit is collected, under the same lock.
  if (!state_->exited) ::syscall(SYS_pidfd_send_signal, state_->pidfd.Get(), sig, nullptr, 0);
}

void Child::SignalGroup(int sig) const {
  std::lock_guard lock(state_->mu);
  // Until the exit is collected the pid, and with it the group's id, cannot be reused.
  if (!state_->exited) ::kill(-state_->pid, sig);
}

std::optional<ExitErr> Child::WaitFor(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  // The outer optional tells whether the exit came in time, the inner one how it went: exit status
  // 0 gives a present value that holds no error.
  if (!state_->cv.wait_for(lock, limit, [&] { return state_->exited; })) return std::nullopt;
  return state_->outcome;
}

base::Result<std::unique_ptr<Child>> Start(const Spec& spec) {
  // A NUL would cut its word short on the way to exec: the child would be given
  // another user or host than asked. Refused as Go's exec refuses it.
  for (const auto* words : {&spec.argv, &spec.env}) {
    for (const auto& w : *words) {
      if (w.find('\0') != std::string::npos) {
        return base::Fail(base::ErrnoError("fork/exec", spec.path, EINVAL));
      }
    }
  }
  auto err_pipe = MakePipe();
  if (!err_pipe) return base::Fail(err_pipe.error());
  std::vector<char*> argv = CStrings(spec.argv);
  std::vector<char*> envp = CStrings(spec.env);
  detail::ForkJob job{spec.path.c_str(), argv.data(),    envp.data(),
                      spec.stdin_fd,     spec.stdout_fd, err_pipe->write.Get()};
  auto state = std::make_shared<detail::ChildState>();
  state->on_stderr = spec.on_stderr;
  state->end_group_at_exit = spec.end_group_at_exit;
  detail::StartWatched(job, state, std::move(err_pipe->read));
  err_pipe->write.Reset();
  if (job.error != 0) return base::Fail(base::ErrnoError("fork/exec", spec.path, job.error));
  return std::make_unique<Child>(std::move(state));
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  // environ itself can be null, for instance after clearenv.
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

void RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);  // a refusal leaves the soft limit, which still works
}

std::size_t OpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  return lim.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(-1)
                                       : static_cast<std::size_t>(lim.rlim_cur);
}

}  // namespace ravlin::sys
