// The log view's keys and drawing.
#include <algorithm>

#include "base/utf8.h"
#include "dashboard/log_view.h"
#include "dashboard/watch_status.h"
#include "tui/style.h"
#include "tui/text_width.h"

namespace ravlin::dashboard {

namespace {

constexpr int kMaxServiceWidth = 24;
constexpr int kHorizontalStep = 8;

// text cut into pieces of at most `width` cells; none is empty but the only one.
std::vector<std::string> SplitCells(std::string_view text, int width) {
  // Starts with one piece, so empty text still takes a row.
  std::vector<std::string> out(1);
  int used = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto c = base::DecodeUtf8Char(text, at);
    int w = tui::CharWidth(c.code_point);
    // Without the test on used, a two-cell character at width 1 would leave an empty piece in
    // front of it; with it, the character gets a piece to itself.
    if (used + w > width && used > 0) {
      out.emplace_back();
      used = 0;
    }
    out.back().append(text.substr(at, c.size));
    used += w;
    at += c.size;
  }
  return out;
}

// text without its first `cells` cells.
std::string_view SkipCells(std::string_view text, int cells) {
  std::size_t at = 0;
  while (at < text.size() && cells > 0) {
    auto c = base::DecodeUtf8Char(text, at);
    // A two-cell character across the edge goes whole: skipping 1 cell there removes both, and the
    // count ends at -1.
    cells -= tui::CharWidth(c.code_point);
    at += c.size;
  }
  return text.substr(at);
}

// The matches of query in text shown in reverse colours; ASCII case ignored.
std::string Highlight(const std::string& text, const std::string& query) {
  if (query.empty()) return text;
  const std::string lower = base::AsciiLowerCase(text);
  const std::string want = base::AsciiLowerCase(query);
  static const tui::Style kMatch = tui::Style().Foreground("0").Background("11");
  std::string out;
  std::size_t from = 0;
  // Offsets found in the lowered copy are used on text, so lowering must keep each byte in its
  // place. Matches do not overlap: "aa" in "aaa" marks the first two letters.
  for (std::size_t at = lower.find(want); at != std::string::npos; at = lower.find(want, from)) {
    out.append(text, from, at - from);
    out += kMatch.Render(std::string_view(text).substr(at, want.size()));
    from = at + want.size();
  }
  out.append(text, from);
  return out;
}

}  // namespace

LogView::LogView(std::string app, std::string server, ClockText clock)
    : app_(std::move(app)), server_(std::move(server)), clock_(std::move(clock)) {}

void LogView::SetSize(int width, int height) {
  width_ = std::max(width, 1);
  // Three rows hold the title, one log line and the footer.
  height_ = std::max(height, 3);
}

void LogView::Add(std::vector<ViewLine> lines) {
  for (const ViewLine& l : lines) {
    service_width_ =
        std::max(service_width_, std::min(tui::StringWidth(l.service), kMaxServiceWidth));
  }
  // Counted before the move below takes the lines away; nothing is counted while following.
  if (!following_) arrived_ += lines.size();
  ring_.Add(std::move(lines));
  // The ring may have dropped the line at the top. The view then starts at the oldest one left,
  // and View can subtract First() without going below zero.
  top_ = std::max(top_, ring_.First());
}

// Title and footer take two rows and a failure one more: height 8 gives 6, or 5 with a failure.
int LogView::BodyRows() const { return std::max(1, height_ - 2 - (failure_ ? 1 : 0)); }

std::vector<std::string> LogView::Rows(std::size_t index) const {
  const std::string form = LineForm(ring_[index], service_width_, clock_);
  if (wrap_) return SplitCells(form, width_);
  return {tui::Truncate(SkipCells(form, hscroll_), width_)};
}

// Counts back from the newest line until the next would not fit. With 20 one-row lines and 6 body
// rows it stops at index 14, the 15th line. The answer changes with size, wrapping and failure, so
// it is worked out at each call.
std::uint64_t LogView::BottomTop() const {
  std::size_t index = ring_.size();
  int rows = 0;
  while (index > 0) {
    int need = wrap_ ? static_cast<int>(Rows(index - 1).size()) : 1;
    if (rows + need > BodyRows()) break;
    rows += need;
    --index;
  }
  return ring_.First() + index;
}

// Reaching the bottom means following again, so lines that all fit in the body cannot be paused.
// The count of new lines restarts on leaving the bottom and runs on while moving about above it.
void LogView::ScrollTo(std::uint64_t top) {
  const std::uint64_t bottom = BottomTop();
  if (top >= bottom) {
    following_ = true;
    arrived_ = 0;
    return;
  }
  if (following_) arrived_ = 0;
  following_ = false;
  top_ = std::max(top, ring_.First());
}

bool LogView::Matches(const ViewLine& line) const {
  return !query_.empty() &&
         base::AsciiLowerCase(line.text).find(base::AsciiLowerCase(query_)) != std::string::npos;
}

bool LogView::Jump(bool forward) {
  if (query_.empty() || ring_.size() == 0) return false;
  const std::uint64_t first = ring_.First();
  const std::uint64_t end = first + ring_.size();
  // From the current match; without one, from the top shown (the newest while following).
  std::uint64_t at = following_ && !forward ? end : following_ ? BottomTop() : top_;
  // A match the ring has since dropped is no longer a place to start from.
  if (match_ && *match_ >= first && *match_ < end) at = *match_;
  std::uint64_t n = at;
  // The step comes before the test, so the current match is not found again and `end` is never
  // read.
  while (forward ? n + 1 < end : n > first) {
    n = forward ? n + 1 : n - 1;
    if (Matches(ring_[n - first])) {
      match_ = n;
      ScrollTo(n);
      return true;
    }
  }
  return false;
}

bool LogView::TypeKey(const tui::KeyMsg& key, const std::string& name) {
  if (name == "enter") {
    typing_ = false;
    // Entering nothing ends the search, as Jump finds no match without a query.
    query_ = typed_;
    match_.reset();
    // While following the newest match; else the nearest below the top, or above.
    if (following_ || !Jump(true)) Jump(false);
  } else if (name == "esc") {
    typing_ = false;
  } else if (name == "backspace" || name == "ctrl+h") {
    // Pops continuation bytes up to and including the lead byte: for C3 A9 first A9, then C3,
    // where it stops.
    while (!typed_.empty()) {
      const auto last = static_cast<unsigned char>(typed_.back());
      typed_.pop_back();
      if ((last & 0xC0) != 0x80) break;  // a whole character
    }
  } else if (key.type == tui::KeyType::kText || key.type == tui::KeyType::kSpace) {
    // The limit is in bytes and tested before the append, so the last text may pass it. A key
    // refused here still counts as handled.
    if (typed_.size() < 256)
      typed_ += base::DisplayText(key.type == tui::KeyType::kSpace ? " " : key.text);
  } else {
    return false;  // ctrl+c and the like stay the owner's
  }
  return true;
}

bool LogView::Update(const tui::KeyMsg& key) {
  const std::string name = key.Name();
  // Typing comes first, or letters such as j and n would act as commands.
  if (typing_) {
    return TypeKey(key, name);
  }
  // top_ is not kept up while following, so the place then comes from the bottom.
  const std::uint64_t at = following_ ? BottomTop() : top_;
  const auto rows = static_cast<std::uint64_t>(BodyRows());
  if (key_map.down.Matches(name)) {
    if (!following_) ScrollTo(at + 1);
  } else if (key_map.up.Matches(name)) {
    if (at > ring_.First()) ScrollTo(at - 1);
  } else if (key_map.page_down.Matches(name)) {
    if (!following_) ScrollTo(at + rows);
  } else if (key_map.page_up.Matches(name)) {
    // The numbers are unsigned: subtracting a page too near the start could wrap round, so the
    // first line is used instead.
    if (at > ring_.First()) ScrollTo(at > ring_.First() + rows ? at - rows : ring_.First());
  } else if (key_map.top.Matches(name)) {
    ScrollTo(ring_.First());
  } else if (key_map.bottom.Matches(name)) {
    following_ = true;
    arrived_ = 0;
  } else if (key_map.search.Matches(name)) {
    typing_ = true;
    typed_.clear();
  } else if (key_map.next.Matches(name)) {
    Jump(true);
  } else if (key_map.previous.Matches(name)) {
    Jump(false);
  } else if (key_map.clear.Matches(name) && !query_.empty()) {
    query_.clear();
    match_.reset();
  } else if (key_map.wrap.Matches(name)) {
    wrap_ = !wrap_;
    hscroll_ = 0;
  } else if (key_map.right.Matches(name)) {
    if (!wrap_) hscroll_ += kHorizontalStep;
  } else if (key_map.left.Matches(name)) {
    hscroll_ = std::max(0, hscroll_ - kHorizontalStep);
  } else {
    return false;
  }
  return true;
}

std::string LogView::View() const {
  std::vector<std::string> out;
  out.push_back(tui::Truncate(" logs of " + base::DisplayText(app_) + " on " +
                                  base::DisplayText(server_) + (wrap_ ? " · wrapping" : ""),
                              width_, "…"));
  const int body = BodyRows();
  std::vector<std::string> rows;
  const std::uint64_t first = ring_.First();
  std::size_t index = (following_ ? BottomTop() : top_) - first;
  for (; index < ring_.size() && static_cast<int>(rows.size()) < body; ++index) {
    for (auto& r : Rows(index)) {
      if (static_cast<int>(rows.size()) == body) break;
      // Highlighted after cutting to the width, so colour codes are neither counted as cells nor
      // cut apart.
      rows.push_back(Highlight(r, query_));
    }
  }
  // Empty rows fill the body, which keeps the footer in place when lines are few.
  rows.resize(static_cast<std::size_t>(body));
  std::move(rows.begin(), rows.end(), std::back_inserter(out));
  if (failure_) {
    auto lines = FailingLines({{server_, &*failure_}}, width_, 1);
    // BodyRows has already given up a row for the failure, so a blank one is drawn if there is no
    // text.
    out.push_back(lines.empty() ? std::string() : lines.front());
  }
  std::string state =
      following_ ? "following" : "paused · " + std::to_string(arrived_) + " new below";
  std::string keys = typing_ ? "/" + typed_ + "▏ enter search · esc cancel"
                             : " j/k ↑/↓ pgup/pgdn g/G · / search · n/N · w wrap · "
                               "shift+←/→ · esc back";
  if (!typing_ && !query_.empty()) keys = " \"" + query_ + "\" n/N next/previous · esc clear";
  // The state has first claim on the width, after two blanks: at 60 columns "following" takes 9
  // and leaves 49 for the keys.
  const int room = width_ - tui::StringWidth(state) - 2;
  std::string footer = tui::Truncate(keys, std::max(room, 0), "…");
  footer = base::PadRight(footer, std::max(room, 0), tui::StringWidth) + "  " + state;
  out.push_back(tui::Truncate(footer, width_));
  std::string view;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) view += '\n';
    view += out[i];
  }
  return view;
}

}  // namespace ravlin::dashboard
