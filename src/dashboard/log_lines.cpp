#include "dashboard/log_lines.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "tui/text_width.h"

namespace ravlin::dashboard {

void keepLogLine(model& m, std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (m.logLines.size() >= kMaxLogLines) {
    m.logLines.erase(m.logLines.begin(), m.logLines.end() - (kMaxLogLines - 1));
  }
  m.logLines.push_back(tui::Truncate(line, kMaxLogLineWidth, "…"));
}

void appendLogLines(std::string& view, const model& m) {
  if (m.logLines.empty()) return;
  const int used = 1 + static_cast<int>(std::count(view.begin(), view.end(), '\n'));
  int free = m.screenHeight > 0 ? m.screenHeight - used : std::numeric_limits<int>::max();
  std::vector<std::string> rows;  // newest last
  for (auto line = m.logLines.rbegin(); line != m.logLines.rend() && free > 0; ++line) {
    std::vector<std::string> wrapped = tui::Wrap(*line, m.screenWidth);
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
