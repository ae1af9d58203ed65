/*
 * Checks the exact text of log lines. Messages go with a given time straight into the two
 * formatters, StdLogLine for a dated line and FormatLine for a levelled one. FormatLine is tried
 * in both its forms, chosen by the bool argument: coloured and padded, or key=value. The last test
 * goes through the logging calls themselves, with a sink that has to be put back afterwards.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <vector>

namespace ravlin::base {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(StdLogLine, DatedLineWithOneNewline) {
  auto now = system_clock::now();
  std::string line = detail::StdLogLine("getApps: boom", now);
  // 20 for the date, the time and the blank after each, 13 for the message, 1 for the line feed.
  // An ASSERT, as the indexing below relies on the length.
  ASSERT_EQ(line.size(), 20 + 13 + 1);
  EXPECT_EQ(line[4], '/');
  EXPECT_EQ(line[10], ' ');
  EXPECT_EQ(line.substr(19), " getApps: boom\n");
  // A message that already ends in a line feed gets no second one.
  EXPECT_EQ(detail::StdLogLine("x\n", now).substr(19), " x\n");
}

// The fatal line carries outside text (file names): its control characters are replaced
// as on the dashboard's screen, the line breaks kept.
TEST(StdLogLine, ControlCharactersAreReplaced) {
  struct Case {
    std::string_view message;
    std::string_view shown;
  } cases[] = {
      {"getApps: env file for \x1b]0;TITLE\a\x1b[2Jx has issues",
       "getApps: env file for \uFFFD]0;TITLE\uFFFD\uFFFD[2Jx has issues"},
      {"osc 52 \x1b]52;c;aGk=\x07", "osc 52 \uFFFD]52;c;aGk=\uFFFD"},
      {"csi \xc2\x9b"
       "2J and \x7f",
       "csi \uFFFD2J and \uFFFD"},
      {"back\rover", "back\uFFFDover"},  // a carriage return would overwrite the date
      {"bidi \u202Eexe.png", "bidi \uFFFDexe.png"},
      {"bad \xff byte", "bad \uFFFD byte"},
      {"two\nlines\r\nkept\n", "two\nlines\r\nkept\n"},
      {"plain ✅ 🤷", "plain ✅ 🤷\n"},
  };
  auto now = system_clock::now();
  for (const auto& c : cases) {
    std::string shown(c.shown);
    if (!shown.ends_with('\n')) shown += '\n';
    EXPECT_EQ(detail::StdLogLine(c.message, now).substr(20), shown) << c.message;
  }
}

TEST(LevelledLog, TerminalForm) {
  auto start = system_clock::now();
  std::string line =
      log::detail::FormatLine(log::Level::kWarning, "broken", true, start + seconds(3), start);
  // The message is padded to 44 columns: 6 for "broken" and 38 blanks. The number in brackets is
  // the seconds since start, here 3.
  EXPECT_EQ(line, "\x1b[33mWARN\x1b[0m[0003] broken" + std::string(38, ' ') + "\n");
  // 50 characters are past the 44 of the padding, so nothing is added and nothing cut.
  line = log::detail::FormatLine(log::Level::kError, std::string(50, 'x'), true, start, start);
  EXPECT_EQ(line, "\x1b[31mERRO\x1b[0m[0000] " + std::string(50, 'x') + "\n");
}

TEST(LevelledLog, KeyValueForm) {
  auto now = system_clock::now();
  std::string line = log::detail::FormatLine(log::Level::kWarning, "a \"b\"", false, now, now);
  EXPECT_TRUE(line.starts_with("time=\"")) << line;
  EXPECT_TRUE(line.ends_with(" level=warning msg=\"a \\\"b\\\"\"\n")) << line;
  line = log::detail::FormatLine(log::Level::kError, "plain", false, now, now);
  EXPECT_TRUE(line.ends_with(" level=error msg=plain\n")) << line;
}

// Outside text in a message (a reason phrase, a curl error, ssh's standard error) never
// reaches the output as control characters: U+FFFD on a terminal, escapes elsewhere.
TEST(LevelledLog, ControlCharactersAreNeverSent) {
  // The literal is split before "end" since a hex escape takes in every hex digit that follows,
  // and e is one. The bytes c2 9b are U+009B in UTF-8, while the second 9b stands alone and is
  // invalid.
  const std::string message =
      "503 Service Unavailable\x1b[2J\x1b]0;title\a\xc2\x9b\x9b"
      "end";
  auto now = system_clock::now();
  std::string line = log::detail::FormatLine(log::Level::kError, message, true, now, now);
  // The shown message is 42 characters, each U+FFFD counting as one, so 2 blanks reach the 44.
  EXPECT_EQ(line,
            "\x1b[31mERRO\x1b[0m[0000] 503 Service Unavailable\uFFFD[2J\uFFFD]0;title\uFFFD\uFFFD"
            "\uFFFDend" +
                std::string(44 - 42, ' ') + "\n");
  // The valid U+009B is escaped as a code point and the stray byte as a byte, so the two can still
  // be told apart.
  line = log::detail::FormatLine(log::Level::kError, message, false, now, now);
  EXPECT_TRUE(line.ends_with(
      " level=error msg=\"503 Service Unavailable\\x1b[2J\\x1b]0;title\\a\\u009b\\x9bend\"\n"))
      << line;
  for (char c : line.substr(0, line.size() - 1)) {
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << line;
  }
}

// Nor a bidirectional control, which would show the rest of the line reversed.
TEST(LevelledLog, BidirectionalControlsAreNeverSent) {
  auto now = system_clock::now();
  std::string line =
      log::detail::FormatLine(log::Level::kWarning, "link \u202Egnp.exe\u2066", true, now, now);
  EXPECT_EQ(line, "\x1b[33mWARN\x1b[0m[0000] link \uFFFDgnp.exe\uFFFD" + std::string(44 - 14, ' ') +
                      "\n");
  line = log::detail::FormatLine(log::Level::kWarning, "link \u202Egnp.exe\u2066", false, now, now);
  EXPECT_TRUE(line.ends_with(" level=warning msg=\"link \\u202egnp.exe\\u2066\"\n")) << line;
}

TEST(LevelledLog, DebugHiddenAtDefaultLevel) {
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
  log::Debug("hidden {}", 1);
  log::Warn("shown");
  // Put back before the assertions: a failing ASSERT_EQ leaves the test at once, and the sink
  // refers to the local vector.
  log::ResetSink();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("shown"), std::string::npos);
}

}  // namespace
}  // namespace ravlin::base
