/*
 * Feed strips the frame headers (a TTY's stream has none) and gives the payload to Payload, which
 * cuts it at line feeds; Flush makes each piece a LogLine and splits off its timestamp. Unfinished
 * lines wait in one place per stream, so frames of stdout and stderr can alternate in mid-line
 * without mixing. All of this state outlives a Feed call, so Finish has to follow the last one to
 * give out what still waits. A refused header ends the decoder for good. Separately, a service's
 * JSON is walked once for the few values that say how to read its logs.
 */
#include "server/log_frames.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>

#include "base/format.h"
#include "base/utf8.h"
#include "server/member_roles.h"

namespace ravlin::server {

namespace {

// One stream byte, three zero bytes, then the payload's length in four bytes, highest first.
constexpr std::size_t kHeaderBytes = 8;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// The enum's values 0 to 2 are the places of partial_; a further stream needs a longer array
// there.
std::size_t Index(LogStream stream) { return static_cast<std::size_t>(stream); }

// Digits of text[at, at + n) as a number; false when one is not a digit.
bool Digits(std::string_view text, std::size_t at, std::size_t n, int& out) {
  // Tested before any byte is read, so text may be shorter than the caller hopes. On failure out
  // may already be changed.
  if (at + n > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// The Engine's own timestamps start each line, followed by one blank.
void SplitTimestamp(LogLine& line) {
  // A first word that is over 40 bytes or no time leaves the line whole, with time_ns at 0. Just
  // one blank goes with the timestamp, so a message's own indentation stays.
  std::size_t blank = line.text.find(' ');
  if (blank == std::string::npos || blank > 40) return;
  std::int64_t ns = 0;
  if (!ParseLogTime(std::string_view(line.text).substr(0, blank), ns)) return;
  line.time_ns = ns;
  line.text.erase(0, blank + 1);
}

}  // namespace

std::string LogFrameTooLong(std::uint64_t length) {
  return "log stream ended: a frame of " + std::to_string(length) +
         " bytes is longer than the limit of " + base::ByteSize(kMaxLogFrameBytes);
}

std::string LogFrameMalformed() { return "log stream ended: a frame header is malformed"; }

std::string LogAnswerTooLarge() {
  return "log answer cut off after " + base::ByteSize(kMaxLogAnswerBytes);
}

// Date and time sit at fixed positions; the fraction and the zone follow from position 19. out_ns
// is written only on success.
bool ParseLogTime(std::string_view text, std::int64_t& out_ns) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The size test has to come before the first text[...]: the shortest valid form,
  // "1970-01-01T00:00:01Z", has 20 bytes, so text[19] exists below.
  if (!Digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
      !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !Digits(text, 11, 2, hour) || text[13] != ':' ||
      !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second)) {
    return false;
  }
  std::size_t at = 19;
  std::int64_t fraction = 0;
  if (text[at] == '.') {
    std::size_t digits = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      // Digits after the ninth are read but dropped: ".1234567891" gives 123456789.
      if (digits < 9) fraction = fraction * 10 + (text[at] - '0');
    }
    if (digits == 0) return false;
    // Scales a short fraction to nanoseconds: ".5" is 5 after one digit and 500000000 after eight
    // more rounds.
    for (; digits < 9; ++digits) fraction *= 10;
  }
  std::int64_t offset_s = 0;
  std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int oh = 0, om = 0;
    if (!Digits(zone, 1, 2, oh) || !Digits(zone, 4, 2, om)) return false;
    // Subtracted later, as a zone east of UTC is ahead of it: 01:00:01+01:00 is 3601 - 3600, one
    // second after the epoch.
    offset_s = (std::int64_t{oh} * 3600 + std::int64_t{om} * 60) * (zone[0] == '+' ? 1 : -1);
  } else {
    return false;
  }
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60) return false;
  const std::chrono::year_month_day ymd{std::chrono::year(year),
                                        std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  // Refuses days the month does not have, such as 30 February.
  if (!ymd.ok()) return false;
  const std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  const std::int64_t seconds =
      days * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second - offset_s;
  // Nanoseconds in 64 bits reach from 1677 to 2262; a time outside them is none.
  constexpr std::int64_t kReach = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1;
  // kReach is 9223372035, one second short of the full quotient, so adding a fraction of up to
  // 999999999 to the product cannot overflow.
  if (seconds > kReach || seconds < -kReach) return false;
  out_ns = seconds * kNanosPerSecond + fraction;
  return true;
}

std::string SinceText(std::int64_t time_ns) {
  std::array<char, 40> buf{};
  std::int64_t s = time_ns / kNanosPerSecond;
  std::int64_t ns = time_ns % kNanosPerSecond;
  // The zeros in front matter: 1 s and 5 ns must read "1.000000005", since "1.5" would be half a
  // second more.
  std::snprintf(buf.data(), buf.size(), "%lld.%09lld", static_cast<long long>(s),
                static_cast<long long>(ns));
  return buf.data();
}

void LogDecoder::Feed(std::string_view bytes, std::vector<LogLine>& out) {
  while (!bytes.empty() && !ended_) {
    if (tty_) {
      Payload(LogStream::kStdout, bytes, out);
      return;
    }
    // No payload is due, so the next bytes belong to a header.
    if (frame_left_ == 0) {
      // A header may arrive in pieces, so only its missing bytes are taken: with 3 held and 10
      // arriving, 5 complete it and 5 remain for the payload.
      std::size_t n = std::min(kHeaderBytes - header_size_, bytes.size());
      std::copy_n(bytes.data(), n, header_ + header_size_);
      header_size_ += n;
      bytes.remove_prefix(n);
      if (header_size_ < kHeaderBytes) return;
      header_size_ = 0;
      const unsigned stream = header_[0];
      if (stream > 3 || header_[1] != 0 || header_[2] != 0 || header_[3] != 0) {
        return EndWith(LogFrameMalformed(), out);
      }
      // Widened before the shifts so that a top byte of 0x80 or more cannot run into an int's sign
      // bit. Bytes 0, 0, 1, 4 give 260.
      const std::uint64_t length = (std::uint64_t{header_[4]} << 24) |
                                   (std::uint64_t{header_[5]} << 16) |
                                   (std::uint64_t{header_[6]} << 8) | header_[7];
      // Checked before any payload is taken, so a refused frame adds no text.
      if (length > max_frame_) return EndWith(LogFrameTooLong(length), out);
      // Stdin (0) never comes from a service; read it as stdout.
      frame_stream_ = stream == 2   ? LogStream::kStderr
                      : stream == 3 ? LogStream::kSystem
                                    : LogStream::kStdout;
      // A length of 0 leaves frame_left_ at 0: the next round reads another header, and no line is
      // made.
      frame_left_ = static_cast<std::size_t>(length);
      continue;
    }
    // Stops at the frame's end, since what follows in the same piece is the next header.
    std::size_t n = std::min(frame_left_, bytes.size());
    Payload(frame_stream_, bytes.substr(0, n), out);
    frame_left_ -= n;
    bytes.remove_prefix(n);
  }
}

// Only a line feed ends a line; the end of a frame does not, so a line can run over several.
void LogDecoder::Payload(LogStream stream, std::string_view bytes, std::vector<LogLine>& out) {
  Partial& p = partial_[Index(stream)];
  while (!bytes.empty()) {
    std::size_t nl = bytes.find('\n');
    std::string_view piece = bytes.substr(0, nl);
    if (!p.cut) {
      // Cannot wrap around, as text never grows past the limit. A line of exactly the limit is not
      // cut. The timestamp counts too, because it is split off only in Flush.
      std::size_t room = kMaxLogLineBytes - p.text.size();
      if (piece.size() > room) {
        p.text.append(piece.substr(0, room));
        p.cut = true;
      } else {
        p.text.append(piece);
      }
    }
    // No line feed yet: the text stays in partial_ for the stream's next payload.
    if (nl == std::string_view::npos) return;
    Flush(stream, out);
    bytes.remove_prefix(nl + 1);
  }
}

void LogDecoder::Flush(LogStream stream, std::vector<LogLine>& out) {
  Partial& p = partial_[Index(stream)];
  LogLine line;
  line.stream = stream;
  line.text = std::move(p.text);
  line.cut = p.cut;
  // A moved-from string has no certain content, and the cut mark must not pass to the next line.
  p = Partial();
  if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  SplitTimestamp(line);
  out.push_back(std::move(line));
}

void LogDecoder::Finish(std::vector<LogLine>& out) {
  // The order is by stream, not by arrival. A second call adds nothing, because Flush empties each
  // place.
  for (LogStream s : {LogStream::kStdout, LogStream::kStderr, LogStream::kSystem}) {
    const Partial& p = partial_[Index(s)];
    if (!p.text.empty() || p.cut) Flush(s, out);
  }
}

void LogDecoder::EndWith(std::string text, std::vector<LogLine>& out) {
  // Comes first, so that half-read lines stand before the notice that explains the end.
  Finish(out);
  ended_ = true;
  LogLine line;
  line.stream = LogStream::kSystem;
  line.text = std::move(text);
  out.push_back(std::move(line));
}

namespace {

// The three members of a service that say how its logs are kept; the rest is skipped.
enum class Role { kSkip, kTop, kSpec, kName, kTaskTemplate, kLogDriver, kDriver, kContainer, kTty };

// The role inside tells equal keys apart: "Name" is the service's in Spec but the driver's in
// LogDriver.
constexpr WantedMember<Role> kLogMembers[] = {
    {Role::kTop, "Spec", Role::kSpec},
    {Role::kSpec, "Name", Role::kName},
    {Role::kSpec, "TaskTemplate", Role::kTaskTemplate},
    {Role::kTaskTemplate, "LogDriver", Role::kLogDriver},
    {Role::kTaskTemplate, "ContainerSpec", Role::kContainer},
    {Role::kLogDriver, "Name", Role::kDriver},
    {Role::kContainer, "TTY", Role::kTty},
};

// Value must open a role for each object or array, wanted or not, because End closes one; a missed
// one would shift the roles of all that follows.
class LogSettingsDecoder final : public JsonHandler {
 public:
  LogSettings out;
  bool object = false;

  void Value(JsonType type, std::string* text) override {
    // No wanted value sits in an array, so elements are skipped.
    const Role role = roles_.Next(Role::kSkip);
    switch (role) {
      case Role::kTop:
        object = type == JsonType::kObject;
        return roles_.OpenIfObject(role, type);
      case Role::kSpec:
      case Role::kTaskTemplate:
      case Role::kLogDriver:
      case Role::kContainer:
        return roles_.OpenIfObject(role, type);
      case Role::kName:
        // Another type, such as null, leaves the field as it was.
        if (type == JsonType::kString) out.name = std::move(*text);
        return roles_.OpenIfContainer(type);
      case Role::kDriver:
        if (type == JsonType::kString) out.driver = std::move(*text);
        return roles_.OpenIfContainer(type);
      case Role::kTty:
        if (type == JsonType::kBool) out.tty = *text == "true";
        return roles_.OpenIfContainer(type);
      default:
        return roles_.OpenIfContainer(type);
    }
  }
  void Key(std::string& key) override { roles_.SetKey(kLogMembers, key); }
  void End() override { roles_.Close(); }

 private:
  MemberRoles<Role> roles_;
};

}  // namespace

// Absent members are no error: "{}" gives empty names and no TTY. Broken JSON or a document that
// is not an object fails.
base::Result<LogSettings> DecodeLogSettings(std::string_view body) {
  json::StringSource source(body);
  LogSettingsDecoder d;
  if (!WalkJson(source, d, "") || !d.object) {
    return base::Fail(base::ErrorKind::kInvalid, "cannot decode the service");
  }
  return std::move(d.out);
}

// Only `none` keeps nothing at all; other drivers that cannot be read back say so
// themselves, and with the Engine's local cache most can.
bool DriverKeepsLogs(std::string_view driver) { return driver != "none"; }

std::string LogsNotAvailable(std::string_view service, std::string_view driver) {
  return "logs not available: the logging driver of " + std::string(service) + " keeps " +
         std::string(driver);
}

}  // namespace ravlin::server
