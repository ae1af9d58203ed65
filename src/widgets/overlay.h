// Drawing lines over the lines of a screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ravlin::widgets {

// `view` with `box` (lines of equal display width) drawn over its middle, as
// on a screen of `width` × `height` cells (0: as wide as the widest line, as
// high as the view). A view shorter than the screen gets empty lines; of a
// longer one the last `height` lines count as the screen, as the renderer
// shows them. What the box covers is replaced; the view's styles to its left
// and right are kept, and a wide character cut by its edge becomes blanks.
// The lines under the box end at the screen's edge.
std::string Overlay(std::string_view view, const std::vector<std::string>& box, int width,
                    int height);

}  // namespace ravlin::widgets
