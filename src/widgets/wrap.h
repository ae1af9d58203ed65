// Breaking display text into lines that fit the terminal's width.
#pragma once

#include <string>
#include <string_view>

namespace ravlin::widgets {

// `text` broken into lines of at most `width` cells, counted by display width
// ("🤷" takes 2). A line breaks at a blank where one is in reach (the blanks at
// the break are dropped) and inside a word only when the word alone is wider
// than `width`; never inside a UTF-8 character or an escape sequence. The
// text's own line breaks ("\n", "\r\n") stay as they are, and a line that
// fits is left as it is. A character wider than `width` gets a line of its
// own. A width of 0 (unknown) or less gives the text unchanged.
//
// Meant for display text: control characters other than line breaks are
// expected to be made harmless first (DisplayText).
std::string Wrap(std::string_view text, int width);

}  // namespace ravlin::widgets
