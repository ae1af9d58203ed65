// A single-line text input with a blinking cursor.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/messages.h"
#include "widgets/key_binding.h"

namespace ravlin::widgets {

// Toggles the cursor of the input `id`; stale blinks (old tag) are ignored.
struct BlinkMsg {
  int id = 0;
  int tag = 0;
};

// The clipboard's text, read by the paste command.
struct PasteMsg {
  int id = 0;
  std::string text;
};

using TextInputMsg = std::variant<BlinkMsg, PasteMsg>;

struct TextInputKeyMap {
  Binding character_forward{{"right", "ctrl+f"}, "cursor right"};
  Binding character_backward{{"left", "ctrl+b"}, "cursor left"};
  Binding word_forward{{"alt+right", "alt+f"}, "word right"};
  Binding word_backward{{"alt+left", "alt+b"}, "word left"};
  Binding delete_word_backward{{"alt+backspace", "ctrl+w"}, "delete word before"};
  Binding delete_word_forward{{"alt+delete", "alt+d"}, "delete word after"};
  Binding delete_after_cursor{{"ctrl+k"}, "delete to the end"};
  Binding delete_before_cursor{{"ctrl+u"}, "delete to the start"};
  Binding delete_character_backward{{"backspace", "ctrl+h"}, "delete char before"};
  Binding delete_character_forward{{"delete", "ctrl+d"}, "delete char after"};
  Binding line_start{{"home", "ctrl+a"}, "cursor to the start"};
  Binding line_end{{"end", "ctrl+e"}, "cursor to the end"};
  Binding paste{{"ctrl+v"}, "paste"};

  // Every binding, in the order of the help (in help.cpp, beside the check
  // that keeps the list complete).
  std::vector<const Binding*> Bindings() const;
};

class TextInput {
 public:
  static constexpr std::chrono::milliseconds kBlinkInterval{530};

  TextInput() = default;
  explicit TextInput(int id) : id_(id) {}

  // Focus starts the cursor blinking; the command sends the first blink.
  tui::Cmd<TextInputMsg> Focus();
  void Blur();
  bool Focused() const { return focused_; }

  const std::string& Value() const { return value_; }
  void SetValue(std::string_view text);
  void Reset() { SetValue(""); }
  size_t Position() const { return pos_; }  // in characters
  bool CursorVisible() const { return cursor_visible_; }

  // Keys edit only while focused; `name` is the key's name, computed once by the caller.
  tui::Cmd<TextInputMsg> Update(const tui::KeyMsg& key, std::string_view name);
  tui::Cmd<TextInputMsg> Update(const tui::KeyMsg& key) { return Update(key, key.Name()); }
  tui::Cmd<TextInputMsg> Update(const BlinkMsg& blink);
  tui::Cmd<TextInputMsg> Update(const PasteMsg& paste);

  // The prompt, the text and, while focused, the cursor cell.
  std::string View() const;

  TextInputKeyMap key_map;
  std::string prompt = "/";
  // Reads the clipboard on the paste command's thread (the owner hands in the
  // system's, tui::ReadClipboard); none: there is nothing to paste.
  std::function<std::string()> clipboard;

 private:
  void Insert(std::string_view text);
  void SetCodePoints(std::u32string code_points);
  void WordForward();
  void WordBackward();
  tui::Cmd<TextInputMsg> RestartBlink();
  tui::Cmd<TextInputMsg> PasteCommand() const;

  int id_ = 1;
  int blink_tag_ = 0;
  bool focused_ = false;
  bool cursor_visible_ = true;
  std::u32string code_points_;
  std::string value_;  // code_points_ as UTF-8, kept for cheap reads
  size_t pos_ = 0;
};

}  // namespace ravlin::widgets
