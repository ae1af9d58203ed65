// Child processes. One long-lived thread forks them all, so that the parent-death
// signal (which follows the forking thread, not the process) fires only when the
// program ends; the same thread reads their standard error and collects their
// exits (through their pidfds): children cost no thread of their own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ravlin::sys {

// How a child ended: none for exit status 0, else "exit status N" or "signal: killed".
using ExitErr = std::optional<base::Error>;

namespace detail {
struct ChildState;
}  // namespace detail

// PATH lookup for a program name without a slash, in path_env (a PATH value,
// handed down from main). A match found through a relative PATH entry is refused.
base::Result<std::string> LookPath(const std::string& file, const std::string& path_env);

struct Spec {
  std::string path;               // program file to execute
  std::vector<std::string> argv;  // program name first
  std::vector<std::string> env;   // "KEY=value"
  int stdin_fd = -1;              // child's ends of the pipes; the caller closes them
  int stdout_fd = -1;             // (may be the same descriptor, a socket)
  // Called with each piece of the child's standard error, on the watcher thread and
  // before the exit is collected (the child's pid is still its own there). A child
  // that writes without end is read at a bounded pace.
  std::function<void(std::string_view chunk)> on_stderr;
  // When the child ends, its process group (what it started, in its session) is
  // killed before the exit is collected: no helper of it lives on.
  bool end_group_at_exit = false;
};

class Child {
 public:
  explicit Child(std::shared_ptr<detail::ChildState> state);
  // Kills the child unless it has exited, and waits (a while) for its exit.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const;
  // Sends sig unless the exit has been collected; never reaches a reused pid.
  void Signal(int sig) const;
  // Sends sig to the child's whole process group (it leads a session of its own), so
  // that helpers it started go too; only while its exit is not collected.
  void SignalGroup(int sig) const;
  // The exit outcome once collected, or none when `limit` passes first.
  std::optional<ExitErr> WaitFor(std::chrono::milliseconds limit) const;

 private:
  std::shared_ptr<detail::ChildState> state_;
};

// Starts the child: its parent-death signal is SIGKILL, it runs in a new
// session, and standard input and output are the given descriptors.
base::Result<std::unique_ptr<Child>> Start(const Spec& spec);

// The whole environment of this process, as "KEY=value" entries.
std::vector<std::string> Environ();

// Raises the soft limit on open descriptors to the hard one: every kept server
// holds a few, and the usual soft 1024 is far below what the system allows.
void RaiseOpenFileLimit();

// The soft limit on open descriptors now.
std::size_t OpenFileLimit();

}  // namespace ravlin::sys
