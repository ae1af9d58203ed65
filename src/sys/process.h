// Child processes started from one long-lived thread, so that the parent-death
// signal (which follows the forking thread, not the process) fires only when
// the program ends. Every child is reaped by a waiting thread that its Child owns.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace ravlin::sys {

// How a child ended: none for exit status 0, else "exit status N" or "signal: killed".
using ExitErr = std::optional<base::Error>;

// PATH lookup for a program name without a slash, in path_env (a PATH value,
// handed down from main). A match found through a relative PATH entry is refused.
base::Result<std::string> LookPath(const std::string& file, const std::string& path_env);

struct Spec {
  std::string path;               // program file to execute
  std::vector<std::string> argv;  // program name first
  std::vector<std::string> env;   // "KEY=value"
  int stdin_fd = -1;              // child's ends of the pipes; the caller closes them
  int stdout_fd = -1;
  // Called with each chunk of the child's standard error, on the waiting thread.
  std::function<void(std::string_view chunk)> on_stderr;
};

class Child {
 public:
  struct State;
  Child(std::shared_ptr<State> state, std::thread waiter);
  // Kills the child unless it has exited, and joins its waiting thread.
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
  [[nodiscard]] ExitErr Wait() const;

 private:
  std::shared_ptr<State> state_;
  std::thread waiter_;
};

// Starts the child: its parent-death signal is SIGKILL, it runs in a new
// session, and standard input and output are the given descriptors.
base::Result<std::unique_ptr<Child>> Start(const Spec& spec);

// The whole environment of this process, as "KEY=value" entries.
std::vector<std::string> Environ();

}  // namespace ravlin::sys
