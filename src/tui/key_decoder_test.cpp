#include "tui/key_decoder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/format.h"

namespace ravlin::tui {
namespace {

std::vector<std::string> Names(const std::vector<KeyMsg>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.String());
  return out;
}

TEST(KeyDecoderTest, BytesToKeyNames) {
  struct Case {
    std::string_view bytes;
    std::vector<std::string> want;
  } cases[] = {
      {"q", {"q"}},
      {"qq", {"qq"}},  // the printable characters of one read are one key
      {"ab c", {"ab", " ", "c"}},
      {" ", {" "}},
      {"\r", {"enter"}},
      {"\t", {"tab"}},
      {"\x1b[Z", {"shift+tab"}},
      {"\x7f", {"backspace"}},
      {"\x08", {"ctrl+h"}},
      {"\x01", {"ctrl+a"}},
      {"\x03", {"ctrl+c"}},
      {"\x04", {"ctrl+d"}},
      {"\x0a", {"ctrl+j"}},
      {"\x15", {"ctrl+u"}},
      {"\x1a", {"ctrl+z"}},
      {std::string_view("\x00", 1), {"ctrl+@"}},
      {"\x1c", {"ctrl+\\"}},
      {"\x1d", {"ctrl+]"}},
      {"\x1e", {"ctrl+^"}},
      {"\x1f", {"ctrl+_"}},
      {"\x1b[A", {"up"}},
      {"\x1b[B", {"down"}},
      {"\x1b[C", {"right"}},
      {"\x1b[D", {"left"}},
      {"\x1bOA", {"up"}},
      {"\x1bOD", {"left"}},
      {"\x1b[1;2C", {"shift+right"}},
      {"\x1b[1;2D", {"shift+left"}},
      {"\x1b[c", {"shift+right"}},
      {"\x1b[1;5A", {"ctrl+up"}},
      {"\x1bOa", {"ctrl+up"}},
      {"\x1b[1;3C", {"alt+right"}},
      {"\x1b[1;3D", {"alt+left"}},
      {"\x1b\x1b[C", {"alt+right"}},
      {"\x1b[H", {"home"}},
      {"\x1b[1~", {"home"}},
      {"\x1b[7~", {"home"}},
      {"\x1bOH", {"home"}},
      {"\x1b[F", {"end"}},
      {"\x1b[4~", {"end"}},
      {"\x1b[8~", {"end"}},
      {"\x1b[1;2H", {"shift+home"}},
      {"\x1b[1;5F", {"ctrl+end"}},
      {"\x1b[5~", {"pgup"}},
      {"\x1b[6~", {"pgdown"}},
      {"\x1b[6;5~", {"ctrl+pgdown"}},
      {"\x1b[2~", {"insert"}},
      {"\x1b[3~", {"delete"}},
      {"\x1b[3;3~", {"alt+delete"}},
      {"\x1bOP", {"f1"}},
      {"\x1b[11~", {"f1"}},
      {"\x1b[[A", {"f1"}},
      {"\x1b[15~", {"f5"}},
      {"\x1b[24~", {"f12"}},
      {"\x1b", {"esc"}},
      {"\x1b\x1b", {"alt+esc"}},
      {"\x1b"
       "f",
       {"alt+f"}},
      {"\x1b"
       "b",
       {"alt+b"}},
      {"\x1b"
       "d",
       {"alt+d"}},
      {"\x1b\x7f", {"alt+backspace"}},
      {"\x1b"
       "Q",
       {"alt+Q"}},
      {"Q", {"Q"}},
      {"\x1b[1;6A", {""}},  // ctrl+shift+up has no name
      {"\x1b[99x", {""}},   // nor has a sequence no terminal sends
      {"🤷x", {"🤷x"}},
      {"a\xff"
       "b",
       {"a\xef\xbf\xbd"
        "b"}},  // invalid UTF-8 becomes U+FFFD
      {"\x1b[Aq\x1b[B", {"up", "q", "down"}},
      {"/ab\r", {"/ab", "enter"}},
      {"q\x03", {"q", "ctrl+c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Names(DecodeKeys(c.bytes)), c.want) << base::GoQuote(c.bytes);
  }
}

TEST(KeyDecoderTest, TypesOfSpecialKeys) {
  auto keys = DecodeKeys(" \x7f\x08");
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].type, KeyType::kSpace);
  EXPECT_EQ(keys[0].runes, " ");
  EXPECT_EQ(keys[1].type, KeyType::kBackspace);
  EXPECT_EQ(keys[2].type, KeyType::kCtrlH);
}

TEST(KeyDecoderTest, LoneEscWaitsForTheTimeOut) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b").empty());
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(Names(d.Flush()), std::vector<std::string>{"esc"});
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoderTest, SequenceSplitOverReadsIsJoined) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b").empty());
  EXPECT_TRUE(d.Feed("[1;").empty());
  EXPECT_EQ(Names(d.Feed("2C")), std::vector<std::string>{"shift+right"});
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoderTest, EscThenTimeOutThenLetterIsNotAlt) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b").empty());
  EXPECT_EQ(Names(d.Flush()), std::vector<std::string>{"esc"});
  EXPECT_EQ(Names(d.Feed("f")), std::vector<std::string>{"f"});
}

TEST(KeyDecoderTest, UnfinishedSequenceAtTimeOutIsAltAndText) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b[").empty());
  EXPECT_EQ(Names(d.Flush()), std::vector<std::string>{"alt+["});
}

TEST(KeyDecoderTest, CharacterSplitOverReadsIsJoined) {
  KeyDecoder d;
  EXPECT_EQ(Names(d.Feed("a\xf0\x9f")), std::vector<std::string>{"a"});
  EXPECT_EQ(Names(d.Feed("\xa4\xb7")), std::vector<std::string>{"🤷"});
  EXPECT_TRUE(d.Feed("\xe2\x9c").empty());
  // one U+FFFD per byte of the unfinished character, as Go decodes it
  EXPECT_EQ(Names(d.Flush()), std::vector<std::string>{"\xef\xbf\xbd\xef\xbf\xbd"});
}

TEST(KeyMsgTest, StringFollowsTheKeyName) {
  EXPECT_EQ((KeyMsg{KeyType::kRunes, "q", true}).String(), "alt+q");
  EXPECT_EQ((KeyMsg{KeyType::kPgDown, "", false}).String(), "pgdown");
  EXPECT_EQ((KeyMsg{KeyType::kUnknown, "", true}).String(), "");
  EXPECT_EQ(KeyTypeName(KeyType::kCtrlBackslash), "ctrl+\\");
  EXPECT_EQ(KeyTypeName(KeyType::kRunes), "");
}

}  // namespace
}  // namespace ravlin::tui
