// The one place for walking UTF-8, ASCII blanks and lower-casing, and for
// making outside text safe to draw.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ravlin::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One character of UTF-8 text. An invalid or cut-off sequence is one byte that
// reads as U+FFFD with `valid` false.
struct Utf8Char {
  char32_t code_point;
  std::size_t size;
  bool valid;
};
Utf8Char DecodeUtf8Char(std::string_view text, std::size_t at = 0);

void AppendUtf8(std::string& out, char32_t code_point);
// Code points of text; every invalid byte becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view text);
std::string EncodeUtf8(std::u32string_view text);
bool IsValidUtf8(std::string_view text);
// Each invalid byte replaced by U+FFFD, as Go's encoders do.
std::string ToValidUtf8(std::string_view text);
// The first place at or after `at` where text can be cut without cutting a
// character: the two parts decode, and repair, as the whole does.
std::size_t CharacterBoundary(std::string_view text, std::size_t at);

// "\s" of the patterns the env format is written in: space, tab, line feed,
// form feed, carriage return.
constexpr bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string AsciiLowerCase(std::string_view text);
bool EqualFoldAscii(std::string_view a, std::string_view b);

// Unicode's White_Space property.
bool IsWhiteSpace(char32_t code_point);
// White_Space characters removed from both ends; invalid UTF-8 is never white space.
std::string_view TrimWhiteSpace(std::string_view text);
// Unicode's simple lower-case mapping, character by character; invalid bytes
// become U+FFFD on both sides of a comparison, so they still compare equal.
std::string LowerCase(std::string_view text);

// Code points in text; an invalid byte counts as one.
int CodePointCount(std::string_view text);

// text followed by blanks up to `width` as `measure` counts it: code points by
// default (as Go's "%-44s" pads), cells on screen (tui::StringWidth). Never cut.
std::string PadRight(std::string_view text, int width,
                     int (*measure)(std::string_view) = CodePointCount);

// Text as it may reach the terminal: control characters and invalid bytes
// become U+FFFD, so a value cannot move the cursor, start an escape sequence or
// make the terminal draw what follows it reversed.
std::string DisplayText(std::string_view text);
// Text of several lines as it may reach the terminal: each line through
// DisplayText, the line breaks ("\n", or "\r\n") between them kept.
std::string DisplayLines(std::string_view text);
// The characters DisplayText replaces: C0, DEL and C1, and the bidirectional
// controls (the marks U+061C, U+200E and U+200F, the embeddings and overrides
// U+202A to U+202E, the isolates U+2066 to U+2069).
bool IsControl(char32_t code_point);

}  // namespace ravlin::base
