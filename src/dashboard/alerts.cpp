/*
 * Turns server answers into bell rings and marked Domain cells. AlertOnAnswer finds the app ids
 * whose rows turned, has Mark rewrite their cells and merges the ids into the sorted marked list,
 * which UnmarkAll and AlertSeen use to take marks away again. An id is an index into m.apps.
 * AlertsWatchStarted has to run before the watch's rounds are counted, since it sets the silent
 * one.
 */
#include "dashboard/alerts.h"

#include <algorithm>
#include <utility>

#include "dashboard/app_table.h"
#include "dashboard/dashboard.h"
#include "dashboard/health_round.h"
#include "dashboard/sort.h"

namespace ravlin::dashboard {
namespace {

// The Domain cells of the rows of `ids` (sorted) with the mark, or without it.
void Mark(Model& m, const std::vector<std::size_t>& ids, bool marked) {
  if (ids.empty()) return;
  std::vector<std::pair<std::size_t, widgets::Row>> changed;
  const auto& rows = m.table.Rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const widgets::Row& row = *rows[i];
    if (row.id >= m.apps->size() || !std::binary_search(ids.begin(), ids.end(), row.id)) continue;
    std::string cell((*m.apps)[row.id].domain);
    if (marked) cell.insert(0, kAlertMark);
    // Rows that already read as wanted are left out; with none left, the table is neither copied
    // nor sorted again.
    if (m.table.Text(row, kDomainColumn) == cell) continue;
    widgets::Row next = row;
    FillAbsentCells(next, (*m.apps)[row.id]);
    next.cells[kDomainColumn] = std::move(cell);
    changed.emplace_back(i, std::move(next));
  }
  if (changed.empty()) return;
  widgets::Table table = m.table;
  table.ReplaceRows(std::move(changed));
  m.table = SortAfterResult(m, std::move(table));
}

void UnmarkAll(Model& m) {
  // Mark reads the list by reference, so it has to run before the clear.
  Mark(m, m.alerts.marked, false);
  m.alerts.marked.clear();
}

}  // namespace

void ToggleAlerts(Model& m) {
  m.alerts.on = !m.alerts.on;
  if (!m.alerts.on) UnmarkAll(m);
}

void AlertsWatchStarted(Model& m) {
  // With 4 rounds started, round 5 stays silent and round 6 is the first that can ring.
  m.alerts.first_round = m.watch.rounds_started + 1;
  m.alerts.rang_round = 0;
}

void AlertsWatchStopped(Model& m) { UnmarkAll(m); }

bool AlertOnAnswer(Model& m, int round, const std::string& server,
                   const server::ServerStacks* before, const server::ServerStacks* after,
                   bool was_failing) {
  Alerts& a = m.alerts;
  if (!a.on || round <= a.first_round || was_failing || !before) return false;
  std::vector<std::string> stacks;
  if (after) stacks = TurnedUnhealthy(*before, *after);
  // A failed answer also has no stacks here, but goes on to turn the server's rows.
  if (after && stacks.empty()) return false;
  std::vector<std::size_t> turned;
  for (std::size_t id = 0; id < m.apps->size(); ++id) {
    const config::AppView& app = (*m.apps)[id];
    if (app.server != server) continue;
    // A failing server turns every row of it; an answer, the rows of its stacks turned.
    if (after && std::find(stacks.begin(), stacks.end(), app.StackName()) == stacks.end()) {
      continue;
    }
    turned.push_back(id);
  }
  Mark(m, turned, true);
  std::vector<std::size_t> marked;
  // Both lists ascend, as set_union needs: {2, 5} and {5, 7} give {2, 5, 7}.
  std::set_union(a.marked.begin(), a.marked.end(), turned.begin(), turned.end(),
                 std::back_inserter(marked));
  a.marked = std::move(marked);
  // Checked after marking: a second server turning in the same round gets its marks without
  // another bell.
  if (a.rang_round == round) return false;
  a.rang_round = round;
  return true;
}

void AlertSeen(Model& m, std::size_t id) {
  auto it = std::lower_bound(m.alerts.marked.begin(), m.alerts.marked.end(), id);
  if (it == m.alerts.marked.end() || *it != id) return;
  m.alerts.marked.erase(it);
  Mark(m, {id}, false);
}

std::string_view Unmarked(std::string_view cell) {
  if (cell.starts_with(kAlertMark)) cell.remove_prefix(kAlertMark.size());
  return cell;
}

}  // namespace ravlin::dashboard
