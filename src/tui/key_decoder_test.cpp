/*
 * Checks how the key decoder turns terminal bytes into key messages, and how messages get their
 * names. Table tests go through detail::DecodeKeys, which takes its bytes as one complete read,
 * while the others drive a KeyDecoder through Feed, Flush, Expire and Deadline to see what waits
 * between reads. Time is passed in as plain values counted from kT0, so no test sleeps or reads a
 * clock. Keys are mostly compared by name; where type, text and alt matter one by one, whole
 * KeyMsg values are compared instead.
 */
#include "tui/key_decoder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/format.h"

namespace ravlin::tui {
namespace {

using namespace std::chrono_literals;
const KeyDecoder::Clock::time_point kT0{};

// Flattens keys for comparison. A name hides the type: a kSpace key and a kText key holding " "
// both read " ", so tests about types must look at the KeyMsg itself.
std::vector<std::string> Names(const std::vector<KeyMsg>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.Name());
  return out;
}

TEST(KeyDecoderTest, BytesToKeyNames) {
  struct Case {
    // A view made from a literal ends at the first NUL, which is why the NUL case gives its
    // length. Literals such as "\x1b" "f" are split because a hex escape swallows each hex digit
    // after it: "\x1bf" would be a single escape.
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
    // No flush is needed here: with a complete read, even a lone ESC comes out at once as "esc".
    EXPECT_EQ(Names(detail::DecodeKeys(c.bytes)), c.want) << base::QuoteText(c.bytes);
  }
}

TEST(KeyDecoderTest, TypesOfSpecialKeys) {
  auto keys = detail::DecodeKeys(" \x7f\x08");
  // An assertion rather than an expectation, as the lines below index keys up to 2.
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].type, KeyType::kSpace);
  EXPECT_EQ(keys[0].text, " ");
  EXPECT_EQ(keys[1].type, KeyType::kBackspace);
  EXPECT_EQ(keys[2].type, KeyType::kCtrlH);
}

TEST(KeyDecoderTest, LoneEscWaitsForTheTimeOut) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b", kT0).empty());
  EXPECT_TRUE(d.Pending());
  // Flush ends the wait without any time passing, so no deadline is involved.
  EXPECT_EQ(Names(d.Flush()), std::vector<std::string>{"esc"});
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoderTest, SequenceSplitOverReadsIsJoined) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b", kT0).empty());
  // ESC [ 1 ; is still only the start of a sequence, so the second read yields nothing either; the
  // third completes ESC [ 1 ; 2 C.
  EXPECT_TRUE(d.Feed("[1;", kT0).empty());
  EXPECT_EQ(Names(d.Feed("2C", kT0)), std::vector<std::string>{"shift+right"});
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoderTest, EscThenTimeOutThenLetterIsNotAlt) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b", kT0).empty());
  EXPECT_EQ(Names(d.Flush()), std::vector<std::string>{"esc"});
  // The flush has already used up the ESC. Had it still been waiting, the f would have joined it
  // as "alt+f".
  EXPECT_EQ(Names(d.Feed("f", kT0)), std::vector<std::string>{"f"});
}

TEST(KeyDecoderTest, UnfinishedSequenceAtTimeOutIsAltAndText) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b[", kT0).empty());
  // ESC followed by a character is read as Alt with that character, so the bracket turns into text
  // once no more of the sequence comes.
  EXPECT_EQ(Names(d.Flush()), std::vector<std::string>{"alt+["});
}

TEST(KeyDecoderTest, CharacterSplitOverReadsIsJoined) {
  KeyDecoder d;
  // The finished "a" is delivered with its read; only the first two of the emoji's four bytes
  // wait, and the next read supplies the other two.
  EXPECT_EQ(Names(d.Feed("a\xf0\x9f", kT0)), std::vector<std::string>{"a"});
  EXPECT_EQ(Names(d.Feed("\xa4\xb7", kT0)), std::vector<std::string>{"🤷"});
  EXPECT_TRUE(d.Feed("\xe2\x9c", kT0).empty());
  // one U+FFFD per byte of the unfinished character, as Go decodes it
  EXPECT_EQ(Names(d.Flush()), std::vector<std::string>{"\xef\xbf\xbd\xef\xbf\xbd"});
}

// Whole reads as a user types them: every key arrives with its read, nothing waits.
TEST(KeyDecoderTest, KeysOfOneReadArriveWithIt) {
  const KeyMsg space{KeyType::kSpace, " ", false};
  auto typed = [](std::string text) { return KeyMsg{KeyType::kText, std::move(text), false}; };
  // Alt belongs to the run right after the ESC and ends with it: in the last case "fo" has alt
  // set, while the space and the "o" after it do not.
  struct Case {
    std::string_view bytes;
    std::vector<KeyMsg> want;
  } cases[] = {
      {" a b", {space, typed("a"), space, typed("b")}},
      {"ls -la\n", {typed("ls"), space, typed("-la"), {KeyType::kCtrlJ, "", false}}},
      {"web app", {typed("web"), space, typed("app")}},
      {"\x03x\x1b[Ay",
       {{KeyType::kCtrlC, "", false}, typed("x"), {KeyType::kUp, "", false}, typed("y")}},
      {"\x1b"
       "fo o",
       {{KeyType::kText, "fo", true}, space, typed("o")}},
  };
  for (const auto& c : cases) {
    // A fresh decoder for each case, so that bytes left waiting by one input cannot join the next.
    KeyDecoder d;
    EXPECT_EQ(d.Feed(c.bytes, kT0), c.want) << base::QuoteText(c.bytes);
    EXPECT_FALSE(d.Pending()) << base::QuoteText(c.bytes);
  }
}

// Only an unfinished sequence or character at the end of a read waits, and a
// flush delivers all of it.
TEST(KeyDecoderTest, FlushLeavesNothingPending) {
  struct Case {
    std::string_view bytes;
    // fed is what comes with the read, flushed what had to wait. In ESC ESC [ the two ESC bytes
    // pair up as "alt+esc" and the bracket is left as plain text, whereas ESC [ 1 ; becomes one
    // alt key with the text "[1;".
    std::vector<std::string> fed, flushed;
  } cases[] = {
      {" a b", {" ", "a", " ", "b"}, {}},
      {"\x1b", {}, {"esc"}},
      {"x\x1b", {"x"}, {"esc"}},
      {"\x1b[", {}, {"alt+["}},
      {"\x1b[1;", {}, {"alt+[1;"}},
      {"\x1b[99", {}, {"alt+[99"}},
      {"\x1bO", {}, {"alt+O"}},
      {"\x1b\x1b[", {}, {"alt+esc", "["}},
      {"a\xe2\x9c", {"a"}, {"\xef\xbf\xbd\xef\xbf\xbd"}},
      {"\x1b\xf0\x9f\xa4", {}, {"alt+\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    EXPECT_EQ(Names(d.Feed(c.bytes, kT0)), c.fed) << base::QuoteText(c.bytes);
    EXPECT_EQ(Names(d.Flush()), c.flushed) << base::QuoteText(c.bytes);
    EXPECT_FALSE(d.Pending()) << base::QuoteText(c.bytes);
  }
}

// Key messages do not depend on how reads split the bytes: each input, cut in two reads at
// every position, gives the keys of the same bytes in one read.
TEST(KeyDecoderTest, KeysDoNotDependOnWhereReadsSplit) {
  // No input here holds two typed characters in a row. Such a run is one message per read, so "ab"
  // cut in the middle would rightly give "a" and "b" and break the comparison.
  struct Case {
    std::string_view bytes;
    std::vector<std::string> want;
  } cases[] = {
      {"\x1b\x1bOP", {"alt+f1"}},
      {"\x1b\x1b[A", {"alt+up"}},
      {"\x1b\x1b[D", {"alt+left"}},
      {"\x1b\x1bOA", {"alt+up"}},
      {"\x1b\x1b[1;5C", {"alt+ctrl+right"}},
      {"\x1b\x1b[3~", {"alt+delete"}},
      {"\x1b[1;3D", {"alt+left"}},
      {"\x1b[1;3C", {"alt+right"}},
      {"\x1bOP", {"f1"}},
      {"\x1b[24~", {"f12"}},
      {"\x1b\x1b", {"alt+esc"}},
      {"\x1b\x1b\x1b", {"alt+esc", "esc"}},
      {"\x1b"
       "f",
       {"alt+f"}},
      {"\x1b\x7f", {"alt+backspace"}},
      {"é", {"é"}},
      {"\x1b🤷", {"alt+🤷"}},
      {"\x1b[A\x1b[B", {"up", "down"}},
      {"x\x1b\x1bOP", {"x", "alt+f1"}},
      {"\x1b\x1b\xc3\xa9", {"alt+esc", "é"}},
  };
  for (const auto& c : cases) {
    KeyDecoder whole;
    std::vector<std::string> one_read = Names(whole.Feed(c.bytes, kT0));
    // The flush brings out what still waits at the end of the input, such as the last ESC of ESC
    // ESC ESC.
    for (auto& k : Names(whole.Flush())) one_read.push_back(k);
    EXPECT_EQ(one_read, c.want) << base::QuoteText(c.bytes);
    // Cuts run from 1 to size - 1, so neither read is empty. They count bytes, not characters: "é"
    // is cut between its two bytes, and the four bytes of ESC ESC O P at three places.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      KeyDecoder d;
      std::vector<std::string> got = Names(d.Feed(c.bytes.substr(0, cut), kT0));
      for (auto& k : Names(d.Feed(c.bytes.substr(cut), kT0 + 1ms))) got.push_back(k);
      for (auto& k : Names(d.Flush())) got.push_back(k);
      EXPECT_EQ(got, c.want) << base::QuoteText(c.bytes) << " cut after " << cut << " bytes";
    }
  }
}

TEST(KeyDecoderTest, EscTimeOutWithTimePassedIn) {
  KeyDecoder d(50ms);
  EXPECT_FALSE(d.Deadline().has_value());
  EXPECT_TRUE(d.Feed("\x1b", kT0).empty());
  // The deadline is the time of the feed plus the time-out, 0 + 50 ms.
  EXPECT_EQ(d.Deadline(), kT0 + 50ms);
  EXPECT_TRUE(d.Expire(kT0 + 49ms).empty());
  EXPECT_TRUE(d.Pending());
  // more of the sequence restarts the wait
  EXPECT_TRUE(d.Feed("[", kT0 + 30ms).empty());
  // Counted from the latest feed, 30 + 50 = 80 ms, and no longer from the first ESC.
  EXPECT_EQ(d.Deadline(), kT0 + 80ms);
  EXPECT_TRUE(d.Expire(kT0 + 79ms).empty());
  // The deadline itself counts as passed: 79 ms gives nothing, 80 ms gives the key.
  EXPECT_EQ(Names(d.Expire(kT0 + 80ms)), std::vector<std::string>{"alt+["});
  EXPECT_FALSE(d.Pending());
  EXPECT_FALSE(d.Deadline().has_value());
}

// A sequence that never ends is not waited for beyond a bound.
TEST(KeyDecoderTest, EndlessSequenceIsNotHeldBeyondTheBound) {
  KeyDecoder d;
  std::string sent = "\x1b[";
  std::vector<std::string> keys = Names(d.Feed(sent, kT0));
  // The second condition ends the loop after 640 bytes should the decoder never give up, so a
  // failure shows as a failed expectation and not as a hang.
  while (keys.empty() && sent.size() < 10 * KeyDecoder::kMaxPending) {
    sent += "1;";
    keys = Names(d.Feed("1;", kT0));
  }
  // Each feed adds two bytes, so the one that goes over the bound of 64 may bring the total to 66.
  EXPECT_LE(sent.size(), KeyDecoder::kMaxPending + 2);
  // What was held comes out as one alt key; substr(1) leaves out the ESC, which has become the
  // "alt+".
  EXPECT_EQ(keys, std::vector<std::string>{"alt+" + sent.substr(1)});
  EXPECT_FALSE(d.Pending());
}

TEST(KeyMsgTest, NameFollowsTheKeyTypeName) {
  EXPECT_EQ((KeyMsg{KeyType::kText, "q", true}).Name(), "alt+q");
  EXPECT_EQ((KeyMsg{KeyType::kPgDown, "", false}).Name(), "pgdown");
  // A key without a name gives an empty string even with alt set, not a bare "alt+".
  EXPECT_EQ((KeyMsg{KeyType::kUnknown, "", true}).Name(), "");
  EXPECT_EQ(detail::KeyTypeName(KeyType::kCtrlBackslash), "ctrl+\\");
  EXPECT_EQ(detail::KeyTypeName(KeyType::kText), "");
}

}  // namespace
}  // namespace ravlin::tui
