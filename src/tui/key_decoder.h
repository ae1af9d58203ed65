// Input bytes from the terminal turned into key messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/tea.h"

namespace ravlin::tui {

// Fed the bytes of each read. The printable characters of one read form one
// key message; space and control characters end such a run. Bytes that may
// continue in the next read (a lone ESC, an unfinished sequence or character)
// wait until the next Feed, or until Flush when the ESC time-out passes.
class KeyDecoder {
 public:
  std::vector<KeyMsg> Feed(std::string_view bytes);
  std::vector<KeyMsg> Flush();
  bool Pending() const { return !pending_.empty(); }

 private:
  std::vector<KeyMsg> Decode(std::string_view bytes, bool final);

  std::string pending_;
};

// The keys in bytes taken as one complete read.
std::vector<KeyMsg> DecodeKeys(std::string_view bytes);

}  // namespace ravlin::tui
