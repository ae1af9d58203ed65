// Test helpers for process state: the levelled logger's lines and environment variables.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::testsupport {

// Sets the levelled logger to debug and collects its lines until destroyed,
// then restores standard error and the info level.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const;  // as written, with level and time
  // True when some line carries this message (in either of the logger's forms).
  bool Has(std::string_view message) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace ravlin::testsupport
