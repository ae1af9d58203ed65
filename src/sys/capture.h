// A short-lived helper program whose standard output is wanted (the clipboard tools).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ravlin::sys {

// Runs argv (argv[0] looked up in search_path, a PATH value) with standard
// input and error on /dev/null. Its standard output when it exits with status 0
// within `timeout`, and wrote at most `max_bytes`; otherwise none (the child is killed).
std::optional<std::string> RunCapture(const std::vector<std::string>& argv,
                                      const std::string& search_path,
                                      std::chrono::milliseconds timeout, std::size_t max_bytes);

}  // namespace ravlin::sys
