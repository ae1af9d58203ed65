/*
 * Bodies are built by hand with Frame, decoded, and turned by Show into one string that carries
 * each line's stream, time, text and cut mark, so a single comparison checks them all.
 * DecodeSplitEverywhere repeats this for each split position, which covers the state LogDecoder
 * keeps between calls. Long lines are fed in fixed pieces instead, and the time and settings
 * functions are tested directly.
 */
#include "server/log_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravlin::server {
namespace {

using namespace std::string_literals;

// Writes the length highest byte first: for "x\n" h[7] is 2 and the rest of the length is 0. The
// stream number is not checked, so a test can also build a header the decoder refuses.
std::string Frame(unsigned stream, const std::string& payload) {
  std::string h(8, '\0');
  h[0] = static_cast<char>(stream);
  const auto n = static_cast<std::uint32_t>(payload.size());
  h[4] = static_cast<char>(n >> 24);
  h[5] = static_cast<char>(n >> 16);
  h[6] = static_cast<char>(n >> 8);
  h[7] = static_cast<char>(n);
  return h + payload;
}

// "S@T:TEXT" per line, S the stream (o, e, s), T the time in ns, "+cut" when cut.
std::string Show(const std::vector<LogLine>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l.stream == LogStream::kStdout ? 'o' : l.stream == LogStream::kStderr ? 'e' : 's';
    out += "@" + std::to_string(l.time_ns) + ":" + l.text + (l.cut ? "+cut" : "") + "\n";
  }
  return out;
}

// The same lines whether the body comes whole or split in two at any byte.
std::string DecodeSplitEverywhere(bool tty, const std::string& body) {
  std::string whole;
  // Runs up to and including body.size(), so either piece may be empty. The splits fall inside
  // headers, timestamps and between "\r" and "\n".
  for (std::size_t at = 0; at <= body.size(); ++at) {
    // A new decoder each time, since one keeps its partial lines and its ended state.
    LogDecoder d(tty);
    std::vector<LogLine> out;
    d.Feed(std::string_view(body).substr(0, at), out);
    d.Feed(std::string_view(body).substr(at), out);
    d.Finish(out);
    if (at == 0) {
      // The split at 0 feeds the body whole and sets what the others must match.
      whole = Show(out);
    } else {
      EXPECT_EQ(Show(out), whole) << "split at " << at;
    }
  }
  return whole;
}

// The same instant as kT1Ns below; the two have to change together.
constexpr const char* kT1 = "2027-01-01T20:49:03.137465198Z";
constexpr std::int64_t kT1Ns = 1798836543137465198;

TEST(LogFrames, DecodesFramesSplitAnywhere) {
  struct Case {
    bool tty;
    std::string body;
    std::string want;
  };
  const std::string t1 = kT1;
  const std::string ns = std::to_string(kT1Ns);
  // Rows with zero bytes use s literals, as a plain one would end at the first zero. The TTY row
  // that starts like a frame header shows that no header is looked for there.
  const std::vector<Case> cases = {
      {false, "", ""},
      {false, Frame(1, t1 + " hello\n"), "o@" + ns + ":hello\n"},
      {false, Frame(2, t1 + " bad\n") + Frame(1, t1 + " good\n"),
       "e@" + ns + ":bad\no@" + ns + ":good\n"},
      // A line over two frames, and one without its line feed at the end.
      {false, Frame(1, t1 + " par") + Frame(1, "t\n") + Frame(1, "tail"),
       "o@" + ns + ":part\no@0:tail\n"},
      // The Engine's own errors come as stream 3; stdin (0) reads as stdout.
      {false, Frame(3, "error from daemon\n") + Frame(0, "in\n"),
       "s@0:error from daemon\no@0:in\n"},
      {false, Frame(1, "no timestamp here\n"), "o@0:no timestamp here\n"},
      {false, Frame(1, t1 + " crlf\r\n"), "o@" + ns + ":crlf\n"},
      {false, Frame(1, ""), ""},
      // A TTY's raw stream: no frames, carriage returns at the ends dropped.
      {true, t1 + " tty 1\r\n" + t1 + " tty 2\r\n", "o@" + ns + ":tty 1\no@" + ns + ":tty 2\n"},
      {true, "\x01\0\0\0raw"s, "o@0:\x01\0\0\0raw\n"s},
      // Bytes are kept as written: sanitising is the view's.
      {false, Frame(1, "\x1b[31mred\xff\n"), "o@0:\x1b[31mred\xff\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeSplitEverywhere(c.tty, c.body), c.want) << c.body;
  }
}

// The lines before a bad header are kept, even one without its line feed, then comes one system
// line, and nothing after it: "after" never shows up.
TEST(LogFrames, ForgedHeadersEndTheStream) {
  struct Case {
    std::string body;
    std::string want;
  };
  std::string huge = Frame(1, "x\n");
  // The length was 2, so it becomes 0x7f000002, or 2130706434 bytes.
  huge[4] = '\x7f';  // 2 GiB
  std::string padded = Frame(1, "x\n");
  // One of the three bytes that have to be zero.
  padded[2] = '\x01';
  const std::vector<Case> cases = {
      {Frame(1, "before\n") + huge + Frame(1, "after\n"),
       "o@0:before\ns@0:" + LogFrameTooLong(0x7f000002) + "\n"},
      {Frame(9, "x\n"), "s@0:" + LogFrameMalformed() + "\n"},
      {Frame(1, "half") + padded, "o@0:half\ns@0:" + LogFrameMalformed() + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeSplitEverywhere(false, c.body), c.want);
  EXPECT_EQ(LogFrameTooLong(0x7f000002),
            "log stream ended: a frame of 2130706434 bytes is longer than the limit of 1 MiB");
}

TEST(LogFrames, LongLinesAreCut) {
  // Ten bytes over the limit, while exact sits right on it: the first must be cut and the second
  // not.
  const std::string longer(kMaxLogLineBytes + 10, 'a');
  const std::string exact(kMaxLogLineBytes, 'b');
  for (bool tty : {false, true}) {
    std::string body = longer + "\n" + exact + "\nnext\n";
    // The first line is split into 40000 and 25546 bytes. Each frame is far below the frame limit,
    // so only the line limit acts.
    if (!tty) {
      // Lines over several frames, as the Engine writes a long one.
      body = Frame(1, longer.substr(0, 40000)) + Frame(1, longer.substr(40000) + "\n") +
             Frame(1, exact + "\n") + Frame(1, "next\n");
    }
    LogDecoder d(tty);
    std::vector<LogLine> out;
    // An odd step makes the pieces end at shifting places in the frames and lines.
    for (std::size_t at = 0; at < body.size(); at += 4093) {
      d.Feed(std::string_view(body).substr(at, 4093), out);
    }
    d.Finish(out);
    // Must stop the test on failure, because out is indexed next.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].text, longer.substr(0, kMaxLogLineBytes));
    EXPECT_TRUE(out[0].cut);
    EXPECT_EQ(out[1].text, exact);
    EXPECT_FALSE(out[1].cut);
    EXPECT_EQ(out[2].text, "next");
  }
}

TEST(LogFrames, ParsesTimes) {
  struct Case {
    std::string text;
    bool ok;
    std::int64_t ns;
  };
  // The two last accepted times are 9223372035 seconds after and before the epoch, the exact bound
  // in ParseLogTime; a second further out would be refused.
  const std::vector<Case> cases = {
      {kT1, true, kT1Ns},
      {"1970-01-01T00:00:01Z", true, 1'000'000'000},
      {"1970-01-01T00:00:01.5Z", true, 1'500'000'000},
      {"1970-01-01T01:00:01+01:00", true, 1'000'000'000},
      {"1970-01-01T00:00:01.1234567891Z", true, 1'123'456'789},
      {"1970-01-01T00:00:01", false, 0},
      {"1970-13-01T00:00:01Z", false, 0},
      {"1970-02-30T00:00:01Z", false, 0},
      {"1970-01-01T00:00:01.Z", false, 0},
      {"hello world", false, 0},
      // The reach of 64-bit nanoseconds: Go's zero time and year 9999 are none.
      {"2262-04-11T23:47:15Z", true, 9'223'372'035'000'000'000},
      {"1677-09-21T00:12:45Z", true, -9'223'372'035'000'000'000},
      {"2263-01-01T00:00:00Z", false, 0},
      {"9999-12-31T23:59:59.999999999Z", false, 0},
      {"0001-01-01T00:00:00Z", false, 0},
  };
  for (const auto& c : cases) {
    std::int64_t ns = 0;
    EXPECT_EQ(ParseLogTime(c.text, ns), c.ok) << c.text;
    // A refused text sets no time, so the row's ns counts only when ok is true.
    if (c.ok) {
      EXPECT_EQ(ns, c.ns) << c.text;
    }
  }
  EXPECT_EQ(SinceText(kT1Ns), "1798836543.137465198");
}

TEST(LogFrames, ReadsTheLogSettingsOfASpec) {
  auto s = DecodeLogSettings(
      R"({"Spec":{"Name":"logs_quiet","TaskTemplate":{"LogDriver":{"Name":"none"},)"
      R"("ContainerSpec":{"TTY":true}}}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "logs_quiet");
  EXPECT_EQ(s->driver, "none");
  EXPECT_TRUE(s->tty);
  // Keys in lower case are found too, and an empty TaskTemplate leaves the driver empty and the
  // TTY off.
  auto plain = DecodeLogSettings(R"({"spec":{"name":"x","TaskTemplate":{}}})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->name, "x");
  EXPECT_EQ(plain->driver, "");
  EXPECT_FALSE(plain->tty);
  // Fails on both counts: the JSON is unfinished, and it is an array.
  EXPECT_FALSE(DecodeLogSettings("[1"));
  EXPECT_FALSE(DriverKeepsLogs("none"));
  // An empty driver stands for the daemon's default, which counts as keeping logs.
  EXPECT_TRUE(DriverKeepsLogs(""));
  EXPECT_EQ(LogsNotAvailable("quiet", "none"),
            "logs not available: the logging driver of quiet keeps none");
}

}  // namespace
}  // namespace ravlin::server
