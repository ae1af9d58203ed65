// Per-character Unicode helpers the widgets share: decoding, lower-casing,
// white space, and making outside text safe to draw.
#pragma once

#include <string>
#include <string_view>

namespace ravlin::widgets {

// Code points of text; every invalid byte becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view text);
std::string EncodeUtf8(std::u32string_view text);
void AppendUtf8(std::string& out, char32_t cp);

// Unicode's simple lower-case mapping, character by character; invalid bytes
// become U+FFFD on both sides of a comparison, so they still compare equal.
std::string LowerCase(std::string_view text);

// Unicode's White_Space property.
bool IsSpace(char32_t cp);

// Text as it may reach the terminal: control characters and invalid bytes become
// U+FFFD, so a value cannot move the cursor or start an escape sequence.
std::string DisplayText(std::string_view text);

}  // namespace ravlin::widgets
