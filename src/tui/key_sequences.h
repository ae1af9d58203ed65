// The escape sequences terminals send for special keys, kept as data.
#pragma once

#include <cstddef>
#include <string_view>

#include "tui/keys.h"

namespace ravlin::tui::keys {

struct SequenceKey {
  KeyType type = KeyType::kUnknown;
  bool alt = false;
};

// The longest sequence of the table (ESC included) at the start of text: its
// length in bytes, 0 when none matches.
size_t MatchSequence(std::string_view text, SequenceKey& key);

// True when text, all of it, is the start of a longer sequence of the table.
bool IsSequencePrefix(std::string_view text);

}  // namespace ravlin::tui::keys
