/*
 * Checks the path functions on example strings, with no file system behind them.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace ravlin::base {
namespace {

TEST(CleanPath, LexicalRules) {
  std::pair<std::string, std::string> cases[] = {
      {"", "."},          {"/", "/"},           {"a//b", "a/b"},       {"a/./b/", "a/b"},
      {"a/b/../c", "a/c"}, {"/../a", "/a"},      {"../a", "../a"},      {"a/../..", ".."},
      {"//x///y", "/x/y"}, {"/.murn/servers", "/.murn/servers"},       {"./", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(JoinPath, JoinsAndCleans) {
  EXPECT_EQ(JoinPath({"/home/u/.murn", "servers"}), "/home/u/.murn/servers");
  // The empty part adds no slash, and the ".." cancels b across the joined text.
  EXPECT_EQ(JoinPath({"/a/", "", "b/../c"}), "/a/c");
}

TEST(PathParts, BaseAndExtension) {
  EXPECT_EQ(BaseName("/a/catalogue"), "catalogue");
  EXPECT_EQ(BaseName("/a/b/"), "b");
  EXPECT_EQ(Extension("/s/web.env"), ".env");
  EXPECT_EQ(Extension("/s/web.env.bak"), ".bak");
  // The dot belongs to the folder, and the search stops at the slash.
  EXPECT_EQ(Extension("/s.d/web"), "");
  // A name whose only dot is its first character is all extension.
  EXPECT_EQ(Extension("/s/.env"), ".env");
}

}  // namespace
}  // namespace ravlin::base
