#include "tui/text_width.h"

#include <locale.h>
#include <utf8proc.h>
#include <wchar.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/utf8.h"
#include "tui/ansi.h"

namespace ravlin::tui {
namespace {

// Planes 0 to 3 and 14 hold every character with a width other than one: 4 to
// 13 are unassigned, 15 and 16 private use.
constexpr char32_t kLowPlanesEnd = 0x40000;
constexpr char32_t kTagPlaneStart = 0xE0000;
constexpr char32_t kTagPlaneEnd = 0xE1000;
constexpr size_t kPageSize = 256;
constexpr size_t kPages = (kLowPlanesEnd + (kTagPlaneEnd - kTagPlaneStart)) / kPageSize;

// The widths of those planes as the C library's wcwidth gives them under a
// UTF-8 locale, two bits a code point, each page of 256 measured when a text
// first needs it (a screen needs a handful: the box, the markers). The locale
// is switched in on the measuring thread only, for the measuring only: the
// process's own locale, and whatever else depends on it, stays as it was.
class WidthTable {
 public:
  WidthTable() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {}
  ~WidthTable() {
    if (utf8_) ::freelocale(utf8_);
  }
  WidthTable(const WidthTable&) = delete;
  WidthTable& operator=(const WidthTable&) = delete;

  int Width(char32_t cp) {
    size_t index;
    if (cp < kLowPlanesEnd) {
      index = cp;
    } else if (cp >= kTagPlaneStart && cp < kTagPlaneEnd) {
      index = kLowPlanesEnd + (cp - kTagPlaneStart);
    } else {
      return 1;
    }
    Page& page = pages_[index / kPageSize];
    if (!page.measured.load(std::memory_order_acquire)) Measure(page, cp - cp % kPageSize);
    const size_t at = index % kPageSize;
    return (page.bits[at / 4] >> (2 * (at % 4))) & 3;
  }

 private:
  struct Page {
    std::atomic<bool> measured{false};
    uint8_t bits[kPageSize / 4] = {};
  };

  void Measure(Page& page, char32_t first) {
    std::lock_guard lock(measuring_);
    if (page.measured.load(std::memory_order_relaxed)) return;  // another thread was first
    locale_t before = utf8_ ? ::uselocale(utf8_) : nullptr;
    for (size_t i = 0; i < kPageSize; ++i) {
      const auto cp = static_cast<char32_t>(first + i);
      // Without a UTF-8 locale on the system, utf8proc's widths are the best guess.
      int w = utf8_ ? ::wcwidth(static_cast<wchar_t>(cp))
                    : utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
      w = w < 0 ? 1 : w > 2 ? 2 : w;
      page.bits[i / 4] = static_cast<uint8_t>(page.bits[i / 4] | (w << (2 * (i % 4))));
    }
    if (utf8_) ::uselocale(before);
    page.measured.store(true, std::memory_order_release);
  }

  locale_t utf8_;
  std::mutex measuring_;
  std::array<Page, kPages> pages_;
};

WidthTable& Widths() {
  static WidthTable table;
  return table;
}

}  // namespace

int CharWidth(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7f) return 1;
  if (cp < 0xa0) return 0;  // C0, DEL and C1 controls
  return Widths().Width(cp);
}

int StringWidth(std::string_view text) {
  int width = 0;
  while (!text.empty()) {
    if (size_t esc = ansi::EscapeLength(text)) {
      text.remove_prefix(esc);
      continue;
    }
    auto ch = base::DecodeUtf8Char(text);
    width += CharWidth(ch.code_point);
    text.remove_prefix(ch.size);
  }
  return width;
}

std::string Truncate(std::string_view text, int width, std::string_view tail) {
  if (StringWidth(text) <= width) return std::string(text);
  int tail_width = StringWidth(tail);
  if (tail_width > width) return Truncate(tail, width);
  int room = width - tail_width;
  std::string out;
  out.reserve(text.size());
  int used = 0;
  bool cut = false;
  while (!text.empty()) {
    if (size_t esc = ansi::EscapeLength(text)) {
      // Sequences after the cut still go out, so a style's reset is not lost.
      out.append(text.substr(0, esc));
      text.remove_prefix(esc);
      continue;
    }
    auto ch = base::DecodeUtf8Char(text);
    if (!cut) {
      int w = CharWidth(ch.code_point);
      if (used + w > room) {
        cut = true;
        out.append(tail);
      } else {
        used += w;
        out.append(text.substr(0, ch.size));
      }
    }
    text.remove_prefix(ch.size);
  }
  return out;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (true) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) return lines;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace ravlin::tui
