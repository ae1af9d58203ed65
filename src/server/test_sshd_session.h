// The server side of one ssh child's connection on the test bed: the processes under
// the bed's sshd (found by its pid file, never by name) that hold the other end of the
// child's TCP socket.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/testbed_env.h"

namespace ravlin::server::bed {

// The inodes of pid's sockets.
inline std::vector<std::string> SocketInodes(int pid) {
  std::vector<std::string> inodes;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(dir.c_str());
  if (fds == nullptr) return inodes;
  while (dirent* e = readdir(fds)) {
    char target[128];
    ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string link(target, static_cast<std::size_t>(n));
    if (link.starts_with("socket:[")) inodes.push_back(link.substr(8, link.size() - 9));
  }
  closedir(fds);
  return inodes;
}

struct TcpEnds {
  unsigned local_port = 0;
  unsigned remote_port = 0;
};

// The ports of the IPv4 TCP socket with that inode, if there is one.
inline std::optional<TcpEnds> TcpSocket(const std::string& inode) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, node;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> node;
    if (node != inode) continue;
    auto port = [](const std::string& addr) {
      return static_cast<unsigned>(
          std::strtoul(addr.substr(addr.find(':') + 1).c_str(), nullptr, 16));
    };
    return TcpEnds{port(local), port(remote)};
  }
  return std::nullopt;
}

// Every process under `root` (its children, theirs, ...).
inline std::vector<int> Descendants(int root) {
  std::vector<int> all;
  std::vector<int> todo{root};
  while (!todo.empty()) {
    int parent = todo.back();
    todo.pop_back();
    for (const auto& c : testbed::Children(parent)) {
      all.push_back(c.pid);
      todo.push_back(c.pid);
    }
  }
  return all;
}

// The processes under the sshd whose pid file is `sshd_pidfile` that hold the server's end
// of ssh_pid's connection.
inline std::vector<int> SshdSessionOf(int ssh_pid, const std::string& sshd_pidfile) {
  std::vector<int> found;
  std::optional<TcpEnds> ours;
  for (const auto& inode : SocketInodes(ssh_pid)) {
    ours = TcpSocket(inode);
    if (ours) break;
  }
  std::ifstream pidfile(sshd_pidfile);
  int listener = 0;
  pidfile >> listener;
  if (!ours || listener <= 0) return found;
  for (int pid : Descendants(listener)) {
    for (const auto& inode : SocketInodes(pid)) {
      auto theirs = TcpSocket(inode);
      if (theirs && theirs->local_port == ours->remote_port &&
          theirs->remote_port == ours->local_port) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

}  // namespace ravlin::server::bed
