// The program on the test bed: its environment, one poll run to its end, the watch at its
// shortest interval.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "pty_harness.h"
#include "test_local_catalogue.h"
#include "testbed/testbed_env.h"

namespace ravlin::e2e {

// The test bed's ssh and contexts, and the local catalogue's endpoint.
inline std::map<std::string, std::string> TestbedPollEnv(const testbed::Env& bed,
                                                         const LocalCatalogue& catalogue) {
  std::map<std::string, std::string> env = {{"PATH", bed.Get("TESTBED_BIN") + ":/usr/bin:/bin"},
                                            {"DOCKER_CONFIG", bed.Get("DOCKER_CONFIG")}};
  catalogue.AddTo(env);
  return env;
}

// "s", then the wait until the poll's line has gone and the screen has settled.
inline void PollToTheEnd(PtyProcess& p) {
  p.Write("s");
  ASSERT_TRUE(p.WaitForText("querying app status...")) << p.Text();
  ASSERT_TRUE(p.WaitFor(
      [](const auto& lines) {
        for (const auto& l : lines) {
          if (l.find("querying app status...") != std::string::npos) return false;
        }
        return true;
      },
      std::chrono::seconds(30)))
      << p.Text();
  p.Settle();
}

// "w", and "-" twice: rounds every 2 s.
inline void WatchEvery2s(PtyProcess& p) {
  p.Write("w");
  ASSERT_TRUE(p.WaitForText("watching every 10 s")) << p.Text();
  p.Write("-");
  ASSERT_TRUE(p.WaitForText("watching every 5 s")) << p.Text();
  p.Write("-");
  ASSERT_TRUE(p.WaitForText("watching every 2 s")) << p.Text();
}

}  // namespace ravlin::e2e
