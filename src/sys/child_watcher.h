// The one thread behind every child process: it forks them (the parent-death signal
// follows the forking thread, so it lives until the program ends), reads their
// standard error and collects their exits, for all children at once over one epoll
// of their pidfds and error pipes. Inside sys only; Start and Child are the face.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "sys/fd.h"
#include "sys/process.h"

namespace ravlin::sys::detail {

// What a Child shares with the watcher.
struct ChildState {
  pid_t pid = -1;
  // Closed once the exit is collected, under mu: a signal sent under mu while
  // `exited` is false reaches this child and no other.
  UniqueFd pidfd;
  bool end_group_at_exit = false;
  std::function<void(std::string_view)> on_stderr;  // on the watcher thread
  std::mutex mu;
  std::condition_variable cv;
  bool exited = false;
  ExitErr outcome;
};

// What the child runs, built before the fork (only async-signal-safe calls after it).
struct ForkJob {
  const char* path;
  char* const* argv;
  char* const* envp;
  int in_fd, out_fd, err_fd;
  int error = 0;  // the errno of a failed start
};

// Forks job on the watcher thread and, when it started, watches it: state's pid
// and pidfd are set, its standard error (err, the read end of the child's error
// pipe) goes to state's on_stderr and its exit fills the outcome.
void StartWatched(ForkJob& job, const std::shared_ptr<ChildState>& state, UniqueFd err);

}  // namespace ravlin::sys::detail
