#include "widgets/table.h"

#include <string.h>

#include <numeric>

#include "base/utf8.h"

namespace ravlin::widgets {

Table::Table(std::vector<Column> columns) : columns_(std::move(columns)) { SetTargetWidth(0); }

void Table::SetRows(std::vector<Row> rows) {
  auto refs = std::make_shared<std::vector<RowRef>>();
  refs->reserve(rows.size());
  for (Row& row : rows) refs->push_back(std::make_shared<const Row>(std::move(row)));
  rows_ = std::move(refs);
  IndexRows();
}

void Table::ReplaceRows(std::vector<std::pair<size_t, Row>> rows) {
  if (rows.empty()) return;
  auto refs = std::make_shared<std::vector<RowRef>>(*rows_);
  bool refilter = false;
  for (auto& [at, row] : rows) {
    if (at >= refs->size()) continue;
    const Row& old = *(*refs)[at];
    for (size_t c = 0; c < columns_.size() && !refilter; ++c) {
      refilter = columns_[c].filterable && old.Cell(c) != row.Cell(c);
    }
    (*refs)[at] = std::make_shared<const Row>(std::move(row));
  }
  rows_ = std::move(refs);
  if (refilter) IndexRows();
}

void Table::IndexRows() {
  auto index = std::make_shared<FilterIndex>();
  index->start.reserve(rows_->size() + 1);
  for (const RowRef& row : *rows_) {
    index->start.push_back(index->text.size());
    for (size_t c = 0; c < columns_.size(); ++c) {
      if (!columns_[c].filterable) continue;
      index->text += base::LowerCase(row->Cell(c));
      index->text += '\n';
    }
  }
  index->start.push_back(index->text.size());
  index_ = std::move(index);
  visibleFor_.reset();  // forces the computation, over all rows
  visibleNeedle_.clear();
  RefreshVisible();
}

void Table::RefreshVisible() {
  const std::string& filter = input_.Value();
  if (visibleFor_ && *visibleFor_ == filter) return;
  visibleFor_ = filter;
  const std::string previous = std::exchange(visibleNeedle_, {});
  auto visible = std::make_shared<std::vector<size_t>>();
  const size_t n = rows_->size();
  if (filter.empty()) {
    visible->resize(n);
    std::iota(visible->begin(), visible->end(), size_t{0});
  } else if (filter.find('\n') == std::string::npos) {
    // A match cannot run across the line break that ends each text, so it lies
    // inside one column of one row.
    std::string needle = base::LowerCase(filter);
    const std::string_view text = index_->text;
    const auto& start = index_->start;
    auto found = [&](size_t from, size_t to) -> const char* {
      return static_cast<const char*>(
          memmem(text.data() + from, to - from, needle.data(), needle.size()));
    };
    if (!previous.empty() && needle.find(previous) != std::string::npos) {
      // Typing narrows: only rows that matched the shorter text can match now.
      for (size_t row : *visible_) {
        if (found(start[row], start[row + 1])) visible->push_back(row);
      }
    } else {
      size_t row = 0;
      while (row < n) {
        const char* hit = found(start[row], text.size());
        if (!hit) break;
        auto at = static_cast<size_t>(hit - text.data());
        while (start[row + 1] <= at) ++row;
        visible->push_back(row);
        ++row;
      }
    }
    visibleNeedle_ = std::move(needle);
  } else {
    // A typed filter never holds a line break; this keeps SetValue honest.
    const std::string needle = base::LowerCase(filter);
    for (size_t r = 0; r < n; ++r) {
      for (size_t c = 0; c < columns_.size(); ++c) {
        if (columns_[c].filterable &&
            base::LowerCase((*rows_)[r]->Cell(c)).find(needle) != std::string::npos) {
          visible->push_back(r);
          break;
        }
      }
    }
  }
  visible_ = std::move(visible);
}

int Table::MaxPages() const {
  const size_t n = visible_->size();
  if (pageSize_ == 0 || n == 0) return 1;
  return static_cast<int>((n - 1) / static_cast<size_t>(pageSize_)) + 1;
}

void Table::SetPageSize(int size) {
  pageSize_ = size < 0 ? 1 : size;
  page_ = std::min(page_, MaxPages() - 1);
}

void Table::PageFirst() {
  page_ = 0;
  highlight_ = 0;
}

void Table::PageLast() {
  page_ = MaxPages() - 1;
  highlight_ = static_cast<size_t>(page_) * static_cast<size_t>(pageSize_);
}

void Table::PageDown() {
  if (pageSize_ == 0 || visible_->size() <= static_cast<size_t>(pageSize_)) return;
  page_ = page_ + 1 >= MaxPages() ? 0 : page_ + 1;
  highlight_ = static_cast<size_t>(page_) * static_cast<size_t>(pageSize_);
}

void Table::PageUp() {
  if (pageSize_ == 0 || visible_->size() <= static_cast<size_t>(pageSize_)) return;
  page_ = page_ == 0 ? MaxPages() - 1 : page_ - 1;
  highlight_ = static_cast<size_t>(page_) * static_cast<size_t>(pageSize_);
}

void Table::RowDown() {
  const size_t n = visible_->size();
  if (n == 0) return;
  highlight_ = highlight_ + 1 >= n ? 0 : highlight_ + 1;
  page_ = pageSize_ == 0 ? 0 : static_cast<int>(highlight_ / static_cast<size_t>(pageSize_));
}

void Table::RowUp() {
  const size_t n = visible_->size();
  if (n == 0) return;
  highlight_ = highlight_ == 0 || highlight_ > n ? n - 1 : highlight_ - 1;
  page_ = pageSize_ == 0 ? 0 : static_cast<int>(highlight_ / static_cast<size_t>(pageSize_));
}

Table::Cmd Table::UpdateFilterInput(Cmd cmd) {
  RefreshVisible();
  PageFirst();  // the rows follow the text while the user types
  return cmd;
}

Table::Cmd Table::Update(const tui::KeyMsg& key) {
  if (!focused_) return {};
  const std::string name = key.String();
  if (filtered_ && input_.Focused()) {
    if (keyMap_.filterBlur.Matches(name)) input_.Blur();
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
  // Every action whose keys match applies, in this order.
  if (keyMap_.rowDown.Matches(name)) RowDown();
  if (keyMap_.rowUp.Matches(name)) RowUp();
  // rowSelectToggle: rows are not selectable here.
  if (keyMap_.pageDown.Matches(name)) PageDown();
  if (keyMap_.pageUp.Matches(name)) PageUp();
  if (keyMap_.pageFirst.Matches(name)) PageFirst();
  if (keyMap_.pageLast.Matches(name)) PageLast();
  if (filtered_ && keyMap_.filter.Matches(name)) cmd = input_.Focus();
  if (filtered_ && keyMap_.filterClear.Matches(name)) {
    input_.Reset();
    RefreshVisible();
  }
  const int maxHidden = static_cast<int>(columns_.size()) - 1;
  if (keyMap_.scrollRight.Matches(name) && scroll_ < maxHidden) ++scroll_;
  if (keyMap_.scrollLeft.Matches(name) && scroll_ > 0) --scroll_;
}

}  // namespace ravlin::widgets
