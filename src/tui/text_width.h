// Display width of terminal text (escape sequences count zero cells).
#pragma once

#include <string>
#include <string_view>

namespace ravlin::tui {

// Cells the text takes: wide characters ("🤷", "✅") 2, "…" 1, combining marks
// and escape sequences 0; invalid UTF-8 bytes 1 each.
int StringWidth(std::string_view text);

// The longest prefix that fits in `width` cells with `tail` appended, then the tail;
// the text itself when it fits. Escape sequences are kept.
std::string Truncate(std::string_view text, int width, std::string_view tail = "");


// text padded with blanks on the right to `width` cells (never cut).
std::string PadRight(std::string_view text, int width);

}  // namespace ravlin::tui
