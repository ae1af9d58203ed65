// The key decoder over any bytes, fed in the pieces the first byte chooses: the keys of
// the pieces (with the ESC time-out between them) and a flush hold every byte of text.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tui/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using ravlin::tui::KeyDecoder;
  const std::size_t piece = 1 + data[0] % 16;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  KeyDecoder decoder;
  KeyDecoder::Clock::time_point now{};
  std::size_t keys = 0;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    keys += decoder.Feed(bytes.substr(at, piece), now).size();
    if (auto deadline = decoder.Deadline()) {
      if (*deadline < now) std::abort();
      now = *deadline;
      keys += decoder.Expire(now).size();
    }
  }
  keys += decoder.Flush().size();
  if (decoder.Pending()) std::abort();
  if (keys > bytes.size()) std::abort();  // every key takes at least one byte
  ravlin::tui::detail::DecodeKeys(bytes);
  return 0;
}
