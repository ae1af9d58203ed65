// Lines of the levelled logger inside the dashboard's screen: kept by Update,
// drawn by View below the version footer.
#pragma once

#include <string>

#include "dashboard/model.h"

namespace ravlin::dashboard {

// Keeps line (its newline dropped, cut to kMaxLogLineWidth cells) as the newest
// of the model's log lines; the oldest goes beyond kMaxLogLines.
void KeepLogLine(Model& m, std::string_view line);

// Appends to `view`, whose lines take `used` rows, the log lines that fit below
// it on the screen, newest last:
// each wrapped to the screen width and drawn whole, in the rows the view leaves
// free (the page size leaves two), the oldest left out first. When even the
// newest does not fit whole, its first rows fill what is free; when no row is
// free (a terminal lower than 11 rows), none is drawn. With the size not yet
// known every line is drawn, unwrapped.
void AppendLogLines(std::string& view, const Model& m, int used);

}  // namespace ravlin::dashboard
