// Escape sequences in terminal text.
#pragma once

#include <cstddef>
#include <string_view>

namespace ravlin::tui::ansi {

// Length of the escape sequence at the start of text (CSI, OSC, or ESC and one
// byte), 0 when text does not start with ESC. An unfinished sequence runs to the end.
size_t EscapeLength(std::string_view text);

}  // namespace ravlin::tui::ansi
