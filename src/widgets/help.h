// Help for key maps: the bindings' keys as shown to the user and their
// descriptions, in groups, drawn as a box to lay over the screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "widgets/key_binding.h"

namespace ravlin::widgets {

// A key name as shown: arrows as "→", "pgdown" as "pgdn", "backspace" as "bksp",
// " " as "space".
std::string KeyLabel(std::string_view name);

// The binding's keys as shown, joined by "/" ("→/l/pgdn/ctrl+d"), or by " or "
// when one of them is "/" itself ("/ or f").
std::string HelpKeys(const Binding& binding);

struct HelpEntry {
  std::string keys;
  std::string description;
};

struct HelpGroup {
  std::string title;
  std::vector<HelpEntry> entries;
};

// A group of the bindings that have a description, in the order given.
HelpGroup MakeHelpGroup(std::string title, const std::vector<const Binding*>& bindings);

// The groups in a box of heavy lines, `title` in its top line and `footer` in
// its bottom line: in two columns where `max_width` leaves room, else in one.
// At most `max_width` cells wide and `max_height` lines high (0: no limit):
// lines too wide are cut with "…", and when lines are left out the last one
// shown is "…". Every line is exactly as wide as the box. No box (no lines)
// when fewer than 3 lines or 3 cells are left.
std::vector<std::string> HelpBox(const std::vector<HelpGroup>& groups, std::string_view title,
                                 std::string_view footer, int max_width, int max_height);

// Lines in such a box, with the same limits: a blank inside each side, lines
// too wide cut with "…", and "…" as the last line when lines are left out.
std::vector<std::string> FramedBox(std::vector<std::string> content, std::string_view title,
                                   std::string_view footer, int max_width, int max_height);

}  // namespace ravlin::widgets
