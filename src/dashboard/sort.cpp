#include "dashboard/sort.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/utf8.h"
#include "dashboard/app_table.h"
#include "dashboard/dashboard.h"

namespace ravlin::dashboard {
namespace {

constexpr std::string_view kNoUpdates = "✅";

int Sign(int c) { return (c > 0) - (c < 0); }

// The rows in the order's sequence, ties in the configured order (a row's id is
// its app's position there); the titles with the sorted one's mark.
void SortTable(widgets::Table& table, const SortOrder& order) {
  const std::vector<widgets::Column> plain = AppColumns();
  for (size_t c = 0; c < plain.size() && c < table.Columns().size(); ++c) {
    std::string title = plain[c].title;
    if (order.column == c) title += order.descending ? kDescendingMark : kAscendingMark;
    if (table.Columns()[c].title != title) table.SetTitle(c, std::move(title));
  }
  if (table.Columns().empty()) return;  // not built yet: the build is sorted when it comes
  if (!order.column) {
    table.SortRows([](const widgets::Row& a, const widgets::Row& b) { return a.id < b.id; });
    return;
  }
  const size_t column = *order.column;
  const auto& rows = table.Rows();
  size_t ids = 0;
  for (const auto& row : rows) ids = std::max(ids, row->id + 1);
  std::vector<detail::SortKey> keys(ids);
  for (const auto& row : rows) keys[row->id] = detail::MakeSortKey(column, row->Cell(column));
  table.SortRows([&](const widgets::Row& a, const widgets::Row& b) {
    const int c = detail::CompareSortKeys(keys[a.id], keys[b.id], order.descending);
    return c != 0 ? c < 0 : a.id < b.id;
  });
}

}  // namespace

std::optional<size_t> NextSortColumn(std::optional<size_t> column) {
  if (!column) return kDomainColumn;
  if (*column + 1 >= kAppColumns) return std::nullopt;
  return *column + 1;
}

void StepSortColumn(model& m) {
  m.sort.column = NextSortColumn(m.sort.column);
  ApplySort(m);
}

void TurnSortDirection(model& m) {
  if (!m.sort.column) return;  // the configured order has no direction
  m.sort.descending = !m.sort.descending;
  ApplySort(m);
}

void ApplySort(model& m) { SortTable(m.table, m.sort); }

widgets::Table SortAfterResult(const model& m, widgets::Table filled) {
  if (!m.sort.column) return filled;
  const size_t column = *m.sort.column;
  const auto& before = m.table.Rows();
  const auto& after = filled.Rows();
  bool changed = before.size() != after.size();
  // A result replaces the rows it fills, at their places: the others are the same rows.
  for (size_t i = 0; i < after.size() && !changed; ++i) {
    changed = before[i] != after[i] && before[i]->Cell(column) != after[i]->Cell(column);
  }
  if (changed) SortTable(filled, m.sort);
  return filled;
}

namespace detail {

SortKey MakeSortKey(size_t column, std::string_view cell) {
  SortKey key;
  if (cell == kUnknown) {
    key.group = SortKey::kUndetermined;
    return key;
  }
  if (column == kVersionColumn) {
    key.kind = SortKey::kVersion;
    if (auto tag = versiontag::Parse(cell)) {
      key.tag = std::move(*tag);
      return key;
    }
    key.group = SortKey::kOther;
  } else if (column == kUpdatesColumn) {
    key.kind = SortKey::kCount;
    if (cell == kNoUpdates) return key;
    const char* end = cell.data() + cell.size();
    auto [at, ec] = std::from_chars(cell.data(), end, key.count);
    if (!cell.empty() && ec == std::errc() && at == end) return key;
    key.count = 0;
    key.group = SortKey::kOther;
  }
  key.text = base::LowerCase(cell);
  return key;
}

int CompareSortKeys(const SortKey& a, const SortKey& b, bool descending) {
  const bool a_last = a.group == SortKey::kUndetermined;
  const bool b_last = b.group == SortKey::kUndetermined;
  if (a_last || b_last) return a_last == b_last ? 0 : (a_last ? 1 : -1);
  int c = 0;
  if (a.group != b.group) {
    c = a.group < b.group ? -1 : 1;
  } else if (a.group == SortKey::kValue && a.kind == SortKey::kVersion) {
    c = b.tag.IsGreaterThan(a.tag) ? -1 : (a.tag.IsGreaterThan(b.tag) ? 1 : 0);
  } else if (a.group == SortKey::kValue && a.kind == SortKey::kCount) {
    c = a.count < b.count ? -1 : (a.count > b.count ? 1 : 0);
  } else {
    c = Sign(a.text.compare(b.text));
  }
  return descending ? -c : c;
}

}  // namespace detail
}  // namespace ravlin::dashboard
