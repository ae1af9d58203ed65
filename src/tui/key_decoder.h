// Input bytes from the terminal turned into key messages.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/keys.h"

namespace ravlin::tui {

// Fed the bytes of each read with the time they came. The printable characters
// of one read form one key message; a space or a control character ends such a
// run and is a key of its own. Only an unfinished escape sequence or UTF-8
// character at the end of a read waits: for the next read, or until the ESC
// time-out has passed (Expire), when it is taken as it stands. A flush delivers
// everything. The clock is an argument, so the time-out is tested without waiting.
class KeyDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kEscTimeout{50};
  // Longer unfinished sequences are not waited for (outside input is bounded).
  static constexpr size_t kMaxPending = 64;

  explicit KeyDecoder(std::chrono::milliseconds esc_timeout = kEscTimeout)
      : esc_timeout_(esc_timeout) {}

  std::vector<KeyMsg> Feed(std::string_view bytes, Clock::time_point now);
  // When the bytes that wait are to be taken as they stand; none when none wait.
  std::optional<Clock::time_point> Deadline() const;
  // The keys of the bytes that wait, once their time-out has passed at now.
  std::vector<KeyMsg> Expire(Clock::time_point now);
  std::vector<KeyMsg> Flush();
  bool Pending() const { return !pending_.empty(); }

 private:
  std::vector<KeyMsg> Decode(std::string_view bytes, bool final);

  std::chrono::milliseconds esc_timeout_;
  std::string pending_;
  Clock::time_point deadline_{};
};

namespace detail {
// The keys in bytes taken as one complete read.
std::vector<KeyMsg> DecodeKeys(std::string_view bytes);
}  // namespace detail

}  // namespace ravlin::tui
