// The model's sort put on its table: the keys from the rows' values, the rows in
// order, the titles with the mark.
#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "dashboard/alerts.h"
#include "dashboard/app_table.h"
#include "dashboard/sort.h"

namespace ravlin::dashboard {
namespace {

// The keys of the version and updates cells, by position, from the rows'
// values; none for a text column, whose keys cost nothing to make while sorting.
std::vector<detail::SortKey> SortKeys(const Model& m, const widgets::Table& table, size_t column) {
  const std::vector<widgets::RowRef>& rows = table.Rows();
  std::vector<detail::SortKey> keys;
  if (column == kUpdatesColumn || column == kVersionColumn || column == kStatusColumn) {
    keys.reserve(rows.size());
    for (const auto& row : rows) {
      keys.push_back(detail::MakeSortKey(column, table.Text(*row, column), ValuesOf(m, row->id)));
    }
  }
  return keys;
}

// The rows in the order's sequence, ties in the configured order (a row's id is
// its app's position there); the titles with the sorted one's mark.
void SortTable(const Model& m, widgets::Table& table, const SortOrder& order) {
  const std::vector<widgets::Column> plain = AppColumns();
  for (size_t c = 0; c < plain.size() && c < table.Columns().size(); ++c) {
    std::string title = plain[c].title;
    if (order.column == c) title += order.descending ? kDescendingMark : kAscendingMark;
    if (table.Columns()[c].title != title) table.SetTitle(c, std::move(title));
  }
  if (table.Columns().empty()) return;  // not built yet: the build is sorted when it comes
  const auto& rows = table.Rows();
  // The positions in the configured order first: a stable sort then keeps it among equals.
  std::vector<size_t> positions(rows.size());
  std::iota(positions.begin(), positions.end(), size_t{0});
  std::sort(positions.begin(), positions.end(),
            [&](size_t a, size_t b) { return rows[a]->id < rows[b]->id; });
  if (order.column) {
    // The keys go before the rows are put in order: the filter's new index takes their room.
    const size_t column = *order.column;
    std::vector<std::string_view> cells(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      cells[i] = table.Text(*rows[i], column);
      if (column == kDomainColumn) cells[i] = Unmarked(cells[i]);  // an alert's mark aside
    }
    const std::vector<detail::SortKey> keys = SortKeys(m, table, column);
    auto key = [&](size_t at) {
      return keys.empty() ? detail::MakeSortKey(column, cells[at], nullptr) : keys[at];
    };
    std::stable_sort(positions.begin(), positions.end(), [&](size_t a, size_t b) {
      return detail::CompareCells(cells[a], key(a), cells[b], key(b), order.descending) < 0;
    });
  }
  table.SetOrder(positions);
}

}  // namespace

void StepSortColumn(Model& m) {
  m.sort.column = detail::NextSortColumn(m.sort.column);
  ApplySort(m);
}

void TurnSortDirection(Model& m) {
  if (!m.sort.column) return;  // the configured order has no direction
  m.sort.descending = !m.sort.descending;
  ApplySort(m);
}

void ApplySort(Model& m) { SortTable(m, m.table, m.sort); }

widgets::Table SortAfterResult(const Model& m, widgets::Table filled) {
  if (!m.sort.column) return filled;
  const size_t column = *m.sort.column;
  const auto& before = m.table.Rows();
  const auto& after = filled.Rows();
  bool changed = before.size() != after.size();
  // A result replaces the rows it fills, at their places: the others are the same rows.
  for (size_t i = 0; i < after.size() && !changed; ++i) {
    changed =
        before[i] != after[i] && m.table.Text(*before[i], column) != filled.Text(*after[i], column);
  }
  if (changed) SortTable(m, filled, m.sort);
  return filled;
}

}  // namespace ravlin::dashboard
