#include "envfile/envfile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/child_peak.h"
#include "support/temp_dir.h"

namespace ravlin::envfile {
namespace {

using namespace std::string_literals;

struct ParseCase {
  const char* name;
  std::string content;
  EnvMap want;
};

class EnvParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(EnvParseTable, GivesMap) {
  auto got = Parse(GetParam().content);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, GetParam().want);
}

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
};

INSTANTIATE_TEST_SUITE_P(Env, EnvParseTable, testing::ValuesIn(kParseCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(EnvParse, LineWithoutSeparatorFailsWholeFile) {
  for (const std::string& content : {"A=1\nword\n"s, "A=1\nexport\n"s, "A=1\n\xff\x00\x01"s,
                                     "\xa0\n"s /* a lone byte of U+00A0 is no blank */}) {
    auto got = Parse(content);
    ASSERT_FALSE(got.has_value()) << content;
    EXPECT_EQ(got.error().message, "Can't separate key from value");
  }
}

TEST(EnvParse, LineLengthLimit) {
  std::string ok(kMaxLineBytes - 2, 'x');
  auto got = Parse("A=" + ok + "\n");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->at("A").size(), kMaxLineBytes - 2);
  EXPECT_TRUE(Parse("A=" + ok).has_value());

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
  for (const auto& [content, want] : cases) {
    auto got = Parse(content);
    EXPECT_EQ(got ? "" : got.error().message, want) << content.substr(0, 40);
  }
  auto at_limit = Parse("A=" + half + "\nB=$A$Ax\n");
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->at("B").size(), kMaxLineBytes);
}

class EnvReadFiles : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_.Sub(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  testsupport::TempDir dir_;
};

TEST_F(EnvReadFiles, LaterFileWinsAndReferencesStayInTheirFile) {
  auto a = Write("a.env", "A=1\nB=2\n");
  auto b = Write("b.env", "B=3\nC=$A\n");
  auto got = Read({a, b});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (EnvMap{{"A", "1"}, {"B", "3"}, {"C", ""}}));
}

TEST_F(EnvReadFiles, FirstFailureEndsRead) {
  auto a = Write("a.env", "A=1\n");
  auto missing = dir_.Sub("missing.env");
  auto got = Read({a, missing, Write("bad.env", "bad")});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "open " + missing + ": no such file or directory");
  EXPECT_TRUE(got.error().NotFound());
}

TEST_F(EnvReadFiles, DirectoryFailsOnRead) {
  auto got = readFile(dir_.Path());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "read " + dir_.Path() + ": is a directory");
}

TEST_F(EnvReadFiles, BinaryFileGivesClearError) {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) % 251);
  auto got = readFile(Write("x.env", binary));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "Can't separate key from value");
}

TEST_F(EnvReadFiles, LargeFileReadWhole) {
  std::string content;
  EnvMap want;
  for (int i = 0; i < 2000; ++i) {
    std::string key = "KEY_" + std::to_string(i);
    std::string value(20 + i % 50, static_cast<char>('a' + i % 26));
    content += key + "=" + value + "\n";
    want[key] = value;
  }
  ASSERT_GT(content.size(), 70000u);
  auto got = readFile(Write("big.env", content));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, want);
}

TEST_F(EnvReadFiles, SpecialFilesEndWithoutHanging) {
  // A FIFO without a writer reads as empty rather than blocking the open.
  std::string fifo = dir_.Sub("fifo.env");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto got = readFile(fifo);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_TRUE(got->empty());

  // An endless source stops at the first line past the limit.
  auto zero = readFile("/dev/zero");
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().message, "line 1 is longer than 65535 bytes");
}

TEST_F(EnvReadFiles, LongLineFoundAcrossReads) {
  std::string content;
  for (int i = 0; i < 1000; ++i) content += "KEY_" + std::to_string(i) + "=value\n";
  content += "LONG=" + std::string(kMaxLineBytes, 'x') + "\nAFTER=1\n";
  auto got = readFile(Write("long.env", content));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "line 1001 is longer than 65535 bytes");
}

// Thirty lines of 7 bytes once doubled a value to 16 GiB at start-up.
TEST_F(EnvReadFiles, ExpansionMemoryIsBounded) {
  std::string doubling = "A=0123456789abcdef\n";
  for (int i = 0; i < 30; ++i) doubling += "A=$A$A\n";
  std::string copies = "A=" + std::string(60000, 'y') + "\n";
  for (int i = 0; i < 300; ++i) copies += fmt::format("B{}=$A\n", i);
  const struct {
    std::string path;
    std::string want;
    size_t bound;
  } cases[] = {
      {Write("doubling.env", doubling), "line 13: expanded value is longer than 65535 bytes",
       4u << 20},
      {Write("copies.env", copies), "line 281: references expand to more than 16 MiB in all",
       kMaxExpandedBytes + (4u << 20)},
  };
  for (const auto& c : cases) {
    auto peak = testsupport::PeakInChild([&] {
      auto got = readFile(c.path);
      return got ? std::string("read") : got.error().message;
    });
    ASSERT_TRUE(peak.ran);
    EXPECT_EQ(peak.said, c.want);
    if (testsupport::kPeaksMeasurable) {
      EXPECT_LT(peak.bytes, c.bound) << peak.bytes;
    }
  }
}

TEST_F(EnvReadFiles, NoNamesMeansDotEnvInWorkingDirectory) {
  Write(".env", "A=here\n");
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);
  auto got = Read({});
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (EnvMap{{"A", "here"}}));
}

}  // namespace
}  // namespace ravlin::envfile
