/*
 * Cells are ordered in two steps: MakeSortKey reduces a cell and its row's values to a group and
 * four numbers, and CompareCells orders two such keys, turning to the texts only when both keys
 * allow it. The group outranks the numbers, and the numbers outrank the text. Both keys must come
 * from the same column, since nothing in a key tells which column it was made for.
 */
#include "dashboard/sort.h"

#include <algorithm>

#include "base/utf8.h"
#include "dashboard/columns.h"
#include "dashboard/status_cells.h"
#include "versiontag/versiontag.h"

namespace ravlin::dashboard {
namespace {

// Texts without regard to letter case: ASCII byte by byte, the rest from the
// first other byte on by Unicode's rules.
int CompareFolded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Everything before i was ASCII and equal after folding, so i starts a character in both texts
    // and the two tails can be folded on their own.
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

}  // namespace

std::optional<size_t> detail::NextSortColumn(std::optional<size_t> column) {
  if (!column) return kDomainColumn;
  if (*column + 1 >= kAppColumns) return std::nullopt;
  return *column + 1;
}

namespace detail {

SortKey MakeSortKey(size_t column, std::string_view cell, const RowValues* values) {
  SortKey key;
  // Tested before the column, so the marker gets the last group even in a row that has values.
  if (cell == kUnknown) {
    key.group = SortKey::kUndetermined;
    return key;
  }
  if (column == kVersionColumn) {
    if (values && values->version) {
      // Parse leaves digits that fit: every part converts.
      const versiontag::Tag& tag = *values->version;
      auto part = [](const std::string& p) { return versiontag::ParseVersionPart(p).value_or(0); };
      // The rank leads the array and so outweighs the numbers: "9.9" has rank 2 and "1" rank 3,
      // which puts "9.9" first when ascending.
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
  // Returned before the direction is applied below; negating this result would bring the marker to
  // the top when descending.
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
