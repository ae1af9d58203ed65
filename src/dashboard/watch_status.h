// What the live view draws of its state: the Status cell of a failing server's
// rows, the status line after the version footer and the lines of the failing
// servers below it. Pure: the time and the width are handed in.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "dashboard/watch_round.h"

namespace ravlin::dashboard {

// The Status cell of a failing server's rows: "⚠ " and the kind (or detail) in short.
std::string_view FailureMarker(const base::Error& error);

// What the status line says.
struct WatchStatus {
  std::chrono::seconds interval{0};
  std::optional<std::chrono::seconds> ago;  // since the last finished round; none before it
  std::size_t failing = 0;
  std::size_t servers = 0;
  std::size_t down = 0;      // rows of stacks that run nothing of what they desire
  std::size_t degraded = 0;  // rows of stacks that run some
  bool alerts = false;
};

WatchStatus StatusOf(const WatchState& w);

// The status line's text, starting with a blank, in the longest form that fits
// in `width` cells (a negative width: no limit); "" when none does:
//   " watching every 10 s · updated 3 s ago · 2 of 16 servers failing"
//   " watching every 10 s · 3 s ago · 2 of 16 failing"
//   " every 10 s · 3 s ago · 2/16 failing"
//   " 10 s · 3 s · 2/16 ⚠"
// Before the first round ends "updated 3 s ago" reads "first round…" (in the
// two shortest forms "first…"). Ages of 120 s and more are in minutes ("2 min").
// The two longer forms go on with " · 1 down · 2 degraded" when there are any;
// with alerts on, every form but the shortest ends in " · alerts on", that one
// in " 🔔".
std::string WatchStatusText(const WatchStatus& status, int width);

// The line below the footer when the pool keeps fewer clients than there are
// servers: "12 of 80 servers dialled each round (64 connections kept)", cut to
// `width` cells (no limit when 0 or less); "" when every one is kept.
std::string DialledLine(std::size_t unkept, std::size_t servers, std::size_t kept, int width);

// One line per failure, "⚠ NAME: MESSAGE", in the order given, the message on
// one line (line breaks as blanks, control and bidirectional characters made
// harmless) and the line cut to `width` cells with "…" (no limit when width is
// 0 or less). At most kMaxFailingLines of them and at most `rows` lines in all:
// when not all fit, the last line is "⚠ and N more".
inline constexpr std::size_t kMaxFailingLines = 3;
std::vector<std::string> FailingLines(
    const std::vector<std::pair<std::string, const base::Error*>>& failures, int width,
    std::size_t rows = kMaxFailingLines + 1);

// The failures of the watch, as FailingLines takes them: the catalogue first
// (named "catalogue") when its newest read failed, then the servers by name.
std::vector<std::pair<std::string, const base::Error*>> Failures(const WatchState& w);

}  // namespace ravlin::dashboard
