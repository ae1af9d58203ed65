/*
 * Checks the env file format and the reading of files against exact maps and exact error messages.
 * The first tests hand text straight to Parse: a table of small inputs, then the failures and the
 * limits on line length and expansion. The EnvReadFiles tests write real files into a temporary
 * folder and read them back through ReadFile or Reader, in one test with Parse itself as the
 * yardstick. Reads that might run away go through a child process that reports the resulting text
 * and its peak memory, so a test can check both the message and the cost.
 */
#include "envfile/envfile.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <new>

#include "support/child_peak.h"
#include "support/temp_dir.h"

namespace ravlin::envfile {
namespace {

using namespace std::string_literals;

struct ParseCase {
  const char* name;
  std::string content;
  // Compared as a whole map, so a key too many fails a case just as a missing one does.
  EnvMap want;
};

// The UTF-8 byte order mark, as some editors begin a file.
const std::string kBom = "\xEF\xBB\xBF";

class EnvParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(EnvParseTable, GivesMap) {
  auto got = Parse(GetParam().content);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, GetParam().want);
}

// The C++ escapes come off before Parse sees the text. BackslashBeforeBackslashDollar thus holds
// B= with two backslashes before $A: the second escapes the dollar and the first stays, so one
// backslash and a literal $A remain. References look back only: in LaterKeyIsEmpty, B is not set
// yet when A is read, so A becomes empty and no error is raised.
const ParseCase kParseCases[] = {
    {"LineFeeds", "A=1\nB=2\n", {{"A", "1"}, {"B", "2"}}},
    {"CarriageReturnLineFeeds", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
    {"FinalCarriageReturnDropped", "A=1\r\nB=2\r", {{"A", "1"}, {"B", "2"}}},
    {"OnlyOneCarriageReturnDropped", "A=1\r\r\n", {{"A", "1\r"}}},
    {"InnerCarriageReturnStays", "A=1\r2\n", {{"A", "1\r2"}}},
    {"NoFinalLineFeed", "A=1", {{"A", "1"}}},
    {"Plain", "KEY=v", {{"KEY", "v"}}},
    {"Export", "export KEY=v", {{"KEY", "v"}}},
    {"ExportTabs", "export\t\tKEY=v", {{"KEY", "v"}}},
    {"BlanksAround", "  KEY  =  v  ", {{"KEY", "v"}}},
    {"ExportWithoutBlankStaysInKey", "exportKEY=v", {{"exportKEY", "v"}}},
    {"ExportAloneBeforeEqualsGivesEmptyKey", "export =v", {{"", "v"}}},
    {"TabAfterEqualsStays", "KEY=\tv", {{"KEY", "\tv"}}},
    {"EmptyKey", "=v", {{"", "v"}}},
    {"QuotesStayInKey", "'K' x=v", {{"'K' x", "v"}}},
    {"Colon", "KEY: value", {{"KEY", "value"}}},
    {"ColonAfterEquals", "URL=a:b", {{"URL", "a:b"}}},
    {"ColonBeforeEquals", "A:B=C", {{"A", "B=C"}}},
    {"MoreEquals", "A=b=c", {{"A", "b=c"}}},
    {"HashAfterValueIsText", "KEY=value # note", {{"KEY", "value # note"}}},
    {"CommentsAndBlankLinesSkipped", "# c\n  # c\n\t# c\n\n   \n\t\nA=1\n", {{"A", "1"}}},
    {"UnicodeBlankLineSkipped", "\u00a0\u3000\v\nA=1", {{"A", "1"}}},
    {"CommentAfterNoBreakSpaceSkipped", "\u00a0# c\nA=1", {{"A", "1"}}},
    {"SingleQuotesLiteral", "A=1\nB='$A \\n \\\\ \"x\"'", {{"A", "1"}, {"B", "$A \\n \\\\ \"x\""}}},
    {"DoubleQuotesNewline", "A=\"one\\ntwo\"", {{"A", "one\ntwo"}}},
    {"DoubleQuotesCarriageReturn", "A=\"one\\rtwo\"", {{"A", "one\rtwo"}}},
    {"DoubleQuotesBackslashT", "A=\"one\\ttwo\"", {{"A", "onettwo"}}},
    {"DoubleQuotesTwoBackslashes", "A=\"a\\\\b\"", {{"A", "a\\b"}}},
    {"DoubleQuotesEscapedQuote", "A=\"say \\\"hi\\\"\"", {{"A", "say \"hi\""}}},
    {"DoubleQuotesBackslashNotNewline", "A=\"a\\\\nb\"", {{"A", "a\\nb"}}},
    {"DoubleQuotesEscapedDollar", "X=1\nA=\"\\$X\"", {{"X", "1"}, {"A", "$X"}}},
    {"DoubleQuotesFinalBackslash", "A=\"a\\\"", {{"A", "a\\"}}},
    {"DoubleQuotesReference", "X=1\nA=\"v$X\"", {{"X", "1"}, {"A", "v1"}}},
    {"UnbalancedQuoteIsText", "X=1\nA='a$X\"", {{"X", "1"}, {"A", "'a1\""}}},
    {"EmptyQuotes", "A=''\nB=\"\"", {{"A", ""}, {"B", ""}}},
    {"LoneQuote", "A='\nB=\"\nC=$", {{"A", "'"}, {"B", "\""}, {"C", "$"}}},
    {"OnlySpacesTrimmedFromValue", "A= \t'x'\t ", {{"A", "\t'x'\t"}}},
    {"UnquotedBackslashesStay", "A=a\\nb\\\\", {{"A", "a\\nb\\\\"}}},
    {"References", "A=1\nB=$A\nC=${B}x", {{"A", "1"}, {"B", "1"}, {"C", "1x"}}},
    {"LaterKeyIsEmpty", "A=$B\nB=2", {{"A", ""}, {"B", "2"}}},
    {"LastAssignmentWins", "A=1\nA=2", {{"A", "2"}}},
    {"DollarDigitIsKey", "A=cost $5", {{"A", "cost "}}},
    {"DollarDigitQuoted", "A='cost $5'", {{"A", "cost $5"}}},
    {"LowerCaseEndsName", "A=1\nB=$home $Ax", {{"A", "1"}, {"B", "$home 1x"}}},
    {"BraceWithoutOpening", "A=1\nB=$A}x", {{"A", "1"}, {"B", "1x"}}},
    {"BraceWithoutClosing", "A=1\nB=${Ax", {{"A", "1"}, {"B", "1x"}}},
    {"DollarBraceAlone", "B=${ $} x$", {{"B", "${ $} x$"}}},
    {"EscapedReferenceUnquoted", "A=1\nB=\\$A \\${A}", {{"A", "1"}, {"B", "$A ${A}"}}},
    {"BackslashBeforeBackslashDollar", "A=1\nB=\\\\$A", {{"A", "1"}, {"B", "\\$A"}}},
    {"ReplacementNotScannedAgain", "A=$$B\nB=$A", {{"A", "$"}, {"B", "$"}}},
    {"ProcessEnvironmentNotConsulted", "A=$HOME", {{"A", ""}}},
    {"CommandSubstitutionStays", "A=1\nB=$(A) \"$(A)\"", {{"A", "1"}, {"B", "$(A) \"$(A)\""}}},
    {"CommandSubstitutionEscaped",
     "A=1\nB=\\$(A)\nC=\"\\$(A)\"",
     {{"A", "1"}, {"B", "$(A)"}, {"C", "$(A)"}}},
    {"InvalidUtf8", "A=\xff\xfe\n\xc3=\"\xff\"", {{"A", "\xff\xfe"}, {"\xc3", "\xff"}}},
    {"ByteOrderMarkSkipped", kBom + "TYPE=x\n", {{"TYPE", "x"}}},
    {"ByteOrderMarkBeforeComment", kBom + "# note\r\nTYPE=x", {{"TYPE", "x"}}},
    {"ByteOrderMarkOnlyAtStart", "A=1\n" + kBom + "B=2", {{"A", "1"}, {kBom + "B", "2"}}},
    {"OneByteOrderMarkSkipped", kBom + kBom + "A=1", {{kBom + "A", "1"}}},
};

// The case names become parts of test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Env, EnvParseTable, testing::ValuesIn(kParseCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(EnvParse, LineWithoutSeparatorFailsWholeFile) {
  // The s suffix keeps the full length of each string; without it the third would end at its zero
  // byte. The valid A=1 in front shows that one bad line costs the whole map and not just itself.
  for (const std::string& content : {"A=1\nword\n"s, "A=1\nexport\n"s, "A=1\n\xff\x00\x01"s,
                                     "\xa0\n"s /* a lone byte of U+00A0 is no blank */}) {
    auto got = Parse(content);
    ASSERT_FALSE(got.has_value()) << content;
    EXPECT_EQ(got.error().message, "Can't separate key from value");
  }
}

TEST(EnvParse, LineLengthLimit) {
  // With the two bytes of "A=" in front, the line is exactly 65535 bytes long, the longest
  // accepted. The line feed is not counted.
  std::string ok(kMaxLineBytes - 2, 'x');
  auto got = Parse("A=" + ok + "\n");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->at("A").size(), kMaxLineBytes - 2);
  EXPECT_TRUE(Parse("A=" + ok).has_value());

  // Each second line is 65536 bytes, one too many: by an extra x with and without a final line
  // feed, and by a carriage return, which counts although it would be dropped from the value.
  for (const std::string& content :
       {"A=1\nB=" + ok + "x\n", "A=1\nB=" + ok + "x", "A=1\nB=" + ok + "\r\n"}) {
    auto bad = Parse(content);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "line 2 is longer than 65535 bytes");
  }
  // The limit is checked before any line is read, so a bad line earlier does not win.
  auto bad = Parse("word\n" + std::string(kMaxLineBytes + 1, '#'));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "line 2 is longer than 65535 bytes");
}

TEST(EnvParse, ExpandedValuesAreBounded) {
  // Two copies make 65534 bytes, so one more character reaches the limit exactly and two more pass
  // it.
  const std::string half(32767, 'x');
  std::string doubling = "A=0123456789abcdef\n";
  for (int i = 0; i < 30; ++i) doubling += "A=$A$A\n";
  std::string copies = "A=" + std::string(60000, 'y') + "\n";
  for (int i = 0; i < 300; ++i) copies += fmt::format("B{}=$A\n", i);
  const std::pair<std::string, std::string> cases[] = {
      {"A=" + half + "\nB=$A$Ax\n", ""},  // 65535 bytes: the limit
      {"A=" + half + "\nB=\"${A}$A\\\\\"\n", ""},
      {"A=" + half + "\nB=$A$Axy\n", "line 2: expanded value is longer than 65535 bytes"},
      {"A=" + half + "\n# note\n\nB=xy$A$A\n", "line 4: expanded value is longer than 65535 bytes"},
      {"A=" + half + "\nB='$A$A$A'\n", ""},  // single quotes take no references
      {doubling, "line 13: expanded value is longer than 65535 bytes"},
      {copies, "line 281: references expand to more than 16 MiB in all"},
  };
  // An empty string in want stands for success. The content is cut to 40 characters in a failure
  // message because some of these inputs are tens of thousands of bytes long.
  for (const auto& [content, want] : cases) {
    auto got = Parse(content);
    EXPECT_EQ(got ? "" : got.error().message, want) << content.substr(0, 40);
  }
  // The loop above shows only that this input is accepted; the size shows that the value was not
  // cut short: 2 * 32767 + 1 = 65535.
  auto at_limit = Parse("A=" + half + "\nB=$A$Ax\n");
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->at("B").size(), kMaxLineBytes);
}

class EnvReadFiles : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_.Sub(name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller opens the path.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  testsupport::TempDir dir_;
};

// One reader for file after file: each map is what parsing that file alone
// gives, after a larger file, after a failure, and with nothing left over.
TEST_F(EnvReadFiles, ReaderKeepsNothingFromFileToFile) {
  std::string many;
  for (int i = 0; i < 300; ++i) many += fmt::format("KEY_{}=value {}\n", i, i);
  // The order matters: the large file comes before a one-line file, so old bytes or keys left
  // behind would show there, and the failing file comes before an empty one, whose map must be
  // empty.
  const std::string files[] = {
      "A=1\nB=${A}2\n", many, "C=3\n", "no separator\n", "", "export D='4'\nA=5\nA=6\n",
  };
  Reader reader;
  for (size_t i = 0; i < std::size(files); ++i) {
    const std::string path = Write("f" + std::to_string(i) + ".env", files[i]);
    auto want = Parse(files[i]);
    auto got = reader.ReadAt(AT_FDCWD, path.c_str(), path);
    ASSERT_EQ(got.has_value(), want.has_value()) << i;
    if (!want) {
      EXPECT_EQ(got.error().message, want.error().message);
      // After a failure only the message is compared; nothing is asked of the map until the next
      // read succeeds.
      continue;
    }
    EXPECT_EQ(reader.Map(), *want) << i;
  }
  // The name opened and the path shown differ on purpose: the message must carry the second.
  auto missing = reader.ReadAt(AT_FDCWD, dir_.Sub("none.env").c_str(), "shown.env");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open shown.env: no such file or directory");
}

TEST_F(EnvReadFiles, MissingFileGivesOpenError) {
  auto missing = dir_.Sub("missing.env");
  auto got = ReadFile(missing);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "open " + missing + ": no such file or directory");
  // Callers can tell a missing file from other failures by this kind, without looking at the
  // words.
  EXPECT_TRUE(got.error().NotFound());
}

TEST_F(EnvReadFiles, DirectoryFailsOnRead) {
  // Opening a folder read-only succeeds on Linux, so the failure is worded as one of reading, not
  // of opening.
  auto got = ReadFile(dir_.Path());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "read " + dir_.Path() + ": is a directory");
}

TEST_F(EnvReadFiles, BinaryFileGivesClearError) {
  std::string binary;
  // The bytes run through all values from 0 to 250 in each 251, so line feeds and separators occur
  // too. The last line feed is at offset 4067, and the 28 bytes after it hold neither '=' nor ':',
  // so the separator error is certain.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) % 251);
  auto got = ReadFile(Write("x.env", binary));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "Can't separate key from value");
}

TEST_F(EnvReadFiles, LargeFileReadWhole) {
  std::string content;
  EnvMap want;
  for (int i = 0; i < 2000; ++i) {
    std::string key = "KEY_" + std::to_string(i);
    // Lengths go from 20 to 69 and the letter changes from key to key, so a piece lost, repeated
    // or put under the wrong key changes the map.
    std::string value(20 + i % 50, static_cast<char>('a' + i % 26));
    content += key + "=" + value + "\n";
    want[key] = value;
  }
  // Guards the premise of the test: the file as a whole must be longer than one line may be, which
  // shows that the line limit is not applied to the file.
  ASSERT_GT(content.size(), 70000u);
  auto got = ReadFile(Write("big.env", content));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, want);
}

// What reading came to, in a child whose memory is capped (where it can be
// measured): a reader that does not stop ends there rather than take the machine's.
testsupport::ChildPeak ReadInChild(const std::string& path) {
  return testsupport::PeakInChild([&] {
    if (testsupport::kPeaksMeasurable) {
      // Soft and hard limit are both 2 GiB of address space. The limit is set inside the child, so
      // the test process keeps its own.
      rlimit limit{std::size_t{2} << 30, std::size_t{2} << 30};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    try {
      auto got = ReadFile(path);
      return got ? fmt::format("{} keys", got->size()) : got.error().message;
    } catch (const std::bad_alloc&) {
      // Turned into text so that running into the cap shows as a wrong answer in the caller's
      // comparison, not as a child that died without a word.
      return std::string("out of memory");
    }
  });
}

// A device or FIFO is refused before a byte is read: /dev/urandom has no end
// and a FIFO may never be written.
TEST_F(EnvReadFiles, OnlyRegularFilesAreRead) {
  std::string fifo = dir_.Sub("fifo.env");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string random = dir_.Sub("random.env");
  ASSERT_EQ(::symlink("/dev/urandom", random.c_str()), 0);
  std::string null = dir_.Sub("null.env");
  ASSERT_EQ(::symlink("/dev/null", null.c_str()), 0);
  // /dev/null would read as an empty file, yet it is refused like the rest: the type of the file
  // decides, not what reading it would give. All but /dev/zero are reached through the temporary
  // folder, two of them by links.
  for (const std::string& path : {fifo, random, null, std::string("/dev/zero")}) {
    auto peak = ReadInChild(path);
    ASSERT_TRUE(peak.ran) << path;
    EXPECT_EQ(peak.said, "read " + path + ": not a regular file");
    if (testsupport::kPeaksMeasurable) {
      // Less than 1 MiB at the peak shows that the refusal came before any sizeable read.
      EXPECT_LT(peak.bytes, 1u << 20) << path;
    }
  }
  // A link to a regular file is read as the file.
  std::string target = Write("target", "A=1\n");
  std::string link = dir_.Sub("link.env");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  auto got = ReadFile(link);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, (EnvMap{{"A", "1"}}));
}

// A gigabyte of short lines once took 21 s and 2 GB: a file past the limit is
// refused by its size, before it is read.
TEST_F(EnvReadFiles, FileSizeLimit) {
  // Repeats line while a whole copy fits, then fills up with line feeds to exactly bytes. The
  // 27-byte comment fits 621,378 times into 16 MiB and leaves 10 bytes of blank lines, which add
  // no keys.
  auto lines = [](std::string line, size_t bytes) {
    std::string out;
    out.reserve(bytes);
    while (out.size() + line.size() <= bytes) out += line;
    return out + std::string(bytes - out.size(), '\n');
  };
  std::string sparse = dir_.Sub("sparse.env");
  std::ofstream(sparse).close();
  // Sets a size one byte past the limit without writing any data, so the refusal can rest on the
  // reported size alone.
  ASSERT_EQ(::truncate(sparse.c_str(), kMaxFileBytes + 1), 0);
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {Write("at-limit.env", lines("# a comment of some length\n", kMaxFileBytes)), "0 keys"},
      {Write("short-lines.env", lines("A=1\n", kMaxFileBytes + 4)),
       "read " + dir_.Sub("short-lines.env") + ": file is larger than 16777216 bytes"},
      {sparse, "read " + sparse + ": file is larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    auto peak = ReadInChild(c.path);
    ASSERT_TRUE(peak.ran) << c.path;
    EXPECT_EQ(peak.said, c.want);
    // The file at the limit is really read and may use the memory for it; the small bound holds
    // for the refused files only.
    if (testsupport::kPeaksMeasurable && c.want != "0 keys") {
      EXPECT_LT(peak.bytes, 1u << 20) << c.path;
    }
  }
}

TEST_F(EnvReadFiles, LongLineFoundAcrossReads) {
  std::string content;
  for (int i = 0; i < 1000; ++i) content += "KEY_" + std::to_string(i) + "=value\n";
  content += "LONG=" + std::string(kMaxLineBytes, 'x') + "\nAFTER=1\n";
  auto got = ReadFile(Write("long.env", content));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "line 1001 is longer than 65535 bytes");
}

// Thirty lines of 7 bytes once doubled a value to 16 GiB at start-up.
TEST_F(EnvReadFiles, ExpansionMemoryIsBounded) {
  // The same two inputs as in ExpandedValuesAreBounded, now read from files with the memory
  // measured: a right message alone would not show that the oversized value was never built.
  std::string doubling = "A=0123456789abcdef\n";
  for (int i = 0; i < 30; ++i) doubling += "A=$A$A\n";
  std::string copies = "A=" + std::string(60000, 'y') + "\n";
  for (int i = 0; i < 300; ++i) copies += fmt::format("B{}=$A\n", i);
  const struct {
    std::string path;
    std::string want;
    // The doubling case never holds more than short values, so 4 MiB is ample. The copies are
    // legitimate up to 16 MiB in all, so that much is allowed on top.
    size_t bound;
  } cases[] = {
      {Write("doubling.env", doubling), "line 13: expanded value is longer than 65535 bytes",
       4u << 20},
      {Write("copies.env", copies), "line 281: references expand to more than 16 MiB in all",
       kMaxExpandedBytes + (4u << 20)},
  };
  for (const auto& c : cases) {
    auto peak = testsupport::PeakInChild([&] {
      auto got = ReadFile(c.path);
      return got ? std::string("read") : got.error().message;
    });
    ASSERT_TRUE(peak.ran);
    EXPECT_EQ(peak.said, c.want);
    if (testsupport::kPeaksMeasurable) {
      EXPECT_LT(peak.bytes, c.bound) << peak.bytes;
    }
  }
}

}  // namespace
}  // namespace ravlin::envfile
