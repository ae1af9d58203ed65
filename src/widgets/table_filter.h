// Which rows of a table pass its filter text: a lower-cased copy of every
// row's filterable texts, searched as one block, and the results for the
// latest texts, so that typing narrows an earlier result and backspace finds
// one again instead of searching every row.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::widgets {

struct Column;
struct Row;

class RowFilter {
 public:
  using Visible = std::shared_ptr<const std::vector<std::size_t>>;
  static constexpr std::size_t kKept = 16;  // results kept for later texts

  // A row's text in a column, as the table has it.
  using TextOf = std::function<std::string_view(const Row& row, std::size_t column)>;

  // Indexes the rows' texts in the filterable columns; forgets earlier results.
  void Index(const std::vector<std::shared_ptr<const Row>>& rows,
             const std::vector<Column>& columns, const TextOf& text);

  // Positions of the rows that contain `filter`, lower-cased, in one of their
  // filterable texts, in table order; every row for "". The same list comes
  // back for the same text, and for a text that leaves the same rows as the
  // result it narrowed.
  Visible Match(std::string_view filter, const std::vector<std::shared_ptr<const Row>>& rows,
                const std::vector<Column>& columns, const TextOf& text);

 private:
  struct Texts {
    std::string text;                // each row's texts, each ended by a line break
    std::vector<std::size_t> start;  // rows + 1 offsets into text
  };
  struct Result {
    std::string needle;  // the lower-cased filter text
    Visible rows;
    unsigned long used = 0;
  };

  Visible Search(const std::string& needle, const Visible& within) const;
  void Keep(std::string needle, Visible rows);

  std::shared_ptr<const Texts> texts_ = std::make_shared<Texts>();
  Visible all_ = std::make_shared<std::vector<std::size_t>>();
  std::vector<Result> kept_;
  unsigned long clock_ = 0;  // orders kept results by last use
};

}  // namespace ravlin::widgets
