// Sorting the app table by one of its columns ("o" steps the column, "O" turns
// the direction): the order, and the keys and comparison of cells. Pure; the
// model's table is sorted by app_table.h. The rows stay in the configured order
// until "o" is pressed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ravlin::dashboard {

struct RowValues;

// The column the rows are sorted by; none: the configured order.
struct SortOrder {
  std::optional<std::size_t> column;
  bool descending = false;
  bool operator==(const SortOrder&) const = default;
};

inline constexpr std::string_view kAscendingMark = " ▲";
inline constexpr std::string_view kDescendingMark = " ▼";

namespace detail {

// What a cell sorts by besides its text. Values compare within their group;
// the undetermined marker ("🤷") sorts last in either direction.
struct SortKey {
  enum Group : std::uint8_t {
    kValue,  // a version tag, a number of updates, or any text of a text column
    kOther,  // a version that does not parse, an updates text that is no number
    kUndetermined,
  };
  Group group = kValue;
  bool by_text = true;  // false for a version tag and a number: their text takes no part
  // A version: its parts' rank (fewer parts are greater), major, minor and patch,
  // as Tag::IsGreaterThan orders them; a number of updates first.
  std::array<std::int64_t, 4> value{};
};

// The key of a cell from its row's values (null: none known): a Version cell
// by its parsed tag, an Updates cell by its count; without one, by its text. A
// Status cell by its health's rank (down, degraded, the rest), then its text.
SortKey MakeSortKey(std::size_t column, std::string_view cell, const RowValues* values);

// -1, 0 or 1: cell `a` (with its key) before, beside or after `b` in the given
// direction; texts compare without regard to letter case. Ties are for the
// caller to break (the configured order).
int CompareCells(std::string_view a, const SortKey& a_key, std::string_view b, const SortKey& b_key,
                 bool descending);

// The column after `column` as "o" steps: the configured order, then every
// column from left to right, then the configured order again.
std::optional<std::size_t> NextSortColumn(std::optional<std::size_t> column);

}  // namespace detail

}  // namespace ravlin::dashboard
