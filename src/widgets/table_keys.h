// The table's key map: the keys of each of its actions, with their help.
#pragma once

#include <vector>

#include "widgets/key_binding.h"

namespace ravlin::widgets {

struct TableKeyMap {
  Binding row_down{{"down", "j"}, "next row"};
  Binding row_up{{"up", "k"}, "previous row"};
  Binding row_select_toggle{{" ", "enter"}};  // rows are not selectable here: not in the help
  Binding page_down{{"right", "l", "pgdown"}, "next page"};
  Binding page_up{{"left", "h", "pgup"}, "previous page"};
  Binding page_first{{"home", "g"}, "first page"};
  Binding page_last{{"end", "G"}, "last page"};
  Binding filter{{"/"}, "filter the rows"};
  Binding filter_blur{{"enter", "esc"}, "stop typing, keep the text"};
  Binding filter_clear{{"esc"}, "clear the filter"};
  Binding scroll_right{{"shift+right"}, "scroll right"};
  Binding scroll_left{{"shift+left"}, "scroll left"};

  // In the order of the help: the actions on the table, and those that act
  // while the filter input has focus (beside the input's own keys). In
  // help.cpp, beside the check that keeps the lists complete.
  std::vector<const Binding*> TableBindings() const;
  std::vector<const Binding*> FilterBindings() const;
};

}  // namespace ravlin::widgets
