#include "dashboard/details.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "base/utf8.h"
#include "dashboard/app_table.h"
#include "dashboard/health_round.h"
#include "dashboard/keys.h"
#include "dashboard/model.h"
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

// The box's lines in order, built only up to `cap`: the lines past it are
// never made. The label width counts every labelled line with a value,
// built or not. A long value (the "Newer" list, a reason) is kept whole until
// that width says how wide the values may be.
class LineList {
 public:
  explicit LineList(size_t cap) : cap_(cap) {}

  bool Full() const { return lines_.size() >= cap_; }
  void Add(std::string_view label, std::string value) {
    if (!value.empty()) label_width_ = std::max(label_width_, tui::StringWidth(label));
    if (!Full()) lines_.push_back({std::string(label), std::move(value)});
  }
  // A value wrapped to the values' width once it is known.
  void AddWrapped(std::string_view label, std::string text) {
    if (!Full()) wrapped_.push_back({lines_.size(), std::string(label), text});
    Add(label, std::move(text));
  }
  void AddNewer(std::string text) { AddWrapped("Newer", std::move(text)); }
  // The long values wrapped to `value_width` cells, each first line beside its label.
  void WrapLong(int value_width) {
    for (auto w = wrapped_.rbegin(); w != wrapped_.rend(); ++w) {
      std::vector<std::string> lines = tui::SplitLines(widgets::Wrap(w->text, value_width));
      auto at = lines_.begin() + static_cast<std::ptrdiff_t>(w->at);
      at = lines_.erase(at);
      for (size_t i = 0; i < lines.size(); ++i, ++at) {
        at = lines_.insert(at, {i == 0 ? w->label : "", std::move(lines[i])});
      }
    }
    if (lines_.size() > cap_) lines_.resize(cap_);
    wrapped_.clear();
  }
  int LabelWidth() const { return label_width_; }
  std::vector<DetailLine> Take() && { return std::move(lines_); }

 private:
  struct Wrapped {
    size_t at;
    std::string label;
    std::string text;
  };
  size_t cap_;
  std::vector<DetailLine> lines_;
  int label_width_ = 0;
  std::vector<Wrapped> wrapped_;
};

void Add(LineList& lines, std::string_view label, std::string_view value) {
  lines.Add(label, Safe(value));
}

// Values under one label: the first beside it, the others below.
void AddList(LineList& lines, std::string_view label, const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) lines.Add(i == 0 ? label : "", values[i]);
}

std::string EnvLine(std::string_view key, std::string_view value) {
  return Safe(key) + "=" +
         (detail::IsSecretKey(key) ? std::string(kMasked) : Safe(detail::MaskUrlPasswords(value)));
}

// A map: the keys in order. Only the lines that are drawn are made.
void AddEnv(LineList& lines, const envfile::EnvView& env) {
  size_t i = 0;
  for (const auto& [key, value] : env) {
    if (i > 0 && lines.Full()) return;  // the first counts for the label width
    lines.Add(i == 0 ? "Env" : "", EnvLine(key, value));
    ++i;
  }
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

// Why each short service of the stack falls short, as the watch's newest answer
// of the server says: one entry per service, by name.
void AddReasons(LineList& lines, const Model& m, const config::AppView& app,
                const server::DeployedStack& stack) {
  if (!m.reasons) return;
  auto server = m.reasons->find(app.server);
  if (server == m.reasons->end()) return;
  const ServerReasons& known = server->second;
  std::vector<std::string> texts;
  for (const auto& service : stack.services) {
    if (!IsShort({service.running, service.desired})) continue;
    std::string text = Safe(service.name) + ": ";
    if (known.failure) {
      text += "the task list failed: " + Safe(known.failure->Text());
    } else if (auto r = known.reasons.find(service.name); r != known.reasons.end()) {
      const std::string reason = ReasonText(r->second);
      text += reason.empty() ? "no task listed" : Safe(reason);
    } else {
      text += "no task listed";
    }
    texts.push_back(std::move(text));
  }
  std::sort(texts.begin(), texts.end());
  for (size_t i = 0; i < texts.size(); ++i) {
    lines.AddWrapped(i == 0 ? "Why" : "", std::move(texts[i]));
  }
}

// What the newest answer of the app's server says of its stack; "not polled
// yet" before any.
void AddAnswer(LineList& lines, const Model& m, const config::AppView& app) {
  const server::ServerStacks* stacks = FindServer(m.statuses.get(), app);
  if (!stacks) {
    lines.Add(kNotPolled, "");
    return;
  }
  const server::DeployedStack* stack = FindStack(stacks, app);
  const RecipeVersions::Versions* versions = m.catalogue ? m.catalogue->Find(app.recipe) : nullptr;
  const StatusCells cells = StatusCellsOf(stack, versions ? &versions->newer : nullptr);

  Add(lines, "Deployed", cells.version);
  lines.AddNewer(stack ? NewerText(cells.values.version, versions) : "unknown");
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
  if (stack) AddReasons(lines, m, app, *stack);
}

// The box's lines for app `id`, at most `cap` of them, the "Newer" list not yet wrapped.
LineList BuildLines(const Model& m, size_t id, size_t cap) {
  LineList lines(cap);
  if (id >= m.apps->size()) return lines;
  const config::AppView& app = (*m.apps)[id];
  Add(lines, "App", app.name);
  Add(lines, "Server", app.server);
  Add(lines, "Recipe", app.recipe);
  Add(lines, "Domain", app.domain);
  Add(lines, "Stack", app.StackName());
  Add(lines, "File", detail::HomeRelative(app.Path(), m.settings->home));
  AddEnv(lines, app.env);
  AddAnswer(lines, m, app);
  return lines;
}

}  // namespace

std::vector<DetailLine> detail::DetailLines(const Model& m, size_t id, int value_width) {
  LineList lines = BuildLines(m, id, std::numeric_limits<size_t>::max());
  if (value_width > 0) lines.WrapLong(value_width);
  return std::move(lines).Take();
}

std::string DetailsOverlay(const Model& m, std::string_view view) {
  const std::optional<size_t> app = DetailsFor(m.screen);
  if (!app) return std::string(view);
  // A box taller than the screen is cut (FramedBox ends it in "…"): one line
  // more than fits is enough to say so, and the lines below it are never made.
  const size_t cap = m.height > 0 ? static_cast<size_t>(std::max(m.height - 1, 1))
                                  : std::numeric_limits<size_t>::max();
  LineList built = BuildLines(m, *app, cap);
  const int label = built.LabelWidth();
  if (m.width > 0) {
    const int room = m.width - kSides - label - static_cast<int>(kGap.size());
    built.WrapLong(std::max(room, 1));
  }
  const std::vector<DetailLine> lines = std::move(built).Take();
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
  const widgets::Binding& close = FooterBinding(Layer::kDetails);
  const std::string footer = widgets::HelpKeys(close) + " " + close.help;
  return widgets::Overlay(view,
                          widgets::FramedBox(std::move(content), kTitle, footer, m.width, m.height),
                          m.width, m.height);
}

namespace detail {

bool IsSecretKey(std::string_view key) {
  const std::string lower = base::AsciiLowerCase(key);
  for (std::string_view word : kSecretWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string MaskUrlPasswords(std::string_view value) {
  auto scheme_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
  };
  std::string out;
  size_t copied = 0;  // value[0, copied) is in out
  for (size_t sep = value.find("://"); sep != std::string_view::npos;
       sep = value.find("://", sep + 3)) {
    size_t scheme = sep;
    while (scheme > 0 && scheme_char(value[scheme - 1])) --scheme;
    if (scheme == sep || std::isalpha(static_cast<unsigned char>(value[scheme])) == 0) continue;
    // The authority ends where the path, query or fragment starts (or the word
    // ends); its user part, up to its last "@", holds the password after its first ":".
    const size_t start = sep + 3;
    const size_t end = std::min(value.find_first_of("/?#\t\n\r ", start), value.size());
    const std::string_view authority = value.substr(start, end - start);
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    const size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos || colon + 1 == at) continue;
    out.append(value.substr(copied, start + colon + 1 - copied));
    out += kMasked;
    copied = start + at;
  }
  if (copied == 0) return std::string(value);
  out.append(value.substr(copied));
  return out;
}

std::string HomeRelative(std::string_view path, std::string_view home) {
  while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);
  if (home.empty() || home == "/") return std::string(path);
  // Must come before the next test, which reads the character after the prefix and so needs a path
  // longer than home. That character keeps "/home/operator" from matching home "/home/op".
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
