#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tui/program.h"

extern char** environ;

namespace ravlin::tui {
namespace {

constexpr auto kClipboardTimeout = std::chrono::seconds(1);

// The program's absolute path from PATH; relative PATH entries are skipped so
// that the working directory cannot supply the program.
std::string FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    if (dir.empty() || dir[0] != '/') continue;
    std::string full = std::string(dir) + "/" + std::string(name);
    if (::access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

// The program's standard output when it exits with 0 within the time-out.
std::optional<std::string> RunCapture(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + kClipboardTimeout;
  bool timed_out = false;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      timed_out = n == 0;
      break;
    }
    char buf[4096];
    ssize_t got = ::read(out[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buf, static_cast<size_t>(got));
  }
  ::close(out[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace

std::string ReadClipboard() {
  const std::vector<std::vector<std::string>> tools = {
      {"wl-paste", "--no-newline"},
      {"xclip", "-o", "-selection", "clipboard"},
      {"xsel", "-b", "-o"},
  };
  for (auto argv : tools) {
    std::string path = FindOnPath(argv[0]);
    if (path.empty()) continue;
    argv[0] = path;
    if (auto text = RunCapture(argv)) return *text;
  }
  return "";
}

void ExitProcess(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace ravlin::tui
