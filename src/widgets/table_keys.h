// The table's key map: the keys of each of its actions, with their help.
#pragma once

#include <vector>

#include "widgets/key_binding.h"

namespace ravlin::widgets {

struct TableKeyMap {
  Binding rowDown{{"down", "j"}, "next row"};
  Binding rowUp{{"up", "k"}, "previous row"};
  Binding rowSelectToggle{{" ", "enter"}};  // rows are not selectable here: not in the help
  Binding pageDown{{"right", "l", "pgdown"}, "next page"};
  Binding pageUp{{"left", "h", "pgup"}, "previous page"};
  Binding pageFirst{{"home", "g"}, "first page"};
  Binding pageLast{{"end", "G"}, "last page"};
  Binding filter{{"/"}, "filter the rows"};
  Binding filterBlur{{"enter", "esc"}, "stop typing, keep the text"};
  Binding filterClear{{"esc"}, "clear the filter"};
  Binding scrollRight{{"shift+right"}, "scroll right"};
  Binding scrollLeft{{"shift+left"}, "scroll left"};

  // In the order of the help: the actions on the table, and those that act
  // while the filter input has focus (beside the input's own keys). In
  // help.cpp, beside the check that keeps the lists complete.
  std::vector<const Binding*> TableBindings() const;
  std::vector<const Binding*> FilterBindings() const;
};

}  // namespace ravlin::widgets
