// Drawing the table and computing its column widths.
#include <numeric>

#include "base/utf8.h"
#include "tui/style.h"
#include "tui/text_width.h"
#include "widgets/table.h"

namespace ravlin::widgets {
namespace {

// Turns the table's state into one string of box-drawing lines. SetTargetWidth shares the target
// width among the columns through FlexWidths and stores the result in widths_, which View then
// reads, so widths_ needs an entry per column before drawing. View takes the current page from
// PageSpan, fits titles and values with AppendCell, and closes the box with Footer. Lines repeats
// View's line count without drawing, so the two must change together.
constexpr std::string_view kScrollMarker = "<";

std::string Repeat(std::string_view s, int n) {
  std::string out;
  // A negative n would become a huge size_t here; clamped to 0 it gives an empty string.
  out.reserve(s.size() * static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

bool PlainAscii(std::string_view text) {
  for (char c : text) {
    // Holds whether char is signed or not: bytes from 0x80 up are either negative or above 0x7e.
    if (c < 0x20 || c > 0x7e) return false;  // also every byte of a multi-byte character
  }
  return true;
}

// One cell: cut at the first line break, made safe to draw, fitted to the width.
void AppendCell(std::string& out, std::string_view text, int width) {
  const auto w = static_cast<size_t>(width);
  if (PlainAscii(text)) {  // one cell per byte: the common case, without width tables
    if (text.size() > w) {
      // Needs a width of at least 1, FlexWidths' minimum, because w - 1 would wrap around at 0. At
      // width 5, "abcdefg" becomes "abcd…".
      out.append(text.substr(0, w - 1));
      out += "…";
    } else {
      out.append(text);
      out.append(w - text.size(), ' ');
    }
    return;
  }
  // Printable characters that fit ("🤷", "✅"): as they are, padded.
  int used = 0;
  for (std::string_view rest = text; !rest.empty() && used <= width;) {
    const auto ch = base::DecodeUtf8Char(rest);
    if (!ch.valid || base::IsControl(ch.code_point)) {
      // Pushing used past the width sends the text to the slower path below, just as text that is
      // too wide does.
      used = width + 1;
      break;
    }
    used += tui::CharWidth(ch.code_point);
    rest.remove_prefix(ch.size);
  }
  if (used <= width) {
    out.append(text);
    out.append(static_cast<size_t>(width - used), ' ');
    return;
  }
  std::string cut = CellText(text);
  if (tui::StringWidth(cut) > width) cut = tui::Truncate(cut, width, "…");
  out += base::PadRight(cut, width, tui::StringWidth);
}

std::string Cell(std::string_view text, int width) {
  std::string out;
  AppendCell(out, text, width);
  return out;
}

std::string Line(std::string_view left, std::string_view mid, std::string_view right,
                 const std::vector<int>& widths) {
  std::string out(left);
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) out += mid;
    out += Repeat("━", widths[i]);
  }
  out += right;
  return out;
}

}  // namespace

std::string CellText(std::string_view text) {
  size_t br = text.find_first_of("\r\n");
  if (br == std::string_view::npos) return base::DisplayText(text);
  // The ellipsis marks the dropped lines, even when the break is the last character: "a\n" gives
  // "a…".
  return base::DisplayText(text.substr(0, br)) + "…";
}

std::vector<int> FlexWidths(const std::vector<int>& factors, int target_width) {
  std::vector<int> widths(factors.size(), 1);
  if (factors.empty()) return widths;
  // The borders take one cell per column plus one. Factors {1, 2} at target 20 leave 17: unit 5,
  // remainder 2, widths 6 and 11.
  const int flexible = target_width - static_cast<int>(factors.size()) - 1;
  int divisor = 0;
  // Reducing the factors keeps the remainder small: {10, 20} shares 17 cells as {1, 2} does, where
  // a sum of 30 would make unit 0. The divisor stays 0 when no factor is positive.
  for (int f : factors) divisor = std::gcd(divisor, std::max(f, 0));
  if (divisor == 0) return widths;
  int sum = 0;
  for (int f : factors) sum += std::max(f, 0) / divisor;
  const int unit = flexible / sum;  // rounds toward zero, also below zero
  int remainder = flexible - unit * sum;
  for (size_t i = 0; i < factors.size(); ++i) {
    int w = unit * (std::max(factors[i], 0) / divisor);
    if (i + 1 == factors.size()) {
      // The last column takes what is left, which is negative when the target is too narrow for
      // the borders.
      w += remainder;
    } else if (remainder > 0) {
      ++w;
      --remainder;
    }
    // The minimum of 1 can make the table wider than the target.
    widths[i] = std::max(w, 1);
  }
  return widths;
}

void Table::SetTargetWidth(int width) {
  std::vector<int> factors;
  factors.reserve(columns_.size());
  for (const Column& c : columns_) factors.push_back(c.flex_factor);
  widths_ = FlexWidths(factors, width);
}

std::string Table::Footer(int inner) const {
  std::string text;
  if (filtered_ && (input_.Focused() || !input_.Value().empty())) text = input_.View();
  if (page_size_ != 0) {
    if (!text.empty()) text += ' ';
    text += std::to_string(CurrentPage()) + "/" + std::to_string(MaxPages());
  }
  // A long filter text is cut rather than widening the box.
  if (tui::StringWidth(text) > inner) text = tui::Truncate(text, inner, "…");
  int pad = inner - tui::StringWidth(text);
  return std::string(static_cast<size_t>(std::max(pad, 0)), ' ') + text;
}

std::pair<size_t, size_t> Table::PageSpan() const {
  const size_t n = visible_->size();
  if (page_size_ <= 0) return {0, n};
  // A page past the end gives an empty span at n. With 25 rows and page size 10, page 2 is {20,
  // 25}.
  const size_t first = std::min(n, static_cast<size_t>(page_) * static_cast<size_t>(page_size_));
  return {first, std::min(n, first + static_cast<size_t>(page_size_))};
}

int Table::Lines() const {
  if (columns_.empty()) return 0;
  const auto [first, last] = PageSpan();
  // The six are the top border, titles, rule, lower rule, footer and bottom border.
  return static_cast<int>(last - first) + 6;
}

std::string Table::View() const {
  if (columns_.empty()) return "";

  // The columns drawn: the "<" marker column while leading ones are scrolled away.
  std::vector<size_t> shown;
  std::vector<int> widths;
  if (scroll_ > 0) widths.push_back(1);
  for (size_t i = static_cast<size_t>(scroll_); i < columns_.size(); ++i) {
    shown.push_back(i);
    widths.push_back(widths_[i]);
  }
  // Column widths plus the separators between them, without the two outer borders: {6, 11} gives
  // 18.
  const int inner =
      std::accumulate(widths.begin(), widths.end(), 0) + static_cast<int>(widths.size()) - 1;

  const auto [first, last] = PageSpan();

  // Room for the lines drawn at about 3 bytes a cell (a box line takes 3).
  std::string out;
  out.reserve(static_cast<size_t>(inner + 2) * 3 * (last - first + 6) + 64);
  auto row_line = [&](auto&& cell) {
    out += "┃";
    if (scroll_ > 0) {
      out += kScrollMarker;
      out += "┃";
    }
    for (size_t c : shown) {
      cell(c);
      out += "┃";
    }
  };

  out += Line("┏", "┳", "┓", widths);
  out += '\n';
  row_line([&](size_t c) { AppendCell(out, columns_[c].title, widths_[c]); });
  out += '\n';
  out += Line("┣", "╋", "┫", widths);

  tui::Style highlight;
  highlight.Background(std::string(kHighlightBackground));
  for (size_t v = first; v < last; ++v) {
    const Row& row = *(*rows_)[(*visible_)[v]];
    out += '\n';
    // highlight_ is compared with the position in visible_, not with the index into rows_.
    if (focused_ && v == highlight_) {
      // The cell is built separately so that the style covers its padding too, while the borders
      // stay unstyled.
      row_line([&](size_t c) { out += highlight.Render(Cell(Text(row, c), widths_[c])); });
    } else {
      row_line([&](size_t c) { AppendCell(out, Text(row, c), widths_[c]); });
    }
  }

  out += '\n';
  out += Line("┣", "┻", "┫", widths);
  out += "\n┃" + Footer(inner) + "┃\n";
  out += "┗" + Repeat("━", inner) + "┛";
  return out;
}

}  // namespace ravlin::widgets
