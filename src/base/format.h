// Go-style value formatting used by the messages: "%v" of a list and "%q" of a text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ravlin::base {

// "%q": double-quoted with Go's escapes; invalid UTF-8 bytes become \x.. .
std::string GoQuote(std::string_view text);

// "%v" of a list of texts: "[a b c]".
std::string GoList(const std::vector<std::string>& items);

// True when text is valid UTF-8.
bool IsValidUtf8(std::string_view text);

// Replaces each invalid UTF-8 sequence by U+FFFD, as Go's encoders do.
std::string ToValidUtf8(std::string_view text);

}  // namespace ravlin::base
