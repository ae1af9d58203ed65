// The text helpers that every outside text goes through before the terminal: repair,
// display form, width, cutting, wrapping, quoting, URL redaction.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/utf8.h"
#include "http/policy.h"
#include "tui/text_width.h"
#include "widgets/wrap.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace base = ravlin::base;
  namespace tui = ravlin::tui;
  if (size == 0) return 0;
  // The first byte picks the width, 0 to 39 (byte 45 gives 5); the rest is the text.
  const int width = data[0] % 40;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string valid = base::ToValidUtf8(text);
  Check(base::IsValidUtf8(valid));
  // Repair must be idempotent: text already valid comes back unchanged.
  Check(base::ToValidUtf8(valid) == valid);

  std::string shown = base::DisplayText(text);
  Check(base::IsValidUtf8(shown));
  for (char32_t c : base::DecodeUtf8(shown)) Check(!base::IsControl(c));
  Check(base::DisplayText(shown) == shown);

  std::string cut = tui::Truncate(shown, width, "…");
  // The bound is never below the ellipsis's own width, so at width 0 a lone "…" still passes.
  Check(tui::StringWidth(cut) <= std::max(width, tui::StringWidth("…")) ||
        tui::StringWidth(shown) <= width);

  // The + 1 keeps the wrap width at 1 to 40, never 0; the lines are only measured, with no bound
  // checked.
  for (const auto& line : tui::SplitLines(ravlin::widgets::Wrap(shown, width + 1))) {
    (void)tui::StringWidth(line);
  }
  std::string quoted = base::QuoteText(text);
  // The size test comes first, so one lone quote cannot count as both ends.
  Check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  (void)ravlin::http::RedactURL(text);
  return 0;
}
