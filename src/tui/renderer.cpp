/*
 * Compares each view, cut to the screen, with the lines kept from the last frame; the returned
 * bytes must reach the terminal in order, or those lines no longer match it.
 */
#include "tui/renderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "tui/text_width.h"

namespace ravlin::tui {
void Renderer::Resize(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  repaint_ = true;
}

std::string Renderer::Frame(std::string_view view, bool bell) {
  std::vector<std::string> lines = SplitLines(view);
  if (height_ > 0 && lines.size() > static_cast<size_t>(height_)) {
    // Rows count from the first line kept: with height 2, "1\n2\n3" puts "2" on row 1.
    lines.erase(lines.begin(), lines.end() - height_);
  }
  if (width_ > 0) {
    for (auto& line : lines) {
      if (StringWidth(line) > width_) line = Truncate(line, width_);
    }
  }
  std::string out;
  if (repaint_) out = "\x1b[H\x1b[2J";
  for (size_t i = 0; i < lines.size(); ++i) {
    // A row past the last frame's end is written even when empty.
    if (!repaint_ && i < lines_.size() && lines_[i] == lines[i]) continue;
    fmt::format_to(std::back_inserter(out), "\x1b[{};1H", i + 1);
    out += lines[i];
    // Erasing after a line that fills the row would erase its last cell.
    if (!repaint_ && (width_ == 0 || StringWidth(lines[i]) < width_)) out += "\x1b[K";
  }
  // Going from three lines to one erases from row 2 down.
  if (!repaint_ && lines.size() < lines_.size()) {
    fmt::format_to(std::back_inserter(out), "\x1b[{};1H\x1b[J", lines.size() + 1);
  }
  repaint_ = false;
  // Stored after cutting, so a change beyond the right edge causes no rewrite.
  lines_ = std::move(lines);
  if (bell) out += '\a';
  return out;
}

}  // namespace ravlin::tui
