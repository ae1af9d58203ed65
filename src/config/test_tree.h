// Test fixture: a configuration tree in a temporary folder, and the log lines
// written meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "support/temp_dir.h"

namespace ravlin::config {

class ConfigTree : public testing::Test {
 protected:
  void SetUp() override {
    base::log::SetSink([this](std::string_view line) { log_.emplace_back(line); });
  }
  void TearDown() override { base::log::ResetSink(); }

  std::string Dir(const std::string& rel) {
    std::string path = tmp_.Sub(rel);
    std::filesystem::create_directories(path);
    return path;
  }
  std::string File(const std::string& rel, const std::string& content) {
    std::string path = tmp_.Sub(rel);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string Link(const std::string& rel, const std::string& target) {
    std::string path = tmp_.Sub(rel);
    std::filesystem::create_symlink(target, path);
    return path;
  }
  // The messages of the captured lines, in either of the logger's two forms
  // (the messages used here hold no quotes or escapes).
  std::vector<std::string> Warnings() const {
    std::vector<std::string> out;
    for (std::string line : log_) {
      while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
      if (auto at = line.find("msg="); at != std::string::npos) {
        line = line.substr(at + 4);
        if (line.size() >= 2 && line.front() == '"') line = line.substr(1, line.size() - 2);
      } else if (auto bracket = line.find("] "); bracket != std::string::npos) {
        line = line.substr(bracket + 2);
      }
      out.push_back(line);
    }
    return out;
  }

  testsupport::TempDir tmp_;
  std::vector<std::string> log_;
};

}  // namespace ravlin::config
