// The screen as lines: each frame writes only the lines that changed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ravlin::tui {

class Renderer {
 public:
  // A new size repaints the whole screen on the next frame. 0 means unknown:
  // lines are then neither cut nor limited in number.
  void Resize(int width, int height);

  // The bytes that turn the last frame into this view: lines cut to the width
  // by display width, no more lines than the screen has (the last ones kept,
  // where the input and status lines are), each line addressed absolutely. With
  // `bell`, one BEL after the frame's last sequence: never inside one.
  std::string Frame(std::string_view view, bool bell = false);

 private:
  int width_ = 0;
  int height_ = 0;
  bool repaint_ = true;
  std::vector<std::string> lines_;
};

}  // namespace ravlin::tui
