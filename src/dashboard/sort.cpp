#include "dashboard/sort.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "base/utf8.h"
#include "dashboard/alerts.h"
#include "dashboard/app_table.h"
#include "dashboard/dashboard.h"
#include "versiontag/versiontag.h"

namespace ravlin::dashboard {
namespace {

// Texts without regard to letter case: ASCII byte by byte, the rest from the
// first other byte on by Unicode's rules.
int CompareFolded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x | y) & 0x80) {
      const int c = base::LowerCase(a.substr(i)).compare(base::LowerCase(b.substr(i)));
      return (c > 0) - (c < 0);
    }
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The keys of the version and updates cells, by position, from the rows'
// values; none for a text column, whose keys cost nothing to make while sorting.
std::vector<detail::SortKey> SortKeys(const Model& m, const std::vector<widgets::RowRef>& rows,
                                      size_t column) {
  std::vector<detail::SortKey> keys;
  if (column == kUpdatesColumn || column == kVersionColumn || column == kStatusColumn) {
    keys.reserve(rows.size());
    for (const auto& row : rows) {
      keys.push_back(detail::MakeSortKey(column, row->Cell(column), ValuesOf(m, row->id)));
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
      cells[i] = rows[i]->Cell(column);
      if (column == kDomainColumn) cells[i] = Unmarked(cells[i]);  // an alert's mark aside
    }
    const std::vector<detail::SortKey> keys = SortKeys(m, rows, column);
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

std::optional<size_t> detail::NextSortColumn(std::optional<size_t> column) {
  if (!column) return kDomainColumn;
  if (*column + 1 >= kAppColumns) return std::nullopt;
  return *column + 1;
}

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
    changed = before[i] != after[i] && before[i]->Cell(column) != after[i]->Cell(column);
  }
  if (changed) SortTable(m, filled, m.sort);
  return filled;
}

namespace detail {

SortKey MakeSortKey(size_t column, std::string_view cell, const RowValues* values) {
  SortKey key;
  if (cell == kUnknown) {
    key.group = SortKey::kUndetermined;
    return key;
  }
  if (column == kVersionColumn) {
    if (values && values->version) {
      // Parse leaves digits that fit: every part converts.
      const versiontag::Tag& tag = *values->version;
      auto part = [](const std::string& p) { return versiontag::ParseVersionPart(p).value_or(0); };
      const int rank = tag.missing_minor ? 3 : (tag.missing_patch ? 2 : 1);
      key.value = {rank, part(tag.major), part(tag.minor), part(tag.patch)};
      key.by_text = false;
      return key;
    }
    key.group = SortKey::kOther;
  } else if (column == kStatusColumn) {
    // Down first, then degraded, then the rest by their texts.
    key.value[0] = values && values->health ? HealthRank(*values->health) : 2;
    return key;
  } else if (column == kUpdatesColumn) {
    if (values && values->updates) {
      key.value[0] = *values->updates;
      key.by_text = false;
      return key;
    }
    key.group = SortKey::kOther;
  }
  return key;
}

int CompareCells(std::string_view a, const SortKey& a_key, std::string_view b, const SortKey& b_key,
                 bool descending) {
  const bool a_last = a_key.group == SortKey::kUndetermined;
  const bool b_last = b_key.group == SortKey::kUndetermined;
  if (a_last || b_last) return a_last == b_last ? 0 : (a_last ? 1 : -1);
  int c = 0;
  if (a_key.group != b_key.group) {
    c = a_key.group < b_key.group ? -1 : 1;
  } else if (a_key.value != b_key.value) {
    c = a_key.value < b_key.value ? -1 : 1;
  } else if (a_key.by_text && b_key.by_text) {
    c = CompareFolded(a, b);
  }
  return descending ? -c : c;
}

}  // namespace detail
}  // namespace ravlin::dashboard
