#include "tui/clipboard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"

namespace ravlin::tui {
namespace {

void WriteTool(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
}

// The tools are looked up in the search path handed in, not in this process's PATH.
TEST(ReadClipboardTest, FindsTheToolsInTheSearchPathGiven) {
  testsupport::TempDir tools, none;
  WriteTool(tools.Sub("xsel"), "printf 'copied text'");
  EXPECT_EQ(ReadClipboard(tools.Path()), "copied text");
  EXPECT_EQ(ReadClipboard(none.Path()), "");
  // the first tool that answers wins; one that fails is passed over
  WriteTool(tools.Sub("wl-paste"), "exit 1");
  WriteTool(tools.Sub("xclip"), "printf 'from xclip'");
  EXPECT_EQ(ReadClipboard(none.Path() + ":" + tools.Path()), "from xclip");
}

}  // namespace
}  // namespace ravlin::tui
