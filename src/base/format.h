// Go-style value formatting used by the messages: "%v" of a list and of a
// duration, "%q" of a text.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::base {

// The backslash escape of a character that has a short one (\n, \t, \", \\, ...;
// \a and \v, which JSON lacks, among them), else empty. Every quoting writer's.
std::string_view ShortEscape(char32_t c);

// "%q": double-quoted with Go's escapes; invalid UTF-8 bytes become \x.. .
std::string QuoteText(std::string_view text);

// "%v" of a list of texts: "[a b c]".
std::string ListText(const std::vector<std::string>& items);

// "%v" of a duration: "200ms", "3s", "1m30s", "2h0m0s", "1.5s".
std::string DurationText(std::chrono::milliseconds d);

// A byte count as the limit messages give it: "64 MiB" for whole mebibytes,
// else "1000 bytes".
std::string ByteSize(std::size_t bytes);

}  // namespace ravlin::base
