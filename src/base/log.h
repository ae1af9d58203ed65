// The two loggers: the standard logger ("YYYY/MM/DD HH:MM:SS message") with the
// fatal line, and the process-wide levelled logger (default level info).
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace ravlin::base {

// One standard-logger line on standard error; a newline is added unless present.
// The message reaches it as DisplayLines makes it: no control character of its
// (a file name, say) is sent to the terminal.
void StdLog(std::string_view message);

// The fatal end: the before-fatal hook (terminal restore), one standard-logger
// line; gives the exit status, 1, for main to return.
[[nodiscard]] int LogFatal(std::string_view message);
void SetBeforeFatal(void (*hook)());

namespace detail {
// The standard logger's line for message at now.
std::string StdLogLine(std::string_view message, std::chrono::system_clock::time_point now);
}  // namespace detail

namespace log {

enum class Level { kError, kWarning, kInfo, kDebug };

bool Enabled(Level level);

// True when standard error is a terminal: lines then take the coloured form.
bool ToTerminal();

// Where lines go; standard error by default. Tests capture them here.
void SetSink(std::function<void(std::string_view line)> sink);
void ResetSink();

void Write(Level level, std::string_view message);
inline void Error(std::string_view m) { Write(Level::kError, m); }
inline void Warn(std::string_view m) { Write(Level::kWarning, m); }
inline void Info(std::string_view m) { Write(Level::kInfo, m); }
inline void Debug(std::string_view m) { Write(Level::kDebug, m); }

// A format and its arguments: formatted only when debug is enabled, so the
// calls cost nothing by default.
template <class Arg, class... Args>
void Debug(fmt::format_string<Arg, Args...> format, Arg&& arg, Args&&... args) {
  if (Enabled(Level::kDebug))
    Write(Level::kDebug, fmt::format(format, std::forward<Arg>(arg), std::forward<Args>(args)...));
}

namespace detail {
// The lowest level written; the program keeps the default, info.
void SetLevel(Level level);
// One line as the logger writes it; `terminal` selects the coloured form. In
// neither form does a control character of the message reach the output: the
// coloured form shows U+FFFD in its place, the key=value form escapes it.
std::string FormatLine(Level level, std::string_view message, bool terminal,
                       std::chrono::system_clock::time_point now,
                       std::chrono::system_clock::time_point start);
}  // namespace detail

}  // namespace log
}  // namespace ravlin::base
