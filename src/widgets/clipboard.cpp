// The text input's default paste source: the platform's clipboard reader.
#include "tui/program.h"
#include "widgets/textinput.h"

namespace ravlin::widgets {

std::string SystemClipboard() { return tui::ReadClipboard(); }

}  // namespace ravlin::widgets
