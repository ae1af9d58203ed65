/*
 * Runs a program and gathers its output from a pipe under one deadline and one size limit. A
 * breach of either kills the child; every started child is then waited for before the result is
 * decided.
 */
#include "sys/capture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>

#include "sys/fd.h"
#include "sys/process.h"

namespace ravlin::sys {

std::optional<std::string> RunCapture(const std::vector<std::string>& argv,
                                      const std::string& search_path,
                                      std::chrono::milliseconds timeout, std::size_t max_bytes) {
  if (argv.empty()) return std::nullopt;
  auto path = LookPath(argv[0], search_path);
  if (!path) return std::nullopt;
  auto out = MakePipe();
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!out || !null_in) return std::nullopt;

  Spec spec;
  spec.path = *path;
  spec.argv = argv;
  spec.env = Environ();
  spec.stdin_fd = null_in.Get();
  spec.stdout_fd = out->write.Get();
  auto child = Start(spec);  // standard error is read and dropped
  // While this process holds a write end, the read below never sees the end of the output.
  out->write.Reset();
  if (!child) return std::nullopt;

  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool failed = false;
  for (;;) {
    // Rounded up, so 0.4 ms left polls for 1 ms instead of counting as expired.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failed = true;
      break;
    }
    pollfd p{out->read.Get(), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = true;
      break;
    }
    char buf[4096];
    ssize_t got = ::read(out->read.Get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Exactly max_bytes passes: with 5000, a read of 4096 and then 904 is kept, 905 fails.
    if (text.size() + static_cast<std::size_t>(got) > max_bytes) {
      failed = true;
      break;
    }
    text.append(buf, static_cast<std::size_t>(got));
  }
  out->read.Reset();
  if (failed) (*child)->Signal(SIGKILL);
  // Its output has ended; its exit follows at once, or it has gone wrong.
  auto outcome = (*child)->WaitFor(std::chrono::seconds(5));
  // An empty outcome means no exit within the wait; one holding an error means a nonzero status or
  // a fatal signal.
  if (!outcome || *outcome || failed) return std::nullopt;
  return text;
}

}  // namespace ravlin::sys
