#include "dashboard/details.h"

#include <algorithm>

#include "base/utf8.h"
#include "dashboard/app_table.h"
#include "dashboard/dashboard.h"
#include "dashboard/help.h"
#include "dashboard/status_cells.h"
#include "server/app_statuses.h"
#include "tui/text_width.h"
#include "versiontag/versiontag.h"
#include "widgets/help.h"
#include "widgets/overlay.h"
#include "widgets/table.h"
#include "widgets/wrap.h"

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

// The catalogue versions greater than the deployed one, greatest first (repeats
// kept, as the count counts them): "none" when there is none, "unknown" when
// the deployed version does not parse or the recipe's versions were not read.
std::string NewerText(const std::optional<versiontag::Tag>& tag,
                      const RecipeVersions::Versions* versions) {
  if (!tag || !versions) return "unknown";
  std::vector<std::pair<versiontag::Tag, std::string_view>> newer;
  for (const std::string& text : versions->texts) {
    auto v = versiontag::Parse(text);
    if (v && v->IsGreaterThan(*tag)) newer.emplace_back(std::move(*v), text);
  }
  if (newer.empty()) return "none";
  std::stable_sort(newer.begin(), newer.end(),
                   [](const auto& a, const auto& b) { return a.first.IsGreaterThan(b.first); });
  std::string out;
  for (const auto& [v, text] : newer) {
    if (!out.empty()) out += ", ";
    out += Safe(text);
  }
  return out;
}

// What the newest answer of the app's server says of its stack; "not polled
// yet" before any.
void AddAnswer(std::vector<DetailLine>& lines, const Model& m, const config::App& app,
               int value_width) {
  const server::ServerStacks* stacks = FindServer(m.statuses.get(), app);
  if (!stacks) {
    lines.push_back({std::string(kNotPolled), ""});
    return;
  }
  const server::DeployedStack* stack = FindStack(stacks, app);
  const RecipeVersions::Versions* versions = m.catalogue ? m.catalogue->Find(app.recipe) : nullptr;
  const StatusCells cells = StatusCellsOf(stack, versions ? &versions->newer : nullptr);

  Add(lines, "Deployed", cells.version);
  const std::string newer = stack ? NewerText(cells.values.version, versions) : "unknown";
  AddList(lines, "Newer", tui::SplitLines(widgets::Wrap(newer, value_width)));
  Add(lines, "Chaos", cells.chaos);
  Add(lines, "Chaos version", cells.chaos_version);
  Add(lines, "Auto-update", cells.auto_update);
  std::vector<std::string> services;
  if (stack) {
    for (const auto& service : stack->services) {
      services.push_back(Safe(service.name) + " " + Safe(service.image) + " " +
                         ReplicasText(service));
    }
    std::sort(services.begin(), services.end());
  }
  if (services.empty()) services.push_back("none");
  AddList(lines, "Services", services);
}

int LabelWidth(const std::vector<DetailLine>& lines) {
  int width = 0;
  for (const auto& line : lines) {
    if (!line.value.empty()) width = std::max(width, tui::StringWidth(line.label));
  }
  return width;
}

}  // namespace

std::optional<size_t> HighlightedApp(const Model& m) {
  return VisibleApp(m, m.table.Highlighted());
}

std::vector<DetailLine> detail::DetailLines(const Model& m, size_t id, int value_width) {
  std::vector<DetailLine> lines;
  if (id >= m.apps->size()) return lines;
  const config::App& app = (*m.apps)[id];
  Add(lines, "App", app.name);
  Add(lines, "Server", app.server);
  Add(lines, "Recipe", app.recipe);
  Add(lines, "Domain", app.domain);
  Add(lines, "Stack", app.StackName());
  Add(lines, "File", detail::HomeRelative(app.path, m.settings->home));
  AddEnv(lines, app.env);
  AddAnswer(lines, m, app, value_width);
  return lines;
}

std::string DetailsOverlay(const Model& m, std::string_view view) {
  if (!m.details_for) return std::string(view);
  std::vector<DetailLine> lines = detail::DetailLines(m, *m.details_for, 0);
  int label = LabelWidth(lines);
  if (m.width > 0) {
    const int room = m.width - kSides - label - static_cast<int>(kGap.size());
    lines = detail::DetailLines(m, *m.details_for, std::max(room, 1));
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
  return widgets::Overlay(view,
                          widgets::FramedBox(std::move(content), kTitle, footer, m.width, m.height),
                          m.width, m.height);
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
