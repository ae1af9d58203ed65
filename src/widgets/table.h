// A table in a heavy box: flex-factor columns, filtering over chosen columns,
// paging, a highlighted row and a footer with the filter input. Copies share the
// rows: cheap to pass by value, and a change to a row's data shows in every copy.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/app.h"
#include "tui/tea.h"
#include "widgets/table_keys.h"
#include "widgets/textinput.h"

namespace ravlin::widgets {

struct Column {
  std::string key;
  std::string title;
  int flexFactor = 1;
  bool filterable = false;
};

// A row value: a text, or the app record the row stands for.
using RowValue = std::variant<std::string, std::shared_ptr<const config::App>>;

// A row's data: key to value, in insertion order (a handful of keys per row).
// Rows made from one key list share it, so thousands of rows store each key once.
class RowData {
 public:
  using Keys = std::shared_ptr<const std::vector<std::string>>;

  RowData() = default;
  RowData(std::initializer_list<std::pair<std::string, RowValue>> entries);
  // values[i] is the value under (*keys)[i].
  RowData(Keys keys, std::vector<RowValue> values);

  const RowValue* Find(std::string_view key) const;
  void Set(std::string_view key, RowValue value);
  // The value in its text form: the text, or an app's name; "" when missing.
  std::string Text(std::string_view key) const;
  std::shared_ptr<const config::App> App(std::string_view key) const;

 private:
  Keys keys_ = std::make_shared<const std::vector<std::string>>();
  std::vector<RowValue> values_;
};

using Row = std::shared_ptr<RowData>;

// Widths for flex factors filling `targetWidth` cells with one border cell per
// column plus one; each at least 1.
std::vector<int> FlexWidths(const std::vector<int>& factors, int targetWidth);

class Table {
 public:
  using Cmd = tui::Cmd<TextInputMsg>;
  static constexpr std::string_view kHighlightBackground = "#334";

  Table() = default;  // no columns: draws nothing
  explicit Table(std::vector<Column> columns);

  void SetFiltered(bool on) { filtered_ = on; }
  void SetFocused(bool on) { focused_ = on; }
  // The filterable columns' texts are indexed here: change only the others later.
  void SetRows(std::vector<Row> rows);
  void SetKeyMap(TableKeyMap keyMap) { keyMap_ = std::move(keyMap); }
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

  const std::vector<Column>& Columns() const { return columns_; }
  const std::vector<int>& ColumnWidths() const { return widths_; }
  const std::vector<Row>& Rows() const { return *rows_; }
  // Indices into Rows() of the rows that pass the filter, in table order.
  const std::vector<size_t>& VisibleIndices() const { return *visible_; }
  std::vector<Row> VisibleRows() const;
  const std::string& FilterValue() const { return input_.Value(); }
  bool FilterFocused() const { return input_.Focused(); }
  const TableKeyMap& KeyMap() const { return keyMap_; }
  const TextInputKeyMap& FilterKeyMap() const { return input_.keyMap; }
  int PageSize() const { return pageSize_; }
  int CurrentPage() const { return page_ + 1; }  // counted from 1
  int MaxPages() const;
  size_t Highlighted() const { return highlight_; }  // into the visible rows
  int HiddenColumns() const { return scroll_; }

 private:
  Cmd UpdateFilterInput(Cmd cmd);
  void HandleKey(std::string_view name, Cmd& cmd);
  void RefreshVisible();
  void PageFirst();
  void PageLast();
  void PageDown();
  void PageUp();
  void RowDown();
  void RowUp();
  std::string Footer(int inner) const;

  // Lower-cased filterable texts, a segment per row, each text ended by a line break.
  struct FilterIndex {
    std::string text;
    std::vector<size_t> start;  // rows + 1 offsets into text
  };

  std::vector<Column> columns_;
  std::vector<int> widths_;
  std::shared_ptr<const std::vector<Row>> rows_ = std::make_shared<std::vector<Row>>();
  std::shared_ptr<const FilterIndex> index_ = std::make_shared<FilterIndex>();
  std::shared_ptr<const std::vector<size_t>> visible_ = std::make_shared<std::vector<size_t>>();
  std::optional<std::string> visibleFor_;  // the filter text visible_ was computed for
  std::string visibleNeedle_;  // its lower-cased form, when visible_ came from the index
  TextInput input_;
  TableKeyMap keyMap_;
  bool filtered_ = false;
  bool focused_ = false;
  int pageSize_ = 0;
  int page_ = 0;
  size_t highlight_ = 0;
  int scroll_ = 0;  // leading columns hidden
};

}  // namespace ravlin::widgets
