// Terminal styles: colours mapped down to the terminal's colour profile.
#pragma once

#include <string>
#include <string_view>

#include "tui/settings.h"

namespace ravlin::tui {

enum class Profile { kAscii, kAnsi16, kAnsi256, kTrueColor };

// As terminal libraries decide it: no colour with NO_COLOR or when output is
// not a terminal; true colour for COLORTERM truecolor/24bit; 256 colours when
// TERM contains "256color"; else 16.
Profile DetectProfile(const TerminalSettings& env, bool is_terminal);

// The profile styles render with; set once before the event loop starts.
void SetProfile(Profile p);

struct Style {
  std::string foreground;
  std::string background;

  Style& Foreground(std::string c) { foreground = std::move(c); return *this; }
  Style& Background(std::string c) { background = std::move(c); return *this; }
  // text wrapped in the SGR sequence and a reset, for the current profile.
  std::string Render(std::string_view text) const;
  std::string Render(std::string_view text, Profile profile) const;
};

namespace detail {
// The profile SetProfile set.
Profile CurrentProfile();

// A colour given as "205" (256-colour palette index) or "#334" / "#333344".
// Returns the SGR parameters for the profile ("38;5;205", "48;2;51;51;68", "35"), "" for none.
std::string ColorParams(std::string_view color, bool background, Profile profile);

// text without its escape sequences.
std::string StripAnsi(std::string_view text);
}  // namespace detail

}  // namespace ravlin::tui
