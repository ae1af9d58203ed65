// The catalogue's web endpoint on this machine, for the tests that poll: the demo's
// catalogue service (HTTPS with a CA of its own behind a CONNECT proxy on 127.0.0.1)
// serving a document of the test's own, so a poll reads it at once instead of waiting out
// the retries behind the dead proxy of TestEnv.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ravlin::e2e {

class LocalCatalogue {
 public:
  LocalCatalogue() = default;
  LocalCatalogue(const LocalCatalogue&) = delete;
  LocalCatalogue& operator=(const LocalCatalogue&) = delete;
  ~LocalCatalogue() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Serves `document` (written to dir/recipes.json) until this goes; false when the
  // service did not come up within a few seconds.
  bool Start(const std::string& dir, const std::string& document) {
    namespace fs = std::filesystem;
    const std::string tool =
        (fs::path(RAVLIN_BINARY).parent_path() / "tools/demo-catalogue/demo-catalogue").string();
    std::ofstream(dir + "/recipes.json") << document;
    std::vector<std::string> argv = {tool, "--catalogue", dir + "/recipes.json", "--out", dir};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
      pid_ = -1;
      return false;
    }
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(dir + "/proxy");
      if (std::getline(in, proxy_) && !proxy_.empty()) {
        ca_ = dir + "/ca.pem";
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // What the program needs to reach it.
  void AddTo(std::map<std::string, std::string>& env) const {
    env["HTTPS_PROXY"] = proxy_;
    env["SSL_CERT_FILE"] = ca_;
  }

 private:
  pid_t pid_ = -1;
  std::string proxy_, ca_;
};

}  // namespace ravlin::e2e
