/*
 * Captures the levelled logger's lines for a test and swaps environment variables for a scope. The
 * sink appends under the mutex that Lines and Has also take, so other threads may log while a test
 * looks. Both classes change state of the whole process and undo it in their destructors.
 */
#include "support/log_capture.h"

#include <cstdlib>

#include "base/format.h"
#include "base/log.h"

namespace ravlin::testsupport {

LogCapture::LogCapture() {
  base::log::detail::SetLevel(base::log::Level::kDebug);
  base::log::SetSink([this](std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  });
}

LogCapture::~LogCapture() {
  base::log::ResetSink();
  base::log::detail::SetLevel(base::log::Level::kInfo);
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

bool LogCapture::Has(std::string_view message) const {
  std::string quoted = base::QuoteText(message);
  std::lock_guard lock(mu_);
  for (const auto& line : lines_) {
    // The newline makes the msg= forms match a whole message at the line's end: "start" does not
    // match "msg=started". The "] " form has no such end, so there "start" also matches "]
    // started".
    if (line.find("msg=" + quoted + "\n") != std::string::npos ||
        line.find("msg=" + std::string(message) + "\n") != std::string::npos ||
        line.find("] " + std::string(message)) != std::string::npos)
      return true;
  }
  return false;
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

}  // namespace ravlin::testsupport
