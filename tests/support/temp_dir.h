// A fresh folder under $TMPDIR (or /tmp) for one test, removed with all it holds.
#pragma once

#include <string>

namespace ravlin::testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Sub(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Runs a shell command line; its exit status (or -1). Output goes to the test's log.
int Sh(const std::string& command_line);

// Runs a shell command line and returns what it wrote on standard output.
std::string ShOutput(const std::string& command_line);

}  // namespace ravlin::testsupport
