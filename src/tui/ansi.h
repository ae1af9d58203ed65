// Splitting terminal text into escape sequences and printable UTF-8 characters.
#pragma once

#include <cstddef>
#include <string_view>

namespace ravlin::tui::ansi {

// Length of the escape sequence at the start of text (CSI, OSC, or ESC and one
// byte), 0 when text does not start with ESC. An unfinished sequence runs to the end.
size_t EscapeLength(std::string_view text);

// One UTF-8 character at the start of text: its length in bytes (1 for an
// invalid byte) and its code point (-1 for an invalid byte).
struct Char {
  size_t length;
  int code_point;
};
Char NextChar(std::string_view text);

// Cells a code point takes; invalid bytes (-1) take one.
int CharWidth(int code_point);

}  // namespace ravlin::tui::ansi
