/*
 * Turns the live view's keys and messages into changes of the model and commands for the loop.
 * Turning the watch on sends a tick; the tick starts a round, whose answers come back as messages,
 * and an answer frees a place for a waiting server until the round is over. The timer for the next
 * round is set when a round starts, not when it ends, so a tick that meets a running round is
 * remembered in `round_due`. The generation tells ticks and answers of a stopped watch from those
 * of the present one.
 */
#include "dashboard/watch.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "dashboard/app_table.h"
#include "dashboard/sort.h"
#include "dashboard/watch_commands.h"
#include "dashboard/watch_status.h"
#include "tui/text_width.h"

namespace ravlin::dashboard {
namespace {

constexpr const char* kRoundTimer = "watch-round";  // the interval's end
constexpr const char* kNowTimer = "watch-now";      // "w" or "s": a round at once

Cmd Tick(std::chrono::milliseconds after, int generation, const char* key) {
  return Cmd::After(
      after,
      [generation](WatchTime t) -> Msg {
        return WatchTickMsg{t, generation};
      },
      key);
}

// The interval's end as a timer, from the newest time the model knows.
Cmd NextRoundTimer(const WatchState& w) {
  // Nothing is timed before a first round has started. With a round begun 4 s ago, an interval of
  // 10 s leaves 6 s; stepped up to 30 s, it leaves 26 s.
  auto left = UntilNextRound(w);
  if (!left) return {};
  return Tick(*left, w.generation, kRoundTimer);
}

// A round at `now`, with the catalogue beside it when a read is due, and the
// timer for the next one.
Cmd StartRoundAt(Model& m, WatchTime now) {
  WatchState& w = m.watch;
  Observe(w, now);
  std::vector<Cmd> cmds;
  const std::vector<std::string> ask = StartRound(w, now);
  // Read after StartRound, which has just raised it: OnAnswer counts an answer only when it
  // carries the running round's number.
  const int round = w.rounds_started;
  for (const auto& server : ask) {
    cmds.push_back(AskServer(m.connections, server, w.generation, round, m.shown_stacks));
  }
  // The cache read takes its number before the web read takes its own, so a cache answer that
  // comes in late can't replace the web's catalogue.
  if (CatalogueDue(w, now)) {
    // Until the web has answered, the counts come from the cache file.
    if (!m.catalogue) cmds.push_back(ReadCatalogueCache(m.settings, m.apps, StartCacheRead(w)));
    const bool was_offline = w.catalogue_offline;
    cmds.push_back(ReadCatalogue(m.settings, m.apps, StartCatalogueRead(w, now), was_offline));
  }
  cmds.push_back(NextRoundTimer(w));
  return Cmd::Batch(std::move(cmds));
}

std::vector<std::string> EveryServer(const Model& m) {
  std::vector<std::string> servers;
  servers.reserve(m.apps->size());
  for (const auto& app : *m.apps) servers.emplace_back(app.server);
  return servers;  // StartWatch sorts them and keeps each once
}

// With a 2 s interval and a round of 7 s, the tick at 2 s only sets `round_due`. No timer is set
// on that path: the postponed round sets one when it starts.
Cmd OnTick(Model& m, const WatchTickMsg& tick) {
  WatchState& w = m.watch;
  if (!w.on || tick.generation != w.generation) return {};
  Observe(w, tick.time);
  if (w.round || w.closing) {
    w.round_due = true;  // starts as soon as that ends
    return {};
  }
  return StartRoundAt(m, tick.time);
}

// The connections of the watch before are closed: a round that waited for it starts.
Cmd OnClosed(Model& m) {
  // The message carries no time, so the round starts at the newest time seen. This is the case of
  // "w" pressed off and on again before the closing ended: the new watch's tick found `closing`
  // set and left `round_due` behind.
  WatchState& w = m.watch;
  w.closing = false;
  if (!w.on || w.round || !w.round_due) return {};
  return StartRoundAt(m, w.now);
}

// The steps depend on their order: the alerts compare the new answer with the old state, OnAnswer
// then rewrites the failures, and MergeAnswers comes last because it takes the stacks out of the
// message.
Cmd ApplyAnswer(Model& m, WatchAnswerMsg& answer) {
  WatchState& w = m.watch;
  if (!w.on || answer.generation != w.generation) return {};  // of a watch since stopped
  Observe(w, answer.time);
  const base::Error* failure = answer.stacks ? nullptr : &answer.stacks.error();
  const bool was_failing = w.failing.contains(answer.server);
  const server::ServerStacks* before = nullptr;
  if (m.statuses) {
    if (auto it = m.statuses->find(answer.server); it != m.statuses->end()) before = &it->second;
  }
  const bool ring = AlertOnAnswer(m, answer.round, answer.server, before,
                                  answer.stacks ? &*answer.stacks : nullptr, was_failing);
  AnswerStep step = OnAnswer(w, answer.round, answer.server, failure, answer.time);
  w.unkept = answer.unkept;
  w.kept_bound = answer.kept_bound;
  if (answer.stacks) {
    w.task_requests += answer.reasons.asked ? 1 : 0;
    // A copy of the map is changed and swapped in, so whoever holds the earlier pointer keeps the
    // map as it was. A failed answer skips this block and leaves the last reasons and stacks in
    // place.
    auto reasons = m.reasons ? std::make_shared<ReasonsByServer>(*m.reasons)
                             : std::make_shared<ReasonsByServer>();
    reasons->insert_or_assign(answer.server, std::move(answer.reasons));
    m.reasons = std::move(reasons);
    MergeAnswers(m, {{answer.server, std::move(*answer.stacks)}});
  }
  RenderServers(m, [&](std::string_view server) { return server == answer.server; });
  std::vector<Cmd> cmds;
  if (ring) cmds.push_back(Cmd::Bell());
  // `ask` is filled only for a counted answer, so `answer.round` is the running round here.
  for (const auto& server : step.ask) {
    cmds.push_back(AskServer(m.connections, server, w.generation, answer.round, m.shown_stacks));
  }
  // When no round is due yet, the timer set at this round's start brings the next one.
  if (step.round_finished && w.round_due) cmds.push_back(StartRoundAt(m, answer.time));
  return Cmd::Batch(std::move(cmds));
}

// Has no generation check: a read belongs to the catalogue, not to one watch, and its result is
// kept even when the watch is off by then.
void OnCatalogue(Model& m, WatchCatalogueMsg& read) {
  WatchState& w = m.watch;
  Observe(w, read.time);
  const base::Error* failure = read.read ? nullptr : &read.read.error();
  // Must run for a failed read too, since it ends the reading state. It gives true only without a
  // failure, so `read.read` holds a value below.
  if (!TakeCatalogueRead(w, read.seq, read.full_read, failure, read.offline)) return;
  m.catalogue = std::move(*read.read);
  if (!w.on || !m.statuses) return;
  // Counted again: the rows of every server answered so far.
  RenderServers(m, [&](std::string_view server) { return m.statuses->contains(server); });
}

}  // namespace

Cmd ToggleWatch(Model& m) {
  WatchState& w = m.watch;
  if (!w.on) {
    StartWatch(w, EveryServer(m));
    AlertsWatchStarted(m);
    if (!m.shown_stacks)
      m.shown_stacks = std::make_shared<const StacksByServer>(ShownStacks(*m.apps));
    // A tick without delay instead of a round started here: it brings the time, and it carries the
    // generation StartWatch has just raised.
    return Tick(std::chrono::milliseconds(0), w.generation, kNowTimer);
  }
  // Copied before StopWatch empties the map. The map's order makes the list sorted, as the binary
  // search below needs.
  std::vector<std::string> failed;
  for (const auto& [server, error] : w.failing) failed.push_back(server);
  StopWatch(w);
  AlertsWatchStopped(m);
  w.closing = true;
  // The failing servers' rows show their last answers again.
  RenderServers(m, [&](std::string_view server) {
    return std::binary_search(failed.begin(), failed.end(), server);
  });
  return CloseConnections(m.connections);
}

// The next round's start moves, also while one runs.
Cmd WatchSlower(Model& m) {
  m.watch.interval = LongerInterval(m.watch.interval);
  return NextRoundTimer(m.watch);
}

// May make the round due at once: 8 s after a round's start, a step from 10 s to 5 s leaves 0 ms.
Cmd WatchFaster(Model& m) {
  m.watch.interval = ShorterInterval(m.watch.interval);
  return NextRoundTimer(m.watch);
}

Cmd WatchAlerts(Model& m) {
  ToggleAlerts(m);
  return {};
}

Cmd WatchNow(Model& m) { return Tick(std::chrono::milliseconds(0), m.watch.generation, kNowTimer); }

// An empty command means the message is done with; nullopt lets the caller go on handling it.
std::optional<Cmd> WatchMessage(Model& m, Msg& msg) {
  if (auto* tick = std::get_if<WatchTickMsg>(&msg)) return OnTick(m, *tick);
  if (auto* answer = std::get_if<WatchAnswerMsg>(&msg)) return ApplyAnswer(m, *answer);
  if (auto* read = std::get_if<WatchCatalogueMsg>(&msg)) {
    OnCatalogue(m, *read);
    return Cmd();
  }
  if (std::holds_alternative<WatchClosedMsg>(msg)) return OnClosed(m);
  if (const auto* tick = std::get_if<widgets::SpinnerTickMsg>(&msg)) {
    if (m.watch.on) Observe(m.watch, tick->time);
    return std::nullopt;  // the spinner's own step goes on
  }
  if (std::holds_alternative<ErrorMsg>(msg) && m.watch.on) {
    m.polling_status = false;  // that poll is over; its error stays off the screen
    return Cmd();
  }
  return std::nullopt;
}

void AppendWatchStatus(std::string& footer, const Model& m) {
  if (!m.watch.on) return;
  const bool running = m.watch.round.has_value();
  int width = -1;
  // Three cells are held back for the space and the spinner: a footer of 40 cells on a screen of
  // 100 leaves 60, or 57 while a round runs. A width of -1 stands for an unknown screen width.
  if (m.width > 0) width = m.width - tui::StringWidth(footer) - (running ? 3 : 0);
  WatchStatus status = StatusOf(m.watch);
  status.alerts = m.alerts.on;
  if (m.values) {
    for (const auto& values : *m.values) {
      if (!values || !values->health) continue;
      const HealthLevel level = LevelOf(*values->health);
      status.down += level == HealthLevel::kDown;
      status.degraded += level == HealthLevel::kDegraded;
    }
  }
  std::string text = WatchStatusText(status, width);
  if (text.empty() && width >= 0) return;
  footer += text;
  if (running) {
    footer += ' ';
    footer += m.spinner.View();
  }
}

int AppendWatchFailures(std::string& out, const Model& m, int used) {
  if (!m.watch.on) return 0;
  size_t rows = kMaxFailingLines + 2;
  // With a height of 30 and 27 rows used, 3 are left: one for the dialled line if there is one,
  // the other two for failures.
  if (m.height > 0) rows = static_cast<size_t>(std::max(0, m.height - used));
  std::vector<std::string> lines;
  const std::string dialled =
      DialledLine(m.watch.unkept, m.watch.servers.size(), m.watch.kept_bound, m.width);
  if (!dialled.empty() && rows > 0) {
    lines.push_back(dialled);
    --rows;
  }
  for (auto& line :
       FailingLines(Failures(m.watch), m.width, std::min(rows, kMaxFailingLines + 1))) {
    lines.push_back(std::move(line));
  }
  for (const auto& line : lines) {
    out += '\n';
    out += line;
  }
  return static_cast<int>(lines.size());
}

}  // namespace ravlin::dashboard
