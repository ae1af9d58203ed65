/*
 * Lists the bindings of the table and text input key maps, turns bindings into groups of readable
 * keys and descriptions, and draws such groups as a framed box of text lines. MakeHelpGroup gets
 * its key text from HelpKeys, which joins the names given by KeyLabel. HelpBox lays the groups out
 * in one or two columns and hands the lines to FramedBox, which cuts, pads and borders them.
 * Widths are counted in terminal cells with tui::StringWidth, not in bytes, because labels and
 * borders hold multibyte characters.
 */
#include "widgets/help.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "tui/text_width.h"
#include "widgets/table_keys.h"
#include "widgets/textinput.h"

namespace ravlin::widgets {

// A binding added to a key map must be added to its list below too.
static_assert(sizeof(TableKeyMap) == 12 * sizeof(Binding), "TableKeyMap: update the lists");
// Dividing the size by that of a Binding counts the fields, as long as the maps hold nothing else.
// The 12 above are the 11 of TableBindings and the one of FilterBindings; the 13 here are all in
// Bindings.
static_assert(sizeof(TextInputKeyMap) == 13 * sizeof(Binding), "TextInputKeyMap: update the list");

// The pointers lead into this key map, so the list must not outlive it. MakeHelpGroup keeps the
// order given here.
std::vector<const Binding*> TableKeyMap::TableBindings() const {
  return {&row_down,  &row_up, &row_select_toggle, &page_down,    &page_up,    &page_first,
          &page_last, &filter, &filter_clear,      &scroll_right, &scroll_left};
}

std::vector<const Binding*> TableKeyMap::FilterBindings() const { return {&filter_blur}; }

std::vector<const Binding*> TextInputKeyMap::Bindings() const {
  return {&character_forward,
          &character_backward,
          &word_forward,
          &word_backward,
          &delete_word_backward,
          &delete_word_forward,
          &delete_after_cursor,
          &delete_before_cursor,
          &delete_character_backward,
          &delete_character_forward,
          &line_start,
          &line_end,
          &paste};
}

namespace {

constexpr std::string_view kIndent = " ";  // entries under their group's title
constexpr std::string_view kGap = "  ";    // between the keys and the description
constexpr std::string_view kColumnGap = "   ";

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

int WidestLine(const std::vector<std::string>& lines) {
  int w = 0;
  for (const auto& l : lines) w = std::max(w, tui::StringWidth(l));
  return w;
}

// The lines of groups [from, to): a title, its entries with the keys padded to
// the group's widest, an empty line between groups.
std::vector<std::string> ColumnLines(const std::vector<HelpGroup>& groups, size_t from, size_t to) {
  std::vector<std::string> lines;
  for (size_t g = from; g < to; ++g) {
    if (!lines.empty()) lines.emplace_back();
    lines.push_back(groups[g].title);
    int keys = 0;
    for (const auto& e : groups[g].entries) keys = std::max(keys, tui::StringWidth(e.keys));
    for (const auto& e : groups[g].entries) {
      lines.push_back(fmt::format("{}{}{}{}", kIndent,
                                  base::PadRight(e.keys, keys, tui::StringWidth), kGap,
                                  e.description));
    }
  }
  return lines;
}

// Two columns side by side, the groups split where the taller column is lowest.
std::vector<std::string> TwoColumns(const std::vector<HelpGroup>& groups) {
  std::vector<std::string> left, right;
  size_t best = 0;
  // Tries each split that leaves a group on both sides; a tie keeps the earlier one. Groups of 4,
  // 2 and 2 lines give a height of max(4, 5) = 5 when split after the first, counting the empty
  // line between groups, and max(7, 2) = 7 after the second, so the first split wins.
  for (size_t k = 1; k < groups.size(); ++k) {
    auto l = ColumnLines(groups, 0, k), r = ColumnLines(groups, k, groups.size());
    size_t tall = std::max(l.size(), r.size());
    if (best == 0 || tall < best) {
      best = tall;
      left = std::move(l);
      right = std::move(r);
    }
  }
  const int left_width = WidestLine(left);
  std::vector<std::string> lines;
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    // The left side is padded even when its lines have run out, so that the right column stays
    // aligned. A row with nothing on the right stays short until FramedBox pads it.
    std::string line = base::PadRight(i < left.size() ? left[i] : "", left_width, tui::StringWidth);
    if (i < right.size() && !right[i].empty()) line += std::string(kColumnGap) + right[i];
    lines.push_back(std::move(line));
  }
  return lines;
}

// A border line `inner` cells wide between its corners, a label near its left end.
std::string Border(std::string_view left, std::string_view right, std::string_view label,
                   int inner) {
  std::string out(left);
  // With inner 10 the room is 6, so "?/esc close" becomes "?/esc…"; with "━ " before it and a
  // blank after it that fills 9 cells, and one "━" completes the line. Below inner 5 the label is
  // dropped.
  const int room = inner - 4;  // "━ " before the label, " ━" after it at the least
  if (!label.empty() && room >= 1) {
    std::string text = tui::Truncate(label, room, "…");
    out += "━ " + text + " ";
    out += Repeat("━", inner - 3 - tui::StringWidth(text));
  } else {
    out += Repeat("━", inner);
  }
  out += right;
  return out;
}

}  // namespace

std::string KeyLabel(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"right", "→"},     {"left", "←"},         {"up", "↑"},       {"down", "↓"},
      {"pgdown", "pgdn"}, {"backspace", "bksp"}, {"delete", "del"}, {" ", "space"},
  };
  std::string prefix;
  for (bool more = true; more;) {
    more = false;
    for (std::string_view mod : {"alt+", "ctrl+", "shift+"}) {
      // A modifier is stripped only when something follows it, so "alt+" stays a key name and
      // "ctrl++" keeps "+" as its key. The outer loop goes round again because modifiers may come
      // in another order than this list, as in "shift+alt+x".
      if (name.size() > mod.size() && name.starts_with(mod)) {
        prefix += mod;
        name.remove_prefix(mod.size());
        more = true;
      }
    }
  }
  for (const auto& [key, label] : kLabels) {
    if (name == key) return prefix + std::string(label);
  }
  return prefix + std::string(name);
}

std::string HelpKeys(const Binding& binding) {
  const bool slash = std::find(binding.keys.begin(), binding.keys.end(), "/") != binding.keys.end();
  std::string out;
  for (const auto& key : binding.keys) {
    if (!out.empty()) out += slash ? " or " : "/";
    out += KeyLabel(key);
  }
  return out;
}

HelpGroup MakeHelpGroup(std::string title, const std::vector<const Binding*>& bindings) {
  HelpGroup group{std::move(title), {}};
  for (const Binding* b : bindings) {
    // Null pointers are skipped too. The texts are copied, so the group does not depend on the
    // bindings afterwards.
    if (b && !b->help.empty() && !b->keys.empty()) group.entries.push_back({HelpKeys(*b), b->help});
  }
  return group;
}

std::vector<std::string> HelpBox(const std::vector<HelpGroup>& groups, std::string_view title,
                                 std::string_view footer, int max_width, int max_height) {
  if ((max_width > 0 && max_width < 3) || (max_height > 0 && max_height < 3)) return {};
  std::vector<std::string> content = ColumnLines(groups, 0, groups.size());
  if (groups.size() >= 2) {
    std::vector<std::string> two = TwoColumns(groups);
    // The 4 cells are the two borders and the blank inside each.
    if (max_width == 0 || WidestLine(two) + 4 <= max_width) content = std::move(two);
  }
  return FramedBox(std::move(content), title, footer, max_width, max_height);
}

std::vector<std::string> FramedBox(std::vector<std::string> content, std::string_view title,
                                   std::string_view footer, int max_width, int max_height) {
  if ((max_width > 0 && max_width < 3) || (max_height > 0 && max_height < 3)) return {};
  // The content alone sets the width; a longer title or footer is cut by Border and does not widen
  // the box.
  int inner = WidestLine(content) + 2;  // a blank inside each side
  if (max_width > 0) inner = std::min(inner, max_width - 2);
  // Below 3 cells the side blanks would leave no room for text, so they are given up; width is
  // then at least 1.
  const int pad = inner >= 3 ? 1 : 0;
  const int width = inner - 2 * pad;

  // Keeps max_height - 3 lines, leaving room for two borders and the "…" line: six lines under a
  // limit of 5 become two and "…". The check at the top keeps this count from going negative.
  if (max_height > 0 && static_cast<int>(content.size()) + 2 > max_height) {
    content.resize(static_cast<size_t>(max_height - 3));
    content.push_back(std::string(kIndent) + "…");
  }
  std::vector<std::string> box;
  box.push_back(Border("┏", "┓", title, inner));
  const std::string side(static_cast<size_t>(pad), ' ');
  for (const auto& line : content) {
    std::string text = tui::StringWidth(line) > width ? tui::Truncate(line, width, "…") : line;
    box.push_back("┃" + side + base::PadRight(text, width, tui::StringWidth) + side + "┃");
  }
  box.push_back(Border("┗", "┛", footer, inner));
  return box;
}

}  // namespace ravlin::widgets
