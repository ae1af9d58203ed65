/*
 * Makes server log lines into lines the dashboard can draw, and holds them within fixed bounds.
 * SinceCursor judges raw server lines; FromLogLine sanitises and tags a line, MergeByTime puts
 * several services' batches in one order, and LogRing::Add files them among those it holds.
 * LineForm builds the drawn form of a stored line. A time of 0 stands for no time, and such a line
 * is never taken for a repeat.
 */
#include "dashboard/log_view.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "base/utf8.h"
#include "tui/text_width.h"

namespace ravlin::dashboard {

ViewLine FromLogLine(const server::LogLine& line, std::string service) {
  ViewLine out;
  out.time_ns = line.time_ns;
  out.service = std::move(service);
  out.kind = line.stream == server::LogStream::kStdout   ? LineKind::kStdout
             : line.stream == server::LogStream::kStderr ? LineKind::kStderr
                                                         : LineKind::kError;
  out.text = SanitizeLogText(line.text);
  // Added after sanitising, so the mark itself does not go through DisplayText.
  if (line.cut) out.text += kCutMark;
  return out;
}

std::string SanitizeLogText(std::string_view raw) {
  // Tabs are common in logs and harmless as blanks; everything else goes
  // through the one sanitiser.
  std::string tabs_out;
  tabs_out.reserve(raw.size());
  for (char c : raw) {
    if (c == '\t') {
      // Fills up to the next multiple of 4, counted in bytes written so far: "a\tb" has one byte
      // before the tab, so three blanks follow.
      tabs_out.append(4 - tabs_out.size() % 4, ' ');
    } else {
      tabs_out.push_back(c);
    }
  }
  return base::DisplayText(tabs_out);
}

std::string ShortServiceName(std::string_view service, std::string_view stack) {
  // The size test keeps a name that would come out empty: "logs_" with stack "logs" is 5 long, not
  // more than 5, and stays whole.
  if (!stack.empty() && service.size() > stack.size() + 1 && service.starts_with(stack) &&
      service[stack.size()] == '_') {
    return std::string(service.substr(stack.size() + 1));
  }
  return std::string(service);
}

std::string ServiceRemoved(std::string_view service) { return std::string(service) + " removed"; }

std::string NotDeployed(std::string_view server) {
  return "not deployed on " + std::string(server);
}

bool SinceCursor::Fresh(const server::LogLine& line) {
  if (line.time_ns == 0) return true;  // nothing to tell it by
  if (line.time_ns < newest_) return false;
  std::pair<int, std::string> key{static_cast<int>(line.stream), line.text};
  if (line.time_ns > newest_) {
    // Older instants are refused by time alone, so only the keys of the newest one need keeping.
    newest_ = line.time_ns;
    at_newest_.clear();
  } else if (at_newest_.contains(key)) {
    return false;
  }
  at_newest_.insert(std::move(key));
  return true;
}

std::size_t LogRing::Cost(const ViewLine& line) {
  return sizeof(ViewLine) + line.text.capacity() + line.service.capacity();
}

void LogRing::Add(std::vector<ViewLine> batch) {
  // A later round may bring a line older than the newest of another service's:
  // it goes to its place among the last lines, not to the end.
  constexpr std::size_t kReach = 4096;
  for (ViewLine& line : batch) {
    auto at = lines_.end();
    for (std::size_t n = 0; at != lines_.begin() && n < kReach; ++n) {
      auto before = std::prev(at);
      // Equal times stop the walk, so ties keep arrival order. A line without a time goes to the
      // end, and one already held stops the walk too.
      if (line.time_ns == 0 || before->time_ns == 0 || before->time_ns <= line.time_ns) break;
      at = before;
    }
    // Counted before the move, which leaves the line's strings in an unspecified state.
    bytes_ += Cost(line);
    lines_.insert(at, std::move(line));
    // A line that alone exceeds max_bytes_ empties the ring, itself included. Each drop raises
    // First().
    while (!lines_.empty() && (lines_.size() > max_lines_ || bytes_ > max_bytes_)) {
      bytes_ -= Cost(lines_.front());
      lines_.pop_front();
      ++dropped_;
    }
  }
}

std::vector<ViewLine> MergeByTime(std::vector<std::vector<ViewLine>> batches) {
  std::vector<ViewLine> out;
  for (auto& b : batches) std::move(b.begin(), b.end(), std::back_inserter(out));
  std::stable_sort(out.begin(), out.end(),
                   [](const ViewLine& a, const ViewLine& b) { return a.time_ns < b.time_ns; });
  return out;
}

std::string LocalClockText(std::int64_t time_ns) {
  std::time_t t = static_cast<std::time_t>(time_ns / 1'000'000'000);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::array<char, 16> buf{};
  std::strftime(buf.data(), buf.size(), "%H:%M:%S", &tm);
  return buf.data();
}

std::string LineForm(const ViewLine& line, int service_width, const ClockText& clock) {
  if (line.kind == LineKind::kError && line.service.empty()) return "⚠ " + line.text;
  std::string out = line.time_ns != 0 ? clock(line.time_ns) : std::string(8, ' ');
  out += ' ';
  out += base::PadRight(line.service, service_width, tui::StringWidth);
  out += line.kind == LineKind::kStdout ? " │ " : line.kind == LineKind::kStderr ? " ! " : " ⚠ ";
  out += line.text;
  return out;
}

std::vector<const widgets::Binding*> LogViewKeyMap::HelpBindings() {
  // These pointers outlive the call because their targets are static; those from Bindings() last
  // only as long as their key map.
  static const LogViewKeyMap kKeys;
  static const widgets::Binding kLines{{"j", "k", "down", "up"}, "down, up"};
  static const widgets::Binding kPages{{"pgdown", "pgup"}, "page down, up"};
  static const widgets::Binding kMatches{{"n", "N"}, "next, previous match"};
  static const widgets::Binding kSideways{{"shift+left", "shift+right"}, "scroll left, right"};
  return {&kLines,   &kPages,      &kKeys.top,  &kKeys.bottom, &kKeys.search,
          &kMatches, &kKeys.clear, &kKeys.wrap, &kSideways};
}

std::vector<const widgets::Binding*> LogViewKeyMap::Bindings() const {
  return {&down, &up,       &page_down, &page_up, &top,  &bottom, &search,
          &next, &previous, &clear,     &wrap,    &left, &right};
}

}  // namespace ravlin::dashboard
