// Alerts of the live view ("a"): off at the start. With them on, a round whose
// answers turn a row from deployed to degraded or down, or a server from
// answering to failing, rings the bell once and marks those rows' Domain cells
// until the highlight comes onto them or "a" is pressed again. Nothing rings at
// a watch's first round, nor for rows that were failing already.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "server/app_statuses.h"

namespace ravlin::dashboard {

struct Model;

inline constexpr std::string_view kAlertMark = "● ";

struct Alerts {
  bool on = false;
  int first_round = 0;         // the watch's first round: nothing rings for it
  int rang_round = 0;          // the round the bell rang for last
  std::vector<std::size_t> marked;  // apps whose rows are marked, sorted
};

// "a": on or off; off unmarks every row.
void ToggleAlerts(Model& m);

// A watch starts: its first round is the one after those started so far.
void AlertsWatchStarted(Model& m);
// The watch stops: the marks go.
void AlertsWatchStopped(Model& m);

// What an answer of `server` to round `round` does, seen before it is merged:
// `before` its newest answer (null: none), `after` the new one (null: it
// failed), `was_failing` whether it failed last. Marks the rows it turns and
// gives whether the bell is to ring now (once per round).
bool AlertOnAnswer(Model& m, int round, const std::string& server,
                   const server::ServerStacks* before, const server::ServerStacks* after,
                   bool was_failing);

// The highlight moved onto the row of app `id`: its mark goes.
void AlertSeen(Model& m, std::size_t id);

// A Domain cell's text without the mark.
std::string_view Unmarked(std::string_view cell);

}  // namespace ravlin::dashboard
