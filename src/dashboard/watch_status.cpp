/*
 * Turns the state of the watch into the text drawn for it, reading no clock and keeping nothing
 * between calls. One path goes from WatchState through StatusOf to a WatchStatus, which
 * WatchStatusText words to fit the width; the other goes from Failures to FailingLines. StatusOf
 * leaves down, degraded and alerts at their defaults, so a caller that wants them shown sets them
 * in between. The pairs from Failures point into the WatchState, which must stay alive and
 * unchanged until the lines are made.
 */
#include "dashboard/watch_status.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "server/error_details.h"
#include "tui/text_width.h"

namespace ravlin::dashboard {
namespace {

// Used for the interval as well as the age. Minutes round down: 119 gives "119 s", 150 gives "2
// min" and 300 gives "5 min".
std::string Seconds(std::chrono::seconds s) {
  if (s.count() >= 120) return fmt::format("{} min", s.count() / 60);
  return fmt::format("{} s", s.count());
}

// A message as one line that is safe to draw: ssh's "\r\n" and other line
// breaks become one blank each, what could steer the terminal becomes U+FFFD.
std::string OneLine(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Dropping the '\r' here leaves its '\n' to become the one blank; a lone '\r' still gets its
    // own.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // one break
    flat += c == '\r' || c == '\n' || c == '\t' ? ' ' : c;
  }
  return base::DisplayText(flat);
}

std::string CutTo(std::string line, int width) {
  // Zero means no limit here, whereas WatchStatusText takes zero as no room at all.
  if (width <= 0) return line;
  return tui::Truncate(line, width, "…");
}

}  // namespace

// The details are tested before the kind because they say more: a kUnauthenticated error with
// kHostKey reads "⚠ host key", not "⚠ auth". The views returned are of literals, so they outlive
// the error.
std::string_view FailureMarker(const base::Error& error) {
  if (error.Is(server::kRefused)) return "⚠ refused";
  if (error.Is(server::kHostKey)) return "⚠ host key";
  if (error.Is(server::kSwarmInactive)) return "⚠ no swarm";
  if (error.Is(server::kNoSuchServer)) return "⚠ unknown";
  switch (error.kind) {
    case base::ErrorKind::kTimeout:
      return "⚠ timeout";
    case base::ErrorKind::kUnauthenticated:
      return "⚠ auth";
    default:
      return "⚠ error";
  }
}

WatchStatus StatusOf(const WatchState& w) {
  WatchStatus s;
  s.interval = w.interval;
  if (w.updated) {
    // The clamp covers a clock set back behind the last finished round, which would otherwise give
    // a negative age.
    s.ago = std::max(std::chrono::seconds(0),
                     std::chrono::floor<std::chrono::seconds>(w.now - *w.updated));
  }
  s.failing = w.failing.size();
  s.servers = w.servers.size();
  return s;
}

std::string WatchStatusText(const WatchStatus& status, int width) {
  const std::string every = Seconds(status.interval);
  const std::string ago = status.ago ? Seconds(*status.ago) : std::string();
  const std::size_t f = status.failing, n = status.servers;
  const bool failing = f > 0;
  // Kept from longest to shortest, since the loop at the end takes the first that fits; each
  // suffix must be added before that loop measures.
  std::string forms[4];
  forms[0] = fmt::format(" watching every {} · {}", every,
                         status.ago ? "updated " + ago + " ago" : "first round…");
  forms[1] =
      fmt::format(" watching every {} · {}", every, status.ago ? ago + " ago" : "first round…");
  forms[2] = fmt::format(" every {} · {}", every, status.ago ? ago + " ago" : "first…");
  forms[3] = fmt::format(" {} · {}", every, status.ago ? ago : "first…");
  if (failing) {
    forms[0] += fmt::format(" · {} of {} {} failing", f, n, n == 1 ? "server" : "servers");
    forms[1] += fmt::format(" · {} of {} failing", f, n);
    forms[2] += fmt::format(" · {}/{} failing", f, n);
    forms[3] += fmt::format(" · {}/{} ⚠", f, n);
  }
  for (int i = 0; i < 2; ++i) {
    if (status.down > 0) forms[i] += fmt::format(" · {} down", status.down);
    if (status.degraded > 0) forms[i] += fmt::format(" · {} degraded", status.degraded);
  }
  if (status.alerts) {
    for (int i = 0; i < 3; ++i) forms[i] += " · alerts on";
    forms[3] += " 🔔";
  }
  for (auto& form : forms) {
    if (width < 0 || tui::StringWidth(form) <= width) return std::move(form);
  }
  return "";
}

std::string DialledLine(std::size_t unkept, std::size_t servers, std::size_t kept, int width) {
  if (unkept == 0) return "";
  return CutTo(fmt::format("{} of {} servers dialled each round ({} {} kept)", unkept, servers,
                           kept, kept == 1 ? "connection" : "connections"),
               width);
}

std::vector<std::string> FailingLines(
    const std::vector<std::pair<std::string, const base::Error*>>& failures, int width,
    std::size_t rows) {
  std::vector<std::string> lines;
  const std::size_t room = std::min(rows, kMaxFailingLines + 1);
  if (room == 0 || failures.empty()) return lines;
  // All of them when they fit; else one row fewer, for the line that counts the rest.
  std::size_t shown = failures.size();
  // Five failures in four rows give three lines and "2 more"; in two rows, one line and "4 more".
  // The subtraction can't wrap, as a room of 0 has returned above.
  if (shown > kMaxFailingLines || shown > room) shown = std::min(kMaxFailingLines, room - 1);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& [name, error] = failures[i];
    lines.push_back(CutTo(
        "⚠ " + OneLine(name) + ": " + OneLine(error ? error->Text() : std::string_view()), width));
  }
  if (shown < failures.size()) {
    lines.push_back(CutTo(fmt::format("⚠ and {} more", failures.size() - shown), width));
  }
  return lines;
}

std::vector<std::pair<std::string, const base::Error*>> Failures(const WatchState& w) {
  std::vector<std::pair<std::string, const base::Error*>> out;
  if (w.catalogue_failure) out.emplace_back("catalogue", &*w.catalogue_failure);
  // Bound by reference so that the pointer is to the error in w.failing, not to a copy that ends
  // with the loop step.
  for (const auto& [server, error] : w.failing) out.emplace_back(server, &error);
  return out;
}

}  // namespace ravlin::dashboard
