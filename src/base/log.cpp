/*
 * Writes log lines through two separate paths. StdLog stamps a message with local time and sends
 * it straight to standard error, and LogFatal runs the hook before doing the same. The levelled
 * logger drops messages above the current level, formats the rest for a terminal or as key=value
 * pairs, and hands them to the sink if one is set, else to standard error. Level and hook are
 * atomics, while the sink is guarded by a mutex.
 */
#include "base/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/format.h"
#include "base/utf8.h"
#include "base/write.h"

namespace ravlin::base {
namespace {

std::atomic<void (*)()> before_fatal{nullptr};
// Zero point for the elapsed seconds shown in the coloured form.
const auto kProcessStart = std::chrono::system_clock::now();

std::tm LocalTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // The _r variant fills the caller's struct, so threads logging at once do not share a result
  // buffer.
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace

std::string detail::StdLogLine(std::string_view message,
                               std::chrono::system_clock::time_point now) {
  std::tm tm = LocalTime(now);
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  line.append(DisplayLines(message));
  // The timestamp comes first, so line is never empty and back() is valid.
  if (line.back() != '\n') line += '\n';
  return line;
}

void StdLog(std::string_view message) {
  WriteAll(STDERR_FILENO, detail::StdLogLine(message, std::chrono::system_clock::now()));
}

void SetBeforeFatal(void (*hook)()) { before_fatal.store(hook); }

int LogFatal(std::string_view message) {
  // The hook must run before the line is written, so that the message appears on the restored
  // terminal. Nothing exits here; the caller has to return the status.
  if (auto hook = before_fatal.load()) hook();
  StdLog(message);
  return 1;
}

namespace log {
namespace {

std::atomic<Level> current_level{Level::kInfo};
std::mutex sink_mutex;
// Read and replaced only under sink_mutex.
std::function<void(std::string_view)> sink;  // empty: standard error

// logrus' names, colours and the rule for quoting a key=value value.
std::string_view LevelName(Level l) {
  switch (l) {
    case Level::kError:
      return "error";
    case Level::kWarning:
      return "warning";
    case Level::kInfo:
      return "info";
    case Level::kDebug:
      return "debug";
  }
  return "unknown";
}

int LevelColour(Level l) {
  switch (l) {
    case Level::kError:
      return 31;
    case Level::kWarning:
      return 33;
    case Level::kInfo:
      return 36;
    case Level::kDebug:
      return 37;
  }
  return 0;
}

std::string QuoteIfNeeded(std::string_view v) {
  for (char c : v) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    // One character outside the plain set, such as a blank, quotes the whole value; bytes of
    // non-ASCII characters count as such too.
    if (!plain) return QuoteText(v);
  }
  // An empty value is written as "" so that the key does not stand bare.
  return v.empty() ? QuoteText(v) : std::string(v);
}

std::string Rfc3339(std::chrono::system_clock::time_point t) {
  std::tm tm = LocalTime(t);
  long off = tm.tm_gmtoff;
  std::string zone = "Z";
  if (off != 0) {
    char sign = off < 0 ? '-' : '+';
    // The sign is taken before the offset is made positive: -12600 seconds gives "-", 3 hours and
    // 30 minutes, so "-03:30".
    off = off < 0 ? -off : off;
    zone = fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
}

}  // namespace

void detail::SetLevel(Level level) { current_level.store(level); }

bool ToTerminal() {
  // Asked once and kept, so redirecting standard error later does not change the form of the
  // lines.
  static const bool kTerminal = ::isatty(STDERR_FILENO) == 1;
  return kTerminal;
}
// Levels are declared from most to least severe, so a smaller value passes: at kInfo, kWarning is
// written and kDebug is not. A new level must keep that order.
bool Enabled(Level level) { return level <= current_level.load(); }

void SetSink(std::function<void(std::string_view)> s) {
  std::lock_guard lock(sink_mutex);
  sink = std::move(s);
}

void ResetSink() { SetSink(nullptr); }

std::string detail::FormatLine(Level level, std::string_view message, bool terminal,
                               std::chrono::system_clock::time_point now,
                               std::chrono::system_clock::time_point start) {
  // Both forms end the line themselves, so one trailing newline is dropped to avoid a blank line
  // or an escaped \n.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  if (terminal) {
    std::string name(LevelName(level));
    // Plain ASCII arithmetic, valid because LevelName gives lower-case letters only.
    for (auto& c : name) c = static_cast<char>(c - 'a' + 'A');
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
    // The name is cut to four letters so that columns line up: "WARNING" becomes "WARN", and 7
    // seconds show as [0007].
    return fmt::format("\x1b[{}m{}\x1b[0m[{:04}] {}\n", LevelColour(level), name.substr(0, 4), secs,
                       PadRight(DisplayText(message), 44));
  }
  return fmt::format("time={} level={} msg={}\n", QuoteText(Rfc3339(now)), LevelName(level),
                     QuoteIfNeeded(message));
}

void Write(Level level, std::string_view message) {
  if (!Enabled(level)) return;
  // Formatted before the lock is taken, which keeps the locked part down to the output.
  std::string line = detail::FormatLine(level, message, ToTerminal(),
                                        std::chrono::system_clock::now(), kProcessStart);
  // Held while the sink runs, so lines do not interleave. The mutex is not recursive: a sink must
  // not call Write or SetSink itself.
  std::lock_guard lock(sink_mutex);
  if (sink) {
    sink(line);
  } else {
    WriteAll(STDERR_FILENO, line);
  }
}

}  // namespace log
}  // namespace ravlin::base
