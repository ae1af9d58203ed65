/*
 * Edits a single line of text held as code points, with a UTF-8 copy kept in step for readers.
 * Keys reach Update, which moves the cursor or builds a new text and passes it to SetCodePoints,
 * the one place where both forms are written. Blinking and pasting run outside as commands whose
 * results come back as messages. These carry the input's id, and blinks also a tag, so that late
 * or foreign ones can be ignored. The caller has to run the returned commands, or the cursor does
 * not blink and nothing is pasted.
 */
#include "widgets/textinput.h"

#include <string>

#include "base/utf8.h"

namespace ravlin::widgets {
namespace {

// Typed or pasted text as the single line holds it: tabs and line breaks become
// blanks, other control characters (bidirectional controls too) are dropped.
std::u32string Sanitize(std::string_view text) {
  std::u32string out;
  for (char32_t cp : base::DecodeUtf8(text)) {
    // Each character is replaced by itself, so a pasted "a\r\nb" holds two blanks.
    if (cp == '\t' || cp == '\n' || cp == '\r') {
      out.push_back(' ');
    } else if (base::IsControl(cp)) {
      continue;
    } else {
      out.push_back(cp);
    }
  }
  return out;
}

// One pending blink per input on the loop's timer queue: a restart replaces it.
std::string BlinkKey(int id) { return "textinput/" + std::to_string(id) + "/blink"; }

tui::Cmd<TextInputMsg> Blink(int id, int tag) {
  return tui::After<TextInputMsg>(
      TextInput::kBlinkInterval,
      [id, tag](auto) -> TextInputMsg {
        return BlinkMsg{id, tag};
      },
      BlinkKey(id));
}

}  // namespace

// The returned command starts the blinking. Until the input has focus, the Update methods ignore
// what they are given.
tui::Cmd<TextInputMsg> TextInput::Focus() {
  focused_ = true;
  return RestartBlink();
}

void TextInput::Blur() {
  focused_ = false;
  // Leaves the cursor solid for the next focus. A blink still pending is dropped in Update because
  // focused_ is false.
  cursor_visible_ = true;
}

void TextInput::SetValue(std::string_view text) {
  SetCodePoints(Sanitize(text));
  pos_ = code_points_.size();
}

// Only limits the cursor to the new length; callers that need it elsewhere set pos_ themselves.
void TextInput::SetCodePoints(std::u32string code_points) {
  code_points_ = std::move(code_points);
  value_ = base::EncodeUtf8(code_points_);
  pos_ = std::min(pos_, code_points_.size());
}

void TextInput::Insert(std::string_view text) {
  std::u32string add = Sanitize(text);
  if (add.empty()) return;
  std::u32string next = code_points_;
  next.insert(pos_, add);
  size_t pos = pos_ + add.size();
  SetCodePoints(std::move(next));
  // Moves the cursor behind the inserted text: "x" put into "web" at 0 gives "xweb" with the
  // cursor at 1.
  pos_ = pos;
}

// Skips blanks first, then the word: in "ab  cd" the cursor goes from 2 to 6, and WordBackward
// takes it from 6 to 4.
void TextInput::WordForward() {
  while (pos_ < code_points_.size() && base::IsWhiteSpace(code_points_[pos_])) ++pos_;
  while (pos_ < code_points_.size() && !base::IsWhiteSpace(code_points_[pos_])) ++pos_;
}

void TextInput::WordBackward() {
  while (pos_ > 0 && base::IsWhiteSpace(code_points_[pos_ - 1])) --pos_;
  while (pos_ > 0 && !base::IsWhiteSpace(code_points_[pos_ - 1])) --pos_;
}

tui::Cmd<TextInputMsg> TextInput::RestartBlink() {
  cursor_visible_ = true;
  // The new tag makes blinks already under way stale, so an older timer cannot hide the cursor
  // early.
  return Blink(id_, ++blink_tag_);
}

// The first binding that matches wins, and typing comes last, so a bound character acts instead of
// being inserted.
tui::Cmd<TextInputMsg> TextInput::Update(const tui::KeyMsg& key, std::string_view name) {
  if (!focused_) return {};
  const std::u32string before = code_points_;
  const size_t before_pos = pos_;
  const auto& k = key_map;
  tui::Cmd<TextInputMsg> cmd;

  if (k.character_forward.Matches(name)) {
    if (pos_ < code_points_.size()) ++pos_;
  } else if (k.character_backward.Matches(name)) {
    if (pos_ > 0) --pos_;
  } else if (k.word_forward.Matches(name)) {
    WordForward();
  } else if (k.word_backward.Matches(name)) {
    WordBackward();
  } else if (k.delete_word_backward.Matches(name)) {
    size_t end = pos_;
    // Moving the cursor finds the start of the word; the text between there and the old position
    // is then erased.
    WordBackward();
    std::u32string next = code_points_;
    next.erase(pos_, end - pos_);
    SetCodePoints(std::move(next));
  } else if (k.delete_word_forward.Matches(name)) {
    size_t start = pos_;
    WordForward();
    std::u32string next = code_points_;
    next.erase(start, pos_ - start);
    // Back to where the deletion began, as WordForward has moved the cursor to the end of the
    // erased part.
    pos_ = start;
    SetCodePoints(std::move(next));
  } else if (k.delete_after_cursor.Matches(name)) {
    SetCodePoints(code_points_.substr(0, pos_));
  } else if (k.delete_before_cursor.Matches(name)) {
    std::u32string next = code_points_.substr(pos_);
    pos_ = 0;
    SetCodePoints(std::move(next));
  } else if (k.delete_character_backward.Matches(name)) {
    if (pos_ > 0) {
      std::u32string next = code_points_;
      next.erase(--pos_, 1);
      SetCodePoints(std::move(next));
    }
  } else if (k.delete_character_forward.Matches(name)) {
    if (pos_ < code_points_.size()) {
      std::u32string next = code_points_;
      next.erase(pos_, 1);
      SetCodePoints(std::move(next));
    }
  } else if (k.line_start.Matches(name)) {
    pos_ = 0;
  } else if (k.line_end.Matches(name)) {
    pos_ = code_points_.size();
  } else if (k.paste.Matches(name)) {
    cmd = PasteCommand();
  } else if (key.type == tui::KeyType::kText || key.type == tui::KeyType::kSpace) {
    // Alt does not stop a character from being typed, as line editors do.
    Insert(key.type == tui::KeyType::kSpace ? std::string_view(" ") : key.text);
  }

  // Both are compared, since deleting forward changes the text but not the cursor.
  if (pos_ != before_pos || code_points_ != before) {
    // The cursor stays solid while the user edits, and blinks again from there.
    auto blink = RestartBlink();
    return cmd ? tui::Cmd<TextInputMsg>::Batch({std::move(cmd), std::move(blink)}) : blink;
  }
  return cmd;
}

tui::Cmd<TextInputMsg> TextInput::PasteCommand() const {
  if (!clipboard) return {};
  int id = id_;
  // The command gets its own copies of the reader and the id, so it does not refer back to this
  // input when it runs.
  auto read = clipboard;
  return tui::Cmd<TextInputMsg>([id, read]() -> TextInputMsg { return PasteMsg{id, read()}; });
}

tui::Cmd<TextInputMsg> TextInput::Update(const BlinkMsg& blink) {
  // Only the blink with the latest tag goes on; returning nothing for the others ends their chain
  // of timers.
  if (!focused_ || blink.id != id_ || blink.tag != blink_tag_) return {};
  cursor_visible_ = !cursor_visible_;
  return Blink(id_, blink_tag_);
}

tui::Cmd<TextInputMsg> TextInput::Update(const PasteMsg& paste) {
  // A paste that arrives after the focus has gone is dropped.
  if (!focused_ || paste.id != id_) return {};
  size_t before_pos = pos_;
  Insert(paste.text);
  // The position tells enough: Insert moves it whenever any text is left after cleaning.
  return pos_ != before_pos ? RestartBlink() : tui::Cmd<TextInputMsg>{};
}

std::string TextInput::View() const {
  std::string out = prompt;
  if (!focused_) return out + value_;
  out += base::EncodeUtf8(std::u32string_view(code_points_).substr(0, pos_));
  // At the end of the text the cursor stands on an added blank, so the focused view is one cell
  // wider than the text there.
  std::string under = pos_ < code_points_.size()
                          ? base::EncodeUtf8(std::u32string_view(&code_points_[pos_], 1))
                          : " ";
  if (cursor_visible_) {
    out += "\x1b[7m" + under + "\x1b[27m";  // reverse video, whatever the colour profile
  } else {
    out += under;
  }
  if (pos_ < code_points_.size())
    out += base::EncodeUtf8(std::u32string_view(code_points_).substr(pos_ + 1));
  return out;
}

}  // namespace ravlin::widgets
