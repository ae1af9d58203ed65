// For tests against the test bed: reads DIR/testbed.env (RAVLIN_TESTBED=DIR), puts the ssh
// wrapper first on PATH, gives client settings over the bed's context store, and looks at
// the children of the test process (ssh children, zombies).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/client.h"

namespace ravlin::testbed {

class Env {
 public:
  // Why the test-bed tests cannot run, or none when they can. They skip only when
  // RAVLIN_TESTBED is unset; a bed that is named but missing or unhealthy, or a run
  // without root, fails them with the reason.
  struct Absent {
    bool skip = false;
    std::string reason;
  };
  static std::optional<Absent> Missing() {
    const char* dir = std::getenv("RAVLIN_TESTBED");
    if (dir == nullptr || *dir == '\0') {
      return Absent{true,
                    "RAVLIN_TESTBED is not set: run scripts/test as root, or start "
                    "tests/testbed/testbed start DIR and set RAVLIN_TESTBED=DIR"};
    }
    if (geteuid() != 0) return Absent{false, "the test bed (dockerd, sshd) needs root"};
    std::string bed(dir);
    if (!std::ifstream(bed + "/testbed.env")) {
      return Absent{false, "no testbed.env in " + bed + ": start the test bed first"};
    }
    struct stat st{};
    if (stat((bed + "/swarm1/docker.sock").c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
      return Absent{false, "the test bed in " + bed + " has no swarm1 Engine: start it again"};
    }
    return std::nullopt;
  }

  // Reads the bed and puts its ssh wrapper first on this process's PATH, where
  // every ssh child is looked up.
  static Env Load() {
    Env env;
    std::ifstream in(std::string(std::getenv("RAVLIN_TESTBED")) + "/testbed.env");
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (eq != std::string::npos) env.values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    std::string bin = env.Get("TESTBED_BIN");
    const char* path = std::getenv("PATH");
    std::string old = path ? path : "";
    if (old.rfind(bin + ":", 0) != 0) setenv("PATH", (bin + ":" + old).c_str(), 1);
    return env;
  }
  // Client settings over the bed's context store, the API version negotiated.
  server::Settings ServerSettings() const {
    server::Settings settings;
    settings.docker_config_dir = Get("DOCKER_CONFIG");
    const char* path = std::getenv("PATH");  // with the bed's ssh wrapper first (Load)
    settings.search_path = path ? path : "";
    return settings;
  }

  std::string Get(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
  }

  std::vector<std::string> List(const std::string& key) const {
    std::vector<std::string> items;
    std::stringstream in(Get(key));
    for (std::string item; std::getline(in, item, ',');) items.push_back(item);
    return items;
  }

  // The ssh port of a context: PORT_tb_swarm1 for tb-swarm1.
  std::string Port(std::string context) const {
    for (char& c : context) {
      if (c == '-') c = '_';
    }
    return Get("PORT_" + context);
  }

  // A copy of the bed's context store in `dir`, with one more context `name` whose
  // Docker endpoint is ssh://root@127.0.0.1:PORT (a server of the test's own, such
  // as a testsupport::SilentServer). Gives the copy's folder, "" on failure.
  std::string ContextsWith(const std::string& dir, const std::string& name, int port) const {
    const std::string copy = dir + "/docker-config";
    const std::string cmd = "cp -r " + Get("DOCKER_CONFIG") + " " + copy +
                            " && DOCKER_CONFIG=" + copy + " docker context create " + name +
                            " --docker host=ssh://root@127.0.0.1:" + std::to_string(port) +
                            " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? copy : std::string();
  }

  // `testbed restart DIR DAEMON`: gives the script's exit status.
  int Restart(const std::string& daemon) const {
    std::string cmd = std::string(RAVLIN_SOURCE_DIR) + "/tests/testbed/testbed restart " +
                      Get("TESTBED_DIR") + " " + daemon;
    return std::system(cmd.c_str());
  }

 private:
  std::map<std::string, std::string> values_;
};

// Held by a test that stops or restarts the victim daemon, so that two such tests (in
// two test processes run side by side) take turns: an exclusive lock on DIR/victim.lock.
class VictimLock {
 public:
  explicit VictimLock(const Env& bed) {
    fd_ = ::open((bed.Get("TESTBED_DIR") + "/victim.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                 0600);
    // Waits for the other holder; a failed lock leaves the test to its luck.
    if (fd_ >= 0 && ::lockf(fd_, F_LOCK, 0) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~VictimLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  VictimLock(const VictimLock&) = delete;
  VictimLock& operator=(const VictimLock&) = delete;

 private:
  int fd_ = -1;
};

// A child of this process, from /proc/PID/stat and /proc/PID/cmdline.
struct Child {
  int pid = 0;
  std::string comm;
  char state = '?';
  std::vector<std::string> argv;
};

// The whole of a small /proc file, or "" when the process is gone meanwhile (a stream would
// throw on that read error).
inline std::string ReadProcFile(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// The children of `parent` (by default this process) as they are now.
inline std::vector<Child> Children(int parent = getpid()) {
  std::vector<Child> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    std::string text = ReadProcFile(dir + "/stat");
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) {
      continue;
    }
    Child child;
    child.pid = std::atoi(e->d_name);
    child.comm = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    int ppid = 0;
    rest >> child.state >> ppid;
    if (ppid != parent) continue;
    std::stringstream cmdline(ReadProcFile(dir + "/cmdline"));
    for (std::string arg; std::getline(cmdline, arg, '\0');) child.argv.push_back(arg);
    children.push_back(std::move(child));
  }
  closedir(proc);
  return children;
}

// The live ssh children of `parent`: pid → command line (arguments joined by NUL).
inline std::map<int, std::string> SshChildrenOf(int parent) {
  std::map<int, std::string> found;
  for (const Child& c : Children(parent)) {
    if (c.comm != "ssh" || c.state == 'Z') continue;
    std::string cmdline;
    for (const auto& arg : c.argv) cmdline += arg + '\0';
    found[c.pid] = cmdline;
  }
  return found;
}

// A process that is still there and runs the same command line (not a zombie, not a reused
// pid).
inline bool StillRuns(int pid, const std::string& cmdline) {
  const std::string dir = "/proc/" + std::to_string(pid);
  const std::string stat = ReadProcFile(dir + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') {
    return false;
  }
  return ReadProcFile(dir + "/cmdline") == cmdline;
}

// The pids of this process's ssh children whose argument list holds `-p port`.
inline std::set<int> SshPidsOnPort(const std::string& port) {
  std::set<int> pids;
  for (const Child& c : Children()) {
    if (c.comm != "ssh") continue;
    for (size_t i = 0; i + 1 < c.argv.size(); ++i) {
      if (c.argv[i] == "-p" && c.argv[i + 1] == port) pids.insert(c.pid);
    }
  }
  return pids;
}

inline int SshChildrenOnPort(const std::string& port) {
  return static_cast<int>(SshPidsOnPort(port).size());
}

// Polls done every 20 ms until it holds or limit passes; whether it held.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline int Zombies() {
  int n = 0;
  for (const Child& c : Children()) n += c.state == 'Z';
  return n;
}

}  // namespace ravlin::testbed

#define RAVLIN_REQUIRE_TESTBED()                                           \
  do {                                                                     \
    if (auto absent = ::ravlin::testbed::Env::Missing()) {                 \
      if (absent->skip) GTEST_SKIP() << absent->reason;                    \
      GTEST_FAIL() << absent->reason;                                      \
    }                                                                      \
  } while (0)
