// The table's sort comparison is a strict weak order on any three cells of one column,
// in both directions, with the values an answer would leave beside each text (the
// version parsed, the count read): std::sort's contract, which a broken order breaks
// with out-of-bounds reads.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/app_table.h"
#include "dashboard/sort.h"
#include "dashboard/status_cells.h"
#include "versiontag/versiontag.h"

namespace {

namespace dash = ravlin::dashboard;

struct Cell {
  std::string text;
  std::optional<dash::RowValues> values;
  dash::detail::SortKey key;
};

Cell MakeCell(std::size_t column, std::string_view text) {
  Cell cell{std::string(text), std::nullopt, {}};
  if (!text.empty() && text.front() != '~') {  // "~…": a cell no answer wrote
    dash::RowValues values;
    if (auto tag = ravlin::versiontag::Parse(text)) values.version = *tag;
    int n = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), n).ec == std::errc()) {
      values.updates = n;
    }
    cell.values = values;
  }
  cell.key = dash::detail::MakeSortKey(column, cell.text, cell.values ? &*cell.values : nullptr);
  return cell;
}

int Cmp(const Cell& a, const Cell& b, bool descending) {
  return dash::detail::CompareCells(a.text, a.key, b.text, b.key, descending);
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t column = data[0] % dash::kAppColumns;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<Cell> cells;
  while (cells.size() < 3) {
    auto cut = rest.find('\n');
    cells.push_back(MakeCell(column, rest.substr(0, cut)));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  for (bool descending : {false, true}) {
    for (const auto& a : cells) {
      Check(Cmp(a, a, descending) == 0);
      for (const auto& b : cells) {
        Check(Cmp(a, b, descending) == -Cmp(b, a, descending));
        for (const auto& c : cells) {
          if (Cmp(a, b, descending) < 0 && Cmp(b, c, descending) < 0) {
            Check(Cmp(a, c, descending) < 0);
          }
          if (Cmp(a, b, descending) == 0 && Cmp(b, c, descending) == 0) {
            Check(Cmp(a, c, descending) == 0);
          }
        }
      }
    }
  }
  return 0;
}
