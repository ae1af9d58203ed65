// What the Engine sends of a service's logs: the multiplexed frames (or a TTY's raw
// stream) split into lines, each with its stream and timestamp. Read incrementally,
// within bounds: a forged frame length ends the stream, a long line is cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ravlin::server {

// The longest line kept; the rest of it up to its line feed is dropped.
inline constexpr std::size_t kMaxLogLineBytes = 64u << 10;
// The longest frame accepted: the Engine writes one frame per line, so a longer
// one is a forged or broken header, not a line.
inline constexpr std::size_t kMaxLogFrameBytes = 1u << 20;
// The most one answer to a logs request may hold before it is cut off.
inline constexpr std::size_t kMaxLogAnswerBytes = 16u << 20;

enum class LogStream { kStdout, kStderr, kSystem };

struct LogLine {
  LogStream stream = LogStream::kStdout;
  std::int64_t time_ns = 0;  // UNIX time in nanoseconds; 0 when the line had none
  std::string text;          // the bytes as written, without the timestamp; not yet safe to draw
  bool cut = false;          // longer than kMaxLogLineBytes: only its start is kept
};

// The texts of the lines the reading itself adds.
std::string LogFrameTooLong(std::uint64_t length);
std::string LogFrameMalformed();
std::string LogAnswerTooLarge();

// RFC 3339 with up to nine digits of fraction ("2027-01-01T20:45:16.123456789Z" or
// with an offset) as UNIX nanoseconds; false when text is not one, or is a time
// that 64-bit nanoseconds cannot hold (before 1677 or after 2262).
bool ParseLogTime(std::string_view text, std::int64_t& out_ns);
// The form of a `since` the Engine takes: "SECONDS.NANOSECONDS".
std::string SinceText(std::int64_t time_ns);

class LogDecoder {
 public:
  // tty: the service has a terminal, so its stream is raw, not framed.
  explicit LogDecoder(bool tty, std::size_t max_frame = kMaxLogFrameBytes)
      : tty_(tty), max_frame_(max_frame) {}

  // Any piece of the body, split anywhere; every line completed goes to out.
  void Feed(std::string_view bytes, std::vector<LogLine>& out);
  // The body has ended: a line without its line feed is given too.
  void Finish(std::vector<LogLine>& out);
  // A header was refused: everything after it is ignored.
  bool Ended() const { return ended_; }

 private:
  struct Partial {
    std::string text;
    bool cut = false;
  };
  void Payload(LogStream stream, std::string_view bytes, std::vector<LogLine>& out);
  void Flush(LogStream stream, std::vector<LogLine>& out);
  void EndWith(std::string text, std::vector<LogLine>& out);

  bool tty_;
  std::size_t max_frame_;
  bool ended_ = false;
  unsigned char header_[8] = {};
  std::size_t header_size_ = 0;
  std::size_t frame_left_ = 0;
  LogStream frame_stream_ = LogStream::kStdout;
  Partial partial_[3];
};

// What a service's spec says of its logs: Spec.Name, its logging driver
// (Spec.TaskTemplate.LogDriver.Name, empty for the daemon's default) and whether
// it has a TTY (Spec.TaskTemplate.ContainerSpec.TTY).
struct LogSettings {
  std::string name;
  std::string driver;
  bool tty = false;
};
base::Result<LogSettings> DecodeLogSettings(std::string_view body);
// The drivers the Engine reads logs back from.
bool DriverKeepsLogs(std::string_view driver);
std::string LogsNotAvailable(std::string_view service, std::string_view driver);

}  // namespace ravlin::server
