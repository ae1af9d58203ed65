// The log view of one app as a value, pure: its lines in a bounded ring, merged by time
// across the stack's services, and the screen's keys and drawing (the clock handed in).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "server/log_frames.h"
#include "tui/keys.h"
#include "widgets/key_binding.h"

namespace ravlin::dashboard {

inline constexpr std::size_t kMaxViewLines = 10000;
inline constexpr std::size_t kMaxViewBytes = 16u << 20;

enum class LineKind { kStdout, kStderr, kError };

// One line as the view keeps it: its text safe to draw.
struct ViewLine {
  std::int64_t time_ns = 0;
  std::string service;  // without the stack's prefix; empty for the view's own lines
  LineKind kind = LineKind::kStdout;
  std::string text;
};

// An Engine line as the view keeps it: sanitised (tabs as blanks first), a cut marked.
ViewLine FromLogLine(const server::LogLine& line, std::string service);
std::string SanitizeLogText(std::string_view raw);
// SERVICE without "STACK_" in front.
std::string ShortServiceName(std::string_view service, std::string_view stack);
// The texts of the view's own lines.
std::string ServiceRemoved(std::string_view service);
std::string NotDeployed(std::string_view server);
inline constexpr std::string_view kCutMark = " …[cut]";

// Per service, what `since` repeats (it includes the line at that instant): the
// lines at the newest time seen, dropped when they come again.
class SinceCursor {
 public:
  // True for a line not seen before; it becomes seen.
  bool Fresh(const server::LogLine& line);
  std::int64_t Since() const { return newest_; }  // 0 before any line with a time

 private:
  std::int64_t newest_ = 0;
  std::set<std::pair<int, std::string>> at_newest_;
};

// At most kMaxViewLines lines and kMaxViewBytes, the oldest dropped first; lines
// are numbered from the first ever added, so a place survives drops.
class LogRing {
 public:
  LogRing(std::size_t max_lines = kMaxViewLines, std::size_t max_bytes = kMaxViewBytes)
      : max_lines_(max_lines), max_bytes_(max_bytes) {}
  // Each batch in time order, inserted among the newest lines by time.
  void Add(std::vector<ViewLine> batch);
  std::size_t size() const { return lines_.size(); }
  std::size_t Bytes() const { return bytes_; }
  std::uint64_t First() const { return dropped_; }  // the number of lines[0]
  const ViewLine& operator[](std::size_t i) const { return lines_[i]; }
  static std::size_t Cost(const ViewLine& line);

 private:
  std::deque<ViewLine> lines_;
  std::size_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
  std::size_t max_lines_;
  std::size_t max_bytes_;
};

// Several services' batches (each in time order) as one, in time order; lines of
// one instant keep the order of the services given.
std::vector<ViewLine> MergeByTime(std::vector<std::vector<ViewLine>> batches);

// "HH:MM:SS" of a UNIX time in nanoseconds; the system's local time by default.
using ClockText = std::function<std::string(std::int64_t time_ns)>;
std::string LocalClockText(std::int64_t time_ns);
// `HH:MM:SS SERVICE │ TEXT`, SERVICE padded to `service_width` cells; stderr has
// "!" for "│"; the view's own lines are "⚠ TEXT".
std::string LineForm(const ViewLine& line, int service_width, const ClockText& clock);

struct LogViewKeyMap {
  widgets::Binding down{{"j", "down"}, "down"};
  widgets::Binding up{{"k", "up"}, "up"};
  widgets::Binding page_down{{"pgdown"}, "page down"};
  widgets::Binding page_up{{"pgup"}, "page up"};
  widgets::Binding top{{"g", "home"}, "oldest line"};
  widgets::Binding bottom{{"G", "end"}, "newest line, follow"};
  widgets::Binding search{{"/"}, "search"};
  widgets::Binding next{{"n"}, "next match"};
  widgets::Binding previous{{"N"}, "previous match"};
  widgets::Binding clear{{"esc"}, "clear the search"};
  widgets::Binding wrap{{"w"}, "wrap or cut long lines"};
  widgets::Binding left{{"shift+left"}, "scroll left"};
  widgets::Binding right{{"shift+right"}, "scroll right"};
  std::vector<const widgets::Binding*> Bindings() const;
  // The same keys as the help lists them: each pair of opposites on one line.
  static std::vector<const widgets::Binding*> HelpBindings();
};

class LogView {
 public:
  LogView(std::string app, std::string server, ClockText clock = LocalClockText);

  void SetSize(int width, int height);
  // A round's lines, merged; the failure of the round, or none once one succeeds.
  void Add(std::vector<ViewLine> lines);
  void SetFailure(std::optional<base::Error> failure) { failure_ = std::move(failure); }
  // False for a key left to the owner: esc with no search, q, L, ctrl+c while typing.
  bool Update(const tui::KeyMsg& key);
  std::string View() const;

  bool Following() const { return following_; }
  bool Wrapping() const { return wrap_; }
  const LogRing& Lines() const { return ring_; }
  const std::string& Query() const { return query_; }
  bool Typing() const { return typing_; }

  LogViewKeyMap key_map;

 private:
  int BodyRows() const;
  std::vector<std::string> Rows(std::size_t line) const;
  std::uint64_t BottomTop() const;  // the top line that shows the newest at the bottom
  void ScrollTo(std::uint64_t top);
  bool Jump(bool forward);  // to the next or previous match: whether there is one
  bool TypeKey(const tui::KeyMsg& key, const std::string& name);
  bool Matches(const ViewLine& line) const;

  std::string app_, server_;
  ClockText clock_;
  LogRing ring_;
  int width_ = 80, height_ = 24, service_width_ = 0, hscroll_ = 0;
  std::uint64_t top_ = 0;               // line number of the first line shown, when not following
  std::optional<std::uint64_t> match_;  // line number of the current match
  std::size_t arrived_ = 0;
  bool following_ = true, wrap_ = false, typing_ = false;
  std::string query_, typed_;
  std::optional<base::Error> failure_;
};

}  // namespace ravlin::dashboard
