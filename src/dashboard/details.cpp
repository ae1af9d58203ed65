#include "dashboard/details.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8.h"
#include "dashboard/dashboard.h"
#include "dashboard/help.h"
#include "tui/text_width.h"
#include "widgets/help.h"
#include "widgets/overlay.h"
#include "widgets/table.h"

namespace ravlin::dashboard {
namespace {

constexpr std::string_view kTitle = "Details";
constexpr std::string_view kGap = "  ";  // between the labels and the values
constexpr int kSides = 4;                // the box's borders and the blank inside each

// Outside text as every cell draws it.
std::string Safe(std::string_view text) { return widgets::CellText(text); }

void Add(std::vector<DetailLine>& lines, std::string_view label, std::string_view value) {
  lines.push_back({std::string(label), Safe(value)});
}

// Values under one label: the first beside it, the others below.
void AddList(std::vector<DetailLine>& lines, std::string_view label,
             const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    lines.push_back({i == 0 ? std::string(label) : std::string(), values[i]});
  }
}

void AddEnv(std::vector<DetailLine>& lines, const config::EnvMap& env) {
  std::vector<std::string> values;
  values.reserve(env.size());
  for (const auto& [key, value] : env) {  // a map: the keys in order
    values.push_back(Safe(key) + "=" +
                     (detail::IsSecretKey(key) ? std::string(kMasked) : Safe(value)));
  }
  AddList(lines, "Env", values);
}

int LabelWidth(const std::vector<DetailLine>& lines) {
  int width = 0;
  for (const auto& line : lines) {
    if (!line.value.empty()) width = std::max(width, tui::StringWidth(line.label));
  }
  return width;
}

}  // namespace

std::optional<size_t> HighlightedApp(const model& m) {
  const auto& visible = m.table.VisibleIndices();
  const size_t at = m.table.Highlighted();
  if (at >= visible.size()) return std::nullopt;
  const size_t id = m.table.Rows()[visible[at]]->id;
  if (id >= m.apps->size()) return std::nullopt;
  return id;
}

std::vector<DetailLine> DetailLines(const model& m, size_t id, int value_width) {
  std::vector<DetailLine> lines;
  if (id >= m.apps->size()) return lines;
  const config::App& app = (*m.apps)[id];
  Add(lines, "App", app.Name);
  Add(lines, "Server", app.Server);
  Add(lines, "Recipe", app.Recipe);
  Add(lines, "Domain", app.Domain);
  Add(lines, "Stack", app.StackName());
  Add(lines, "File", detail::HomeRelative(app.Path, m.settings->home));
  AddEnv(lines, app.Env);
  (void)value_width;
  lines.push_back({std::string(kNotPolled), ""});
  return lines;
}

std::string DetailsOverlay(const model& m, std::string_view view) {
  if (!m.details_for) return std::string(view);
  std::vector<DetailLine> lines = DetailLines(m, *m.details_for, 0);
  int label = LabelWidth(lines);
  if (m.width > 0) {
    const int room = m.width - kSides - label - static_cast<int>(kGap.size());
    lines = DetailLines(m, *m.details_for, std::max(room, 1));
    label = LabelWidth(lines);
  }
  std::vector<std::string> content;
  content.reserve(lines.size());
  for (const auto& line : lines) {
    if (line.value.empty()) {
      content.push_back(line.label);
    } else {
      content.push_back(base::PadRight(line.label, label, tui::StringWidth) + std::string(kGap) +
                        line.value);
    }
  }
  const DashboardKeyMap& keys = DashboardKeys();
  const std::string footer = widgets::HelpKeys(keys.close_details) + " " + keys.close_details.help;
  return widgets::Overlay(
      view, widgets::FramedBox(std::move(content), kTitle, footer, m.width, m.height), m.width,
      m.height);
}

namespace detail {

bool IsSecretKey(std::string_view key) {
  const std::string lower = base::AsciiLowerCase(key);
  for (std::string_view word : {"pass", "secret", "token", "key", "private", "credential"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string HomeRelative(std::string_view path, std::string_view home) {
  while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);
  if (home.empty() || home == "/") return std::string(path);
  if (path == home) return "~";
  if (path.starts_with(home) && path[home.size()] == '/') {
    std::string out = "~";
    out += path.substr(home.size());
    return out;
  }
  return std::string(path);
}

}  // namespace detail
}  // namespace ravlin::dashboard
