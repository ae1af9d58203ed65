// The floor of a fleet's warm round: N GETs at once over connections already open.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/commandconn.h"
#include "server/engine_url.h"
#include "server/stack.h"
#include "testbed_timing.h"

namespace ravlin::bench {

// One request on conn, read to its answer's end (a length, or the last chunk); the
// answer's head, or empty when it failed.
inline std::string Exchange(server::CommandConn& conn, const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: docker\r\n\r\n";
  if (!conn.Write(request).Ok()) return {};
  conn.SetDeadline(Clock::now() + std::chrono::seconds(30));
  std::string got;
  char buf[16384];
  for (;;) {
    const auto head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const std::string head = got.substr(0, head_end);
      const auto length = head.find("Content-Length: ");
      if (length != std::string::npos &&
          got.size() - head_end - 4 >= std::stoul(head.substr(length + 16))) {
        return head;
      }
      if (length == std::string::npos && got.ends_with("\r\n0\r\n\r\n")) return head;
    }
    auto r = conn.Read(buf);
    got.append(buf, r.count);
    if (!r.Ok()) return {};
  }
}

struct FloorFigures {
  double ms = 0;  // the GETs' start to the last answer
  int failed = 0;
};

// N ssh dial-stdio children to ports in turn, each answered once (GET /_ping); then one
// GET of the round's service list on each at the same time.
inline FloorFigures GetsAtOnce(const std::vector<std::string>& ports,
                               const std::string& search_path) {
  const std::size_t n = ports.size();
  std::vector<std::unique_ptr<server::CommandConn>> conns(n);
  std::vector<std::string> versions(n);
  std::atomic<std::size_t> next{0};
  std::atomic<int> failed{0};
  {
    std::vector<std::jthread> dialers;
    for (int t = 0; t < 16; ++t) {
      dialers.emplace_back([&] {
        for (std::size_t i; (i = next++) < n;) {
          auto helper =
              server::NewConnectionHelper("ssh://root@127.0.0.1:" + ports[i], search_path);
          if (!helper || !*helper) {
            ++failed;
            continue;
          }
          auto conn = server::CommandConn::New(std::stop_token{}, "ssh", (*helper)->args,
                                               search_path);
          if (!conn) {
            ++failed;
            continue;
          }
          const std::string head = Exchange(**conn, "/_ping");
          const auto at = head.find("Api-Version: ");
          if (at == std::string::npos) {
            ++failed;
            continue;
          }
          versions[i] = head.substr(at + 13, head.find("\r\n", at) - at - 13);
          conns[i] = std::move(*conn);
        }
      });
    }
  }
  FloorFigures f;
  f.failed = failed;
  if (f.failed > 0) return f;
  std::latch go(static_cast<std::ptrdiff_t>(n) + 1);
  std::atomic<int> bad{0};
  const std::string query = "/services?filters=" + server::QueryEscape(server::GetAllStacksFilter()) +
                            "&status=true";
  std::vector<std::jthread> askers;
  for (std::size_t i = 0; i < n; ++i) {
    askers.emplace_back([&, i] {
      go.arrive_and_wait();
      if (Exchange(*conns[i], "/v" + versions[i] + query).find(" 200 ") == std::string::npos) {
        ++bad;
      }
    });
  }
  go.arrive_and_wait();
  const auto start = Clock::now();
  askers.clear();
  f.ms = Ms(Clock::now() - start);
  f.failed = bad;
  return f;
}

}  // namespace ravlin::bench
