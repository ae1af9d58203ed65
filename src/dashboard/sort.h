// Sorting the app table by one of its columns ("o" steps the column, "O" turns
// the direction). The rows stay in the configured order until "o" is pressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "versiontag/versiontag.h"
#include "widgets/table.h"

namespace ravlin::dashboard {

struct model;

// The column the rows are sorted by; none: the configured order.
struct SortOrder {
  std::optional<std::size_t> column;
  bool descending = false;
  bool operator==(const SortOrder&) const = default;
};

inline constexpr std::string_view kAscendingMark = " ▲";
inline constexpr std::string_view kDescendingMark = " ▼";

// The column after `column` as "o" steps: the configured order, then every
// column from left to right, then the configured order again.
std::optional<std::size_t> NextSortColumn(std::optional<std::size_t> column);

// "o" and "O". "O" acts only while a column is sorted.
void StepSortColumn(model& m);
void TurnSortDirection(model& m);

// The model's sort put on its table: the rows in order, the highlight on the
// row it was on, the sorted column's title ending in its mark. For a new table
// and after the sort changed.
void ApplySort(model& m);

// `filled`, the model's table with a result written into it, sorted again when
// the result changed a cell of the sorted column.
widgets::Table SortAfterResult(const model& m, widgets::Table filled);

namespace detail {

// What a cell sorts by. Values compare within their group; the undetermined
// marker ("🤷") sorts last in either direction.
struct SortKey {
  enum Kind : std::uint8_t { kText, kVersion, kCount };
  enum Group : std::uint8_t {
    kValue,      // a version tag, a number of updates, or any text of a text column
    kOther,      // a version that does not parse, an updates text that is no number
    kUndetermined,
  };
  Kind kind = kText;
  Group group = kValue;
  versiontag::Tag tag;      // Version
  std::uint64_t count = 0;  // Updates ("✅" is 0)
  std::string text;         // lower-cased
};

SortKey MakeSortKey(std::size_t column, std::string_view cell);

// -1, 0 or 1: `a` before, beside or after `b` in the given direction. Ties are
// for the caller to break (the configured order).
int CompareSortKeys(const SortKey& a, const SortKey& b, bool descending);

}  // namespace detail

}  // namespace ravlin::dashboard
