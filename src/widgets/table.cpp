/*
 * Keeps a table's rows, filter result, page and highlight together, and changes them on keys.
 * Setting rows or their order builds a new list behind a shared pointer and then runs IndexRows,
 * which rebuilds the filter's index and the visible list; an edit of the filter text needs only
 * RefreshVisible. The highlight counts visible rows, not all rows. Row moves derive the page from
 * it, and page moves set it to the page's first row.
 */
#include "widgets/table.h"

#include <algorithm>

namespace ravlin::widgets {

Table::Table(std::vector<Column> columns) : columns_(std::move(columns)) { SetTargetWidth(0); }

void Table::SetRowBase(size_t columns, RowBase base) {
  base_ = std::make_shared<const RowBase>(std::move(base));
  base_columns_ = columns;
}

std::string_view Table::Text(const Row& row, size_t column) const {
  if (column < row.cells.size()) return row.Cell(column);
  // The base serves only a row with no texts at all: a row with one text gets the absent text for
  // the rest, even in columns the base covers.
  if (row.cells.empty() && base_ && column < base_columns_) return (*base_)(row.id, column);
  return column < columns_.size() ? std::string_view(columns_[column].absent) : std::string_view();
}

void Table::SetRows(std::vector<Row> rows) {
  // One block for all of them, each row's reference sharing it: no allocation per row.
  auto block = std::make_shared<const std::vector<Row>>(std::move(rows));
  auto refs = std::make_shared<std::vector<RowRef>>();
  refs->reserve(block->size());
  // Each reference points at its row but owns the block, so one reference left anywhere keeps the
  // whole block alive.
  for (const Row& row : *block) refs->emplace_back(block, &row);
  rows_ = std::move(refs);
  IndexRows();
}

void Table::ReplaceRows(std::vector<std::pair<size_t, Row>> rows) {
  if (rows.empty()) return;
  // Copies the references, not the rows, since copies of the table may still hold the old list.
  auto refs = std::make_shared<std::vector<RowRef>>(*rows_);
  bool refilter = false;
  for (auto& [at, row] : rows) {
    if (at >= refs->size()) continue;
    const Row& old = *(*refs)[at];
    for (size_t c = 0; c < columns_.size() && !refilter; ++c) {
      // Must run before the row is moved into the list. One difference is enough, as IndexRows
      // reads all rows again.
      refilter = columns_[c].filterable && Text(old, c) != Text(row, c);
    }
    (*refs)[at] = std::make_shared<const Row>(std::move(row));
  }
  rows_ = std::move(refs);
  if (refilter) IndexRows();
}

void Table::SetOrder(const std::vector<size_t>& order) {
  const auto& old = *rows_;
  // Equal size, no position out of range and none twice make a permutation. For three rows, {0, 0,
  // 1} stops at the second 0, before anything has changed.
  if (order.size() != old.size()) return;
  std::vector<unsigned char> seen(old.size());
  for (size_t at : order) {
    if (at >= old.size() || seen[at]) return;
    seen[at] = 1;
  }
  // The pointer identifies the row across the reordering, which its position cannot.
  const Row* kept = highlight_ < visible_->size() ? old[(*visible_)[highlight_]].get() : nullptr;
  size_t kept_at = 0;
  auto rows = std::make_shared<std::vector<RowRef>>();
  rows->reserve(old.size());
  for (size_t at : order) {
    if (old[at].get() == kept) kept_at = rows->size();
    rows->push_back(old[at]);
  }
  // From here `old` must not be read: the list it refers to may be gone.
  rows_ = std::move(rows);
  IndexRows();
  if (!kept) return;
  const auto& visible = *visible_;
  // Visible positions ascend, so a binary search finds the row's new place among them.
  auto shown = std::lower_bound(visible.begin(), visible.end(), kept_at);
  if (shown == visible.end() || *shown != kept_at) return;
  highlight_ = static_cast<size_t>(shown - visible.begin());
  page_ = page_size_ == 0 ? 0 : static_cast<int>(highlight_ / static_cast<size_t>(page_size_));
}

void Table::SetTitle(size_t column, std::string title) {
  if (column < columns_.size()) columns_[column].title = std::move(title);
}

void Table::IndexRows() {
  filter_.Index(*rows_, columns_, [this](const Row& row, size_t c) { return Text(row, c); });
  // With the filter text unchanged, RefreshVisible would return early and keep positions that
  // belong to the old rows.
  visible_for_.reset();  // forces the computation, over all rows
  RefreshVisible();
}

void Table::RefreshVisible() {
  const std::string& filter = input_.Value();
  if (visible_for_ && *visible_for_ == filter) return;
  visible_for_ = filter;
  visible_ = filter_.Match(filter, *rows_, columns_,
                           [this](const Row& row, size_t c) { return Text(row, c); });
}

int Table::MaxPages() const {
  const size_t n = visible_->size();
  if (page_size_ == 0 || n == 0) return 1;
  // Rounds up: 45 rows at 20 give 44 / 20 + 1 = 3.
  return static_cast<int>((n - 1) / static_cast<size_t>(page_size_)) + 1;
}

void Table::SetPageSize(int size) {
  page_size_ = size < 0 ? 1 : size;
  page_ = std::min(page_, MaxPages() - 1);
}

void Table::PageFirst() {
  page_ = 0;
  highlight_ = 0;
}

void Table::PageLast() {
  page_ = MaxPages() - 1;
  highlight_ = static_cast<size_t>(page_) * static_cast<size_t>(page_size_);
}

void Table::PageDown() {
  // When one page holds everything the highlight stays put instead of jumping to the first row.
  if (page_size_ == 0 || visible_->size() <= static_cast<size_t>(page_size_)) return;
  page_ = page_ + 1 >= MaxPages() ? 0 : page_ + 1;
  highlight_ = static_cast<size_t>(page_) * static_cast<size_t>(page_size_);
}

void Table::PageUp() {
  if (page_size_ == 0 || visible_->size() <= static_cast<size_t>(page_size_)) return;
  page_ = page_ == 0 ? MaxPages() - 1 : page_ - 1;
  highlight_ = static_cast<size_t>(page_) * static_cast<size_t>(page_size_);
}

void Table::RowDown() {
  const size_t n = visible_->size();
  if (n == 0) return;
  highlight_ = highlight_ + 1 >= n ? 0 : highlight_ + 1;
  page_ = page_size_ == 0 ? 0 : static_cast<int>(highlight_ / static_cast<size_t>(page_size_));
}

void Table::RowUp() {
  const size_t n = visible_->size();
  if (n == 0) return;
  // A highlight beyond the visible rows, as after a narrower result, also goes to the last one.
  highlight_ = highlight_ == 0 || highlight_ > n ? n - 1 : highlight_ - 1;
  page_ = page_size_ == 0 ? 0 : static_cast<int>(highlight_ / static_cast<size_t>(page_size_));
}

// The argument is evaluated before the body, so an edit made by input_.Update is already in the
// text that RefreshVisible reads.
Table::Cmd Table::UpdateFilterInput(Cmd cmd) {
  RefreshVisible();
  PageFirst();  // the rows follow the text while the user types
  return cmd;
}

Table::Cmd Table::Update(const tui::KeyMsg& key) {
  if (!focused_) return {};
  const std::string name = key.Name();
  if (filtered_ && input_.Focused()) {
    // Tested before the input sees the key, so a blur key is never typed.
    if (key_map_.filter_blur.Matches(name)) {
      input_.Blur();
      return UpdateFilterInput({});
    }
    return UpdateFilterInput(input_.Update(key, name));
  }
  Cmd cmd;
  HandleKey(name, cmd);
  return cmd;
}

Table::Cmd Table::Update(const TextInputMsg& msg) {
  if (!focused_ || !filtered_ || !input_.Focused()) return {};
  return UpdateFilterInput(std::visit([this](const auto& m) { return input_.Update(m); }, msg));
}

Table::Cmd Table::Update(std::monostate) {
  if (!focused_ || !filtered_ || !input_.Focused()) return {};
  return UpdateFilterInput({});
}

void Table::HandleKey(std::string_view name, Cmd& cmd) {
  // One action per key: the first binding that matches, in this order.
  const int max_hidden = static_cast<int>(columns_.size()) - 1;
  if (key_map_.row_down.Matches(name)) {
    RowDown();
  } else if (key_map_.row_up.Matches(name)) {
    RowUp();
  } else if (key_map_.row_select_toggle.Matches(name)) {
    // rows are not selectable here
  } else if (key_map_.page_down.Matches(name)) {
    PageDown();
  } else if (key_map_.page_up.Matches(name)) {
    PageUp();
  } else if (key_map_.page_first.Matches(name)) {
    PageFirst();
  } else if (key_map_.page_last.Matches(name)) {
    PageLast();
  } else if (filtered_ && key_map_.filter.Matches(name)) {
    cmd = input_.Focus();
  } else if (filtered_ && key_map_.filter_clear.Matches(name)) {
    input_.Reset();
    RefreshVisible();
  } else if (key_map_.scroll_right.Matches(name)) {
    // Three columns give a limit of 2, so the last stays; no columns give -1, and nothing scrolls.
    if (scroll_ < max_hidden) ++scroll_;
  } else if (key_map_.scroll_left.Matches(name)) {
    if (scroll_ > 0) --scroll_;
  }
}

}  // namespace ravlin::widgets
