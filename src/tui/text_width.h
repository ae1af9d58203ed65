// Display width of terminal text (escape sequences count zero cells), as the
// terminals here count it: the C library's wcwidth under a UTF-8 locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ravlin::tui {

// Cells a code point takes: 0, 1 or 2. Control characters take none, code
// points the C library has no width for one (as tmux counts them).
int CharWidth(char32_t code_point);

// Cells the text takes: wide characters ("🤷", "✅") 2, "…" 1, combining marks
// and escape sequences 0; invalid UTF-8 bytes 1 each.
int StringWidth(std::string_view text);

// The longest prefix that fits in `width` cells with `tail` appended, then the tail;
// the text itself when it fits. Escape sequences are kept.
std::string Truncate(std::string_view text, int width, std::string_view tail = "");

// The lines of screen text, split at each line feed; a carriage return at the
// end of a line belongs to the break, not to the line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace ravlin::tui
