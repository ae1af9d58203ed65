/*
 * Tries three clipboard tools in a fixed order, each with its own time and size limit, and returns
 * the first result.
 */
#include "tui/clipboard.h"

#include <chrono>
#include <string>
#include <vector>

#include "sys/capture.h"

namespace ravlin::tui {
namespace {

constexpr auto kClipboardTimeout = std::chrono::seconds(1);
constexpr std::size_t kClipboardMaxBytes = 1 << 20;  // a paste into a one-line filter

}  // namespace

std::string ReadClipboard(const std::string& search_path) {
  const std::vector<std::vector<std::string>> tools = {
      {"wl-paste", "--no-newline"},
      {"xclip", "-o", "-selection", "clipboard"},
      {"xsel", "-b", "-o"},
  };
  for (const auto& argv : tools) {
    // Tests whether a result came back, not whether it holds text.
    if (auto text = sys::RunCapture(argv, search_path, kClipboardTimeout, kClipboardMaxBytes))
      return *text;
  }
  return "";
}

}  // namespace ravlin::tui
