// What the watch benchmark reads of a process from /proc: resident size, threads,
// descriptors and CPU; its ssh children by their pids; proportional set sizes.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace ravlin::bench {

// A /proc file whole; empty when the process is gone (a stream would throw on its read).
inline std::string ReadProc(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

struct ProcessFigures {
  long rss = 0;  // bytes
  int threads = 0;
  int fds = 0;
  double cpu_s = 0;
};

inline ProcessFigures Figures(int pid) {
  ProcessFigures f;
  std::istringstream status(ReadProc("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) f.rss = std::atol(line.c_str() + 6) * 1024;
    if (line.rfind("Threads:", 0) == 0) f.threads = std::atoi(line.c_str() + 8);
  }
  std::error_code gone;
  for (std::filesystem::directory_iterator
           e("/proc/" + std::to_string(pid) + "/fd", gone),
       end;
       !gone && e != end; e.increment(gone)) {
    ++f.fds;
  }
  const std::string text = ReadProc("/proc/" + std::to_string(pid) + "/stat");
  if (text.rfind(')') == std::string::npos) return f;
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  f.cpu_s = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return f;
}

// The ssh children of pid now (the zombies not counted).
inline std::set<int> SshChildPids(int pid) {
  std::set<int> pids;
  std::error_code failed;
  for (const auto& e : std::filesystem::directory_iterator("/proc", failed)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = ReadProc(e.path() / "stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size()) continue;
    const bool ssh = text.find("(ssh)") != std::string::npos && text[close + 2] != 'Z';
    if (ssh && std::atoi(text.c_str() + close + 4) == pid) pids.insert(std::atoi(name.c_str()));
  }
  return pids;
}

// The proportional set size of pid in bytes (0 when it is gone).
inline long PssBytes(int pid) {
  std::istringstream in(ReadProc("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4) * 1024;
  }
  return 0;
}

// pid and its ssh children, together.
inline long PssWithChildren(int pid) {
  long total = PssBytes(pid);
  for (int child : SshChildPids(pid)) total += PssBytes(child);
  return total;
}

inline int SshChildren(int pid) { return static_cast<int>(SshChildPids(pid).size()); }

}  // namespace ravlin::bench
