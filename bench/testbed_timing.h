// What the test-bed benchmarks share: the bed's testbed.env, timed runs of
// outside commands, medians.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace ravlin::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The KEY=value lines of DIR/testbed.env.
inline std::map<std::string, std::string> ReadEnv(const std::string& dir) {
  std::map<std::string, std::string> values;
  std::ifstream in(dir + "/testbed.env");
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// Runs argv with its output and errors thrown away and standard input from stdin_path; gives the
// wall time, or a negative value on failure.
inline double Run(const std::vector<std::string>& argv, const char* stdin_path = "/dev/null") {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdin_path, O_RDONLY, 0);
  auto start = Clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double ms = Ms(Clock::now() - start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// Contexts bench-00, bench-01, ... made the real way (the docker CLI, in the
// folder of DOCKER_CONFIG), pointing at the bed's swarm servers in turn.
struct BenchServer {
  std::string name;    // the context
  std::string target;  // the bed's server it points at
  std::string port;    // that server's ssh port
};
inline std::vector<BenchServer> MakeContexts(std::map<std::string, std::string>& bed, int count) {
  std::vector<std::string> swarm;
  std::string list = bed["SWARM_SERVERS"];
  for (size_t at = 0; at <= list.size();) {
    size_t comma = std::min(list.find(',', at), list.size());
    if (comma > at) swarm.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  std::vector<BenchServer> servers;
  for (int i = 0; i < count && !swarm.empty(); ++i) {
    BenchServer s;
    s.name = "bench-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    s.target = swarm[static_cast<size_t>(i) % swarm.size()];
    std::string key = "PORT_" + s.target;
    std::replace(key.begin(), key.end(), '-', '_');
    s.port = bed[key];
    if (Run({"docker", "context", "create", s.name, "--docker",
             "host=ssh://root@127.0.0.1:" + s.port}) < 0) {
      return {};
    }
    servers.push_back(std::move(s));
  }
  return servers;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The docker command (with a blank after it) of the bed's log server.
inline std::string LogsDocker(std::map<std::string, std::string>& bed) {
  std::string socket = "SOCKET_" + bed["LOGS_SERVER"];
  std::replace(socket.begin(), socket.end(), '-', '_');
  return "docker -H unix://" + bed[socket] + " ";
}

// A service STACK_fast of a stack of its own on the bed's log server, printing 1,000 lines
// a second; one a run before left is removed first. False when it cannot be made.
inline bool StartFastLogService(std::map<std::string, std::string>& bed, const std::string& stack) {
  const std::string docker = LogsDocker(bed);
  const std::string script =
      "i=0; while :; do j=0; while [ $j -lt 100 ]; do i=$((i+1)); j=$((j+1)); "
      "echo \"fast line $i of the benchmark\"; done; sleep 0.1; done";
  std::system((docker + "service rm " + stack + "_fast >/dev/null 2>&1").c_str());
  return std::system((docker + "service create --detach --quiet --no-resolve-image --name " +
                      stack + "_fast --label com.docker.stack.namespace=" + stack +
                      " --stop-signal KILL --stop-grace-period 0s --constraint node.role==manager " +
                      bed["LOGS_IMAGE"] + " sh -c '" + script + "' >/dev/null")
                         .c_str()) == 0;
}

}  // namespace ravlin::bench
