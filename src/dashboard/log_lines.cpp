/*
 * Keeps a capped tail of logger lines in the model and draws them under the view, choosing from
 * the newest back and printing oldest first.
 */
#include "dashboard/log_lines.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "tui/text_width.h"
#include "widgets/wrap.h"

namespace ravlin::dashboard {
void KeepLogLine(Model& m, std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (m.log_lines.size() >= kMaxLogLines) {
    // Leaves kMaxLogLines - 1 lines, so the push below brings the count to the maximum exactly.
    m.log_lines.erase(m.log_lines.begin(), m.log_lines.end() - (kMaxLogLines - 1));
  }
  m.log_lines.push_back(tui::Truncate(line, kMaxLogLineWidth, "…"));
}

void AppendLogLines(std::string& view, const Model& m, int used) {
  if (m.log_lines.empty()) return;
  // Goes negative when the view is taller than the screen; the loop then draws nothing.
  int free = m.height > 0 ? m.height - used : std::numeric_limits<int>::max();
  std::vector<std::string> rows;  // newest last
  for (auto line = m.log_lines.rbegin(); line != m.log_lines.rend() && free > 0; ++line) {
    std::vector<std::string> wrapped = tui::SplitLines(widgets::Wrap(*line, m.width));
    if (static_cast<int>(wrapped.size()) > free) {
      if (!rows.empty()) break;
      wrapped.resize(static_cast<size_t>(free));
    }
    free -= static_cast<int>(wrapped.size());
    rows.insert(rows.begin(), wrapped.begin(), wrapped.end());
  }
  for (const auto& row : rows) {
    view += '\n';
    view += row;
  }
}

}  // namespace ravlin::dashboard
