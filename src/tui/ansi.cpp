#include "tui/ansi.h"

namespace ravlin::tui::ansi {

size_t EscapeLength(std::string_view text) {
  if (text.empty() || text[0] != '\x1b') return 0;
  if (text.size() == 1) return 1;
  if (text[1] == '[') {  // CSI: parameters and intermediates, then a final byte
    for (size_t i = 2; i < text.size(); ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x40 && c <= 0x7e) return i + 1;
      if (c < 0x20 || c > 0x3f) return i;  // malformed: stop before the stray byte
    }
    return text.size();
  }
  if (text[1] == ']') {  // OSC: ends with BEL or ESC backslash
    for (size_t i = 2; i < text.size(); ++i) {
      if (text[i] == '\a') return i + 1;
      if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
    }
    return text.size();
  }
  return 2;
}

}  // namespace ravlin::tui::ansi
