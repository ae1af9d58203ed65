/*
 * Runs the work in a forked child, which writes its figures as one text report into a pipe. The
 * parent reads that report until the pipe closes, reaps the child and only then parses it. A
 * result is marked as ran only when the child exited by itself and its report is whole.
 */
#include "support/child_peak.h"

#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "sys/fd_stream.h"

namespace ravlin::testsupport {
namespace {

// Finds the line of /proc/self/status that begins with the field. stoul skips the blanks and stops
// at the unit; the figure is in kB, hence the 1024. A missing field gives 0.
std::size_t StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(field.size())) * 1024;
  }
  return 0;
}

constexpr std::chrono::seconds kChildDeadline{120};

}  // namespace

ChildPeak PeakInChild(const std::function<std::string()>& work) {
  ChildPeak out;
  int fds[2];
  if (::pipe(fds) != 0) return out;
  pid_t pid = ::fork();
  if (pid < 0) return out;
  if (pid == 0) {
    ::close(fds[0]);
    // The allocator as a fresh process has it: what the parent freed before
    // (which raises glibc's threshold for mapping large blocks) must not change
    // the figure.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    std::size_t start = StatusBytes("VmRSS:");
    auto t0 = std::chrono::steady_clock::now();
    std::string said = work();
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::size_t peak = StatusBytes("VmHWM:");
    // What the work said goes last because it may hold spaces: the parent splits at the first two
    // only.
    std::string report =
        std::to_string(peak > start ? peak - start : 0) + " " + std::to_string(ms) + " " + said;
    for (std::size_t at = 0; at < report.size();) {
      ssize_t n = ::write(fds[1], report.data() + at, report.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's write end is closed by now; while it stayed open, the read would not end when the
  // child exits.
  std::string report;
  char buf[4096];
  sys::FdStream from_child(sys::UniqueFd{fds[0]}, "child report");
  from_child.SetDeadline(std::chrono::steady_clock::now() + kChildDeadline);
  for (;;) {
    sys::IoResult read = from_child.Read(buf);
    report.append(buf, read.count);
    if (read.Ok()) continue;
    if (read.err) {
      ::kill(pid, SIGKILL);  // a child that hangs fails its test, not the whole run
      report.clear();
    }
    break;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::size_t sp1 = report.find(' ');
  std::size_t sp2 = sp1 == std::string::npos ? sp1 : report.find(' ', sp1 + 1);
  // A killed child or a cut report leaves ran false.
  if (!WIFEXITED(status) || sp2 == std::string::npos) return out;
  out.ran = true;
  out.bytes = std::stoul(report.substr(0, sp1));
  out.ms = std::stod(report.substr(sp1 + 1, sp2 - sp1 - 1));
  out.said = report.substr(sp2 + 1);
  return out;
}

}  // namespace ravlin::testsupport
