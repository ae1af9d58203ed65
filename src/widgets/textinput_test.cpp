/*
 * Drives a TextInput with key, blink and paste messages and checks its text, cursor and returned
 * commands. InputAt builds a state from a marked string by pressing keys, and Marked turns the
 * result back into one, so each edit reads as before, key, after. No event loop runs here: the
 * paste and blink tests take the message out of the command themselves and hand it to Update.
 */
#include "widgets/textinput.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "tui/style.h"
#include "widgets/test_keys.h"

namespace ravlin::widgets {
namespace {

using testing::Key;

// "ab|c": the text with the cursor marked by "|".
TextInput InputAt(std::string_view marked) {
  TextInput in;
  in.Focus();
  size_t bar = marked.find('|');
  // The bar is required: without one, bar + 1 wraps round to 0 and the text would be set twice
  // over.
  in.SetValue(std::string(marked.substr(0, bar)) + std::string(marked.substr(bar + 1)));
  // Wherever SetValue leaves the cursor, home and one right per character place it: "ü|ö" takes
  // one press although ü is two bytes.
  in.Update(Key("home"));
  for (char32_t cp : base::DecodeUtf8(marked.substr(0, bar))) {
    (void)cp;
    in.Update(Key("right"));
  }
  return in;
}

// Position counts characters, so the cut is made on code points: in "üß🤷|ö" it is 3, while the
// byte offset is 8.
std::string Marked(const TextInput& in) {
  std::u32string code_points = base::DecodeUtf8(in.Value());
  return base::EncodeUtf8(code_points.substr(0, in.Position())) + "|" +
         base::EncodeUtf8(code_points.substr(in.Position()));
}

struct EditCase {
  std::string before;
  std::string key;
  std::string after;
};

TEST(TextInputTest, KeyTable) {
  // Deleting a word also takes the blanks between it and the cursor: "foo bar  |" leaves "foo |",
  // and "foo| bar baz" leaves "foo| baz".
  const EditCase cases[] = {
      {"ab|c", "right", "abc|"},
      {"abc|", "ctrl+f", "abc|"},
      {"ab|c", "left", "a|bc"},
      {"|abc", "ctrl+b", "|abc"},
      {"|foo bar", "alt+right", "foo| bar"},
      {"foo| bar", "alt+f", "foo bar|"},
      {"foo bar|", "alt+left", "foo |bar"},
      {"foo |bar", "alt+b", "|foo bar"},
      {"foo bar  |", "ctrl+w", "foo |"},
      {"a foo|", "alt+backspace", "a |"},
      {"|foo bar", "alt+d", "| bar"},
      {"foo| bar baz", "alt+delete", "foo| baz"},
      {"ab|cd", "ctrl+k", "ab|"},
      {"ab|cd", "ctrl+u", "|cd"},
      {"ab|cd", "backspace", "a|cd"},
      {"|ab", "ctrl+h", "|ab"},
      {"ab|cd", "delete", "ab|d"},
      {"ab|", "ctrl+d", "ab|"},
      {"ab|cd", "home", "|abcd"},
      {"ab|cd", "ctrl+a", "|abcd"},
      {"ab|cd", "end", "abcd|"},
      {"ab|cd", "ctrl+e", "abcd|"},
      {"ab|cd", "xy", "abxy|cd"},
      {"ab|", " ", "ab |"},
      {"ü|ö", "ß🤷", "üß🤷|ö"},
      {"ü|ö", "backspace", "|ö"},
      {"ab|", "alt+x", "abx|"},
      {"ab|", "ctrl+c", "ab|"},
      {"ab|", "esc", "ab|"},
  };
  for (const auto& c : cases) {
    TextInput in = InputAt(c.before);
    in.Update(Key(c.key));
    EXPECT_EQ(Marked(in), c.after) << c.before << " + " << c.key;
  }
}

TEST(TextInputTest, TypedControlCharactersAreDroppedAndTabsBecomeBlanks) {
  TextInput in = InputAt("|");
  tui::KeyMsg key = Key("a");
  // The tab and the line feed each become a blank; ESC and the two bidirectional controls vanish.
  // Without its ESC, "[2J" is ordinary text and stays.
  key.text = "a\tb\x1b[2Jc\n\u202Ed\u2066";
  in.Update(key);
  EXPECT_EQ(in.Value(), "a b[2Jc d");
}

TEST(TextInputTest, IgnoresKeysWhenNotFocused) {
  TextInput in;
  in.Update(Key("a"));
  EXPECT_EQ(in.Value(), "");
}

TEST(TextInputTest, PasteInsertsClipboardTextAtCursor) {
  TextInput in = InputAt("ab|cd");
  in.clipboard = [] { return std::string("XY\nZ"); };
  auto cmd = in.Update(Key("ctrl+v"));
  ASSERT_TRUE(cmd);
  ASSERT_TRUE(cmd.Function());
  // The clipboard is read only when the command's function runs; the text goes in once its message
  // comes back through Update.
  TextInputMsg msg = cmd.Function()();
  ASSERT_TRUE(std::holds_alternative<PasteMsg>(msg));
  in.Update(std::get<PasteMsg>(msg));
  EXPECT_EQ(Marked(in), "abXY Z|cd");
}

TEST(TextInputTest, ViewShowsPromptTextAndCursorOnlyWhileFocused) {
  TextInput in = InputAt("ab|c");
  EXPECT_EQ(in.View(), "/ab\x1b[7mc\x1b[27m");
  in.Update(Key("end"));
  // Past the last character there is nothing to highlight, so the cursor is drawn on an extra
  // blank, which Blur takes away again.
  EXPECT_EQ(tui::detail::StripAnsi(in.View()), "/abc ");
  in.Blur();
  EXPECT_EQ(in.View(), "/abc");
}

TEST(TextInputTest, CursorBlinksOnItsOwnTicksOnly) {
  TextInput in(7);
  auto cmd = in.Focus();
  ASSERT_TRUE(cmd);
  // the blink waits on the loop's timer queue: no thread of its own
  ASSERT_NE(cmd.Delayed(), nullptr);
  EXPECT_FALSE(cmd.Function());
  EXPECT_EQ(cmd.Delayed()->after, TextInput::kBlinkInterval);
  // Calling make directly yields the blink's message without waiting out the interval.
  auto first = std::get<BlinkMsg>(cmd.Delayed()->make({}));
  EXPECT_EQ(first.id, 7);
  EXPECT_TRUE(in.CursorVisible());

  EXPECT_FALSE(in.Update(BlinkMsg{8, first.tag}));      // another input's blink
  EXPECT_FALSE(in.Update(BlinkMsg{7, first.tag + 5}));  // a stale chain
  EXPECT_TRUE(in.CursorVisible());

  EXPECT_TRUE(in.Update(first));
  EXPECT_FALSE(in.CursorVisible());

  // Typing shows the cursor again and retires the running chain: its timer is
  // replaced by the new blink's.
  auto restart = in.Update(Key("x"));
  ASSERT_NE(restart.Delayed(), nullptr);
  EXPECT_EQ(restart.Delayed()->key, cmd.Delayed()->key);
  EXPECT_TRUE(in.CursorVisible());
  // The id still matches, but the key press moved the tag on, so the earlier blink must not hide
  // the cursor.
  EXPECT_FALSE(in.Update(first));
  EXPECT_TRUE(in.CursorVisible());

  in.Blur();
  EXPECT_FALSE(in.Update(BlinkMsg{7, 0}));
}

}  // namespace
}  // namespace ravlin::widgets
