// The system clipboard, read through the platform's command-line tools.
#pragma once

#include <string>

namespace ravlin::tui {

// The text of the system clipboard from wl-paste, xclip or xsel (the first
// found in search_path, a PATH value, that answers within a second); "" when
// there is none. Blocks: call it inside a command, not in Update.
std::string ReadClipboard(const std::string& search_path);

}  // namespace ravlin::tui
