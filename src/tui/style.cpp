/*
 * Turns colour strings into terminal escape parameters and wraps text in them. Render parses each
 * colour, fits it to a Profile and gives the text unchanged when neither colour yields a
 * parameter. The profile comes from the caller or from current_profile, which SetProfile stores
 * and which is atomic so that threads can share it. DetectProfile only picks a profile from the
 * settings; it takes effect when passed to SetProfile or Render.
 */
#include "tui/style.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <charconv>

#include "tui/ansi.h"

namespace ravlin::tui {
namespace {

std::atomic<Profile> current_profile{Profile::kAnsi256};

struct Rgb {
  int r, g, b;
};

// The 16 basic colours as terminals commonly show them.
constexpr std::array<Rgb, 16> kAnsi16 = {{{0, 0, 0},
                                          {128, 0, 0},
                                          {0, 128, 0},
                                          {128, 128, 0},
                                          {0, 0, 128},
                                          {128, 0, 128},
                                          {0, 128, 128},
                                          {192, 192, 192},
                                          {128, 128, 128},
                                          {255, 0, 0},
                                          {0, 255, 0},
                                          {255, 255, 0},
                                          {0, 0, 255},
                                          {255, 0, 255},
                                          {0, 255, 255},
                                          {255, 255, 255}}};
constexpr std::array<int, 6> kCubeLevels = {0, 0x5f, 0x87, 0xaf, 0xd7, 0xff};

// index must be 0 to 255. From 16 on it addresses a cube of six levels a side with blue running
// fastest: 196 gives i = 180, levels 5, 0, 0 and so (255, 0, 0). From 232 on it is a grey ramp
// from 8 to 238 in steps of 10.
Rgb PaletteRgb(int index) {
  if (index < 16) return kAnsi16[static_cast<size_t>(index)];
  if (index < 232) {
    int i = index - 16;
    return {kCubeLevels[static_cast<size_t>(i / 36)], kCubeLevels[static_cast<size_t>(i / 6 % 6)],
            kCubeLevels[static_cast<size_t>(i % 6)]};
  }
  int v = 8 + 10 * (index - 232);
  return {v, v, v};
}

// Perceptual weights make the nearest match look nearest to the eye.
long Distance(Rgb a, Rgb b) {
  long dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

// Finds the nearest of kCubeLevels by the midpoints between them: 115 lies halfway between 95 and
// 135, so 114 gives 1 and 115 gives 2. 255 gives (255 - 35) / 40 = 5, the last level.
int CubeIndex(int v) {
  if (v < 48) return 0;
  if (v < 115) return 1;
  return (v - 35) / 40;
}

// Takes the nearer of a cube colour and a grey, the cube on a tie. For (128, 128, 128) the cube
// offers 102, which is (135, 135, 135), and the ramp offers 244, an exact match, so 244 is chosen.
int NearestAnsi256(Rgb c) {
  int r = CubeIndex(c.r), g = CubeIndex(c.g), b = CubeIndex(c.b);
  int cube = 16 + 36 * r + 6 * g + b;
  int average = (c.r + c.g + c.b) / 3;
  int gray = 232 + (average > 238 ? 23 : (average - 3) / 10);
  if (average < 3) gray = 232;
  return Distance(c, PaletteRgb(cube)) <= Distance(c, PaletteRgb(gray)) ? cube : gray;
}

int NearestAnsi16(Rgb c) {
  int best = 0;
  for (int i = 1; i < 16; ++i) {
    if (Distance(c, kAnsi16[static_cast<size_t>(i)]) <
        Distance(c, kAnsi16[static_cast<size_t>(best)]))
      best = i;
  }
  return best;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A colour as either a palette index or an RGB value; false when it is neither.
struct Parsed {
  bool ok = false;
  bool is_index = false;
  int index = 0;
  Rgb rgb{0, 0, 0};
};

Parsed ParseColor(std::string_view color) {
  Parsed p;
  if (color.empty()) return p;
  if (color[0] == '#') {
    std::string_view hex = color.substr(1);
    if (hex.size() != 3 && hex.size() != 6) return p;
    int v[6];
    for (size_t i = 0; i < hex.size(); ++i) {
      v[i] = HexDigit(hex[i]);
      if (v[i] < 0) return p;
    }
    if (hex.size() == 3) {
      // Times 17 doubles the digit: f gives 15 * 17 = 255, as ff does.
      p.rgb = {v[0] * 17, v[1] * 17, v[2] * 17};
    } else {
      p.rgb = {v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]};
    }
    p.ok = true;
    return p;
  }
  int n = 0;
  auto [end, ec] = std::from_chars(color.data(), color.data() + color.size(), n);
  // The end check refuses trailing characters, as in 12x, where from_chars alone would accept the
  // 12.
  if (ec != std::errc() || end != color.data() + color.size() || n < 0 || n > 255) return p;
  p.ok = true;
  p.is_index = true;
  p.index = n;
  p.rgb = PaletteRgb(n);
  return p;
}

}  // namespace

// The order decides: no terminal or a non-empty NO_COLOR beats all else, then COLORTERM, then
// TERM. An empty or unknown TERM falls through to the 16 colours.
Profile DetectProfile(const TerminalSettings& env, bool is_terminal) {
  if (!is_terminal || !env.no_color.empty()) return Profile::kAscii;
  if (env.colorterm == "truecolor" || env.colorterm == "24bit") return Profile::kTrueColor;
  if (env.term == "dumb") return Profile::kAscii;
  if (env.term.find("256color") != std::string::npos) return Profile::kAnsi256;
  return Profile::kAnsi16;
}

void SetProfile(Profile p) { current_profile.store(p); }
Profile detail::CurrentProfile() { return current_profile.load(); }

std::string detail::ColorParams(std::string_view color, bool background, Profile profile) {
  Parsed p = ParseColor(color);
  if (!p.ok || profile == Profile::kAscii) return "";
  const int base = background ? 48 : 38;
  switch (profile) {
    case Profile::kTrueColor:
      if (p.is_index) return fmt::format("{};5;{}", base, p.index);
      return fmt::format("{};2;{};{};{}", base, p.rgb.r, p.rgb.g, p.rgb.b);
    case Profile::kAnsi256:
      return fmt::format("{};5;{}", base, p.is_index ? p.index : NearestAnsi256(p.rgb));
    case Profile::kAnsi16: {
      int i = p.is_index && p.index < 16 ? p.index : NearestAnsi16(p.rgb);
      int first = background ? 40 : 30;
      // Colours 8 to 15 have codes of their own, 60 above the first eight: foreground 9 gives 30 +
      // 60 + 9 - 8 = 91, background 9 gives 101.
      return fmt::format("{}", i < 8 ? first + i : first + 60 + i - 8);
    }
    case Profile::kAscii:
      break;
  }
  return "";
}

std::string Style::Render(std::string_view text) const {
  return Render(text, detail::CurrentProfile());
}

std::string Style::Render(std::string_view text, Profile profile) const {
  std::string fg = detail::ColorParams(foreground, false, profile);
  std::string bg = detail::ColorParams(background, true, profile);
  if (fg.empty() && bg.empty()) return std::string(text);
  std::string params = fg.empty() ? bg : bg.empty() ? fg : fg + ";" + bg;
  return fmt::format("\x1b[{}m{}\x1b[0m", params, text);
}

std::string detail::StripAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t esc = ansi::EscapeLength(text);
    if (esc == 0) {
      // Plain text is copied in one piece up to the next ESC byte, or to the end when there is
      // none.
      size_t next = text.find('\x1b');
      if (next == std::string_view::npos) next = text.size();
      out.append(text.substr(0, next));
      text.remove_prefix(next);
      continue;
    }
    text.remove_prefix(esc);
  }
  return out;
}

}  // namespace ravlin::tui
