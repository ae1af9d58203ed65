// A table in a heavy box: flex-factor columns, filtering over chosen columns,
// paging, a highlighted row and a footer with the filter input. Rows are plain
// texts that the owner makes from its records; a copy of the table shares them
// and never sees a later change to another copy.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tui/messages.h"
#include "widgets/cells.h"
#include "widgets/table_filter.h"
#include "widgets/table_keys.h"
#include "widgets/textinput.h"

namespace ravlin::widgets {

struct Column {
  std::string title;
  int flex_factor = 1;
  bool filterable = false;
  std::string absent = {};  // drawn for a row that has no text in this column
};

// One row: the owner's id for it (which of its records it shows) and a text per
// column, in column order. A row may have fewer texts than columns (the
// column's absent text is drawn), or none (the table's row base gives its first
// texts). Immutable once in a table: a change is a new row.
struct Row {
  std::size_t id = 0;
  Cells cells;

  std::string_view Cell(std::size_t column) const { return cells[column]; }
};

using RowRef = std::shared_ptr<const Row>;

// A cell's text as drawn before it is fitted to its column: cut at its first
// line break ("…" in its place) and made harmless for the terminal.
std::string CellText(std::string_view text);

// Widths for flex factors filling `target_width` cells with one border cell per
// column plus one; each at least 1.
std::vector<int> FlexWidths(const std::vector<int>& factors, int target_width);

class Table {
 public:
  using Cmd = tui::Cmd<TextInputMsg>;
  static constexpr std::string_view kHighlightBackground = "#334";

  Table() = default;  // no columns: draws nothing
  explicit Table(std::vector<Column> columns);

  void SetFiltered(bool on) { filtered_ = on; }
  void SetFocused(bool on) { focused_ = on; }
  void SetRows(std::vector<Row> rows);
  // The texts of the first `columns` columns of a row that has none, by its id:
  // a table of records' texts keeps no copy of them per row. The function (and
  // what it holds, such as the records that rows borrow texts from) is shared
  // by the table's copies. Set before the rows: the filter indexes them.
  using RowBase = std::function<std::string_view(std::size_t id, std::size_t column)>;
  void SetRowBase(std::size_t columns, RowBase base);
  // Puts each row at its position in Rows(); the other rows stay shared with
  // earlier copies of the table. A changed filterable text re-filters every row.
  void ReplaceRows(std::vector<std::pair<std::size_t, Row>> rows);
  // Puts the row at Rows()[order[k]] at position k, for a permutation `order`
  // of the positions (anything else changes nothing), and filters the rows
  // again. The highlight stays on the row it was on, and the page follows it.
  void SetOrder(const std::vector<std::size_t>& order);
  void SetTitle(std::size_t column, std::string title);
  void SetKeyMap(TableKeyMap key_map) { key_map_ = std::move(key_map); }
  // Where the filter input's paste reads from (see TextInput::clipboard).
  void SetClipboard(std::function<std::string()> read) { input_.clipboard = std::move(read); }
  // Recomputes the column widths.
  void SetTargetWidth(int width);
  // Keeps the page unless it lies beyond the last one. 0 turns paging off; a
  // negative size (a terminal too low for the box) counts as one row per page.
  void SetPageSize(int size);

  // Keys act only while the table has focus; while the filter input has focus
  // they go to it instead. Any other message of the program is `std::monostate`.
  Cmd Update(const tui::KeyMsg& key);
  Cmd Update(const TextInputMsg& msg);
  Cmd Update(std::monostate);
  std::string View() const;
  // The lines View draws: none without columns, else the box's six and the page's rows.
  int Lines() const;

  const std::vector<Column>& Columns() const { return columns_; }
  // What the table draws for the row in the column: its text, the row base's,
  // or the column's absent text.
  std::string_view Text(const Row& row, std::size_t column) const;
  const std::vector<int>& ColumnWidths() const { return widths_; }
  const std::vector<RowRef>& Rows() const { return *rows_; }
  // Indices into Rows() of the rows that pass the filter, in table order.
  const std::vector<size_t>& VisibleIndices() const { return *visible_; }
  const std::string& FilterValue() const { return input_.Value(); }
  bool FilterFocused() const { return input_.Focused(); }
  const TableKeyMap& KeyMap() const { return key_map_; }
  const TextInputKeyMap& FilterKeyMap() const { return input_.key_map; }
  int PageSize() const { return page_size_; }
  int CurrentPage() const { return page_ + 1; }  // counted from 1
  int MaxPages() const;
  size_t Highlighted() const { return highlight_; }  // into the visible rows
  int HiddenColumns() const { return scroll_; }

 private:
  Cmd UpdateFilterInput(Cmd cmd);
  void HandleKey(std::string_view name, Cmd& cmd);
  void IndexRows();
  void RefreshVisible();
  void PageFirst();
  void PageLast();
  void PageDown();
  void PageUp();
  void RowDown();
  void RowUp();
  std::string Footer(int inner) const;
  // The visible rows of the current page: [first, last).
  std::pair<size_t, size_t> PageSpan() const;

  std::vector<Column> columns_;
  std::shared_ptr<const RowBase> base_;
  std::size_t base_columns_ = 0;
  std::vector<int> widths_;
  std::shared_ptr<const std::vector<RowRef>> rows_ = std::make_shared<std::vector<RowRef>>();
  RowFilter filter_;
  RowFilter::Visible visible_ = std::make_shared<std::vector<size_t>>();
  std::optional<std::string> visible_for_;  // the filter text visible_ was computed for
  TextInput input_;
  TableKeyMap key_map_;
  bool filtered_ = false;
  bool focused_ = false;
  int page_size_ = 0;
  int page_ = 0;
  size_t highlight_ = 0;
  int scroll_ = 0;  // leading columns hidden
};

}  // namespace ravlin::widgets
