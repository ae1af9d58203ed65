/*
 * Checks the path builder, the two directory listings and ReadEnv, the last three against real
 * files in a temporary folder. Each ConfigTree test builds a small tree with Dir, File and Link,
 * makes the call and compares the result, and where links or reading are concerned also the log
 * lines that Warnings() gives back. The fixture's sink gathers those lines for the whole test, so
 * an exact comparison also shows that nothing else was logged.
 */
#include "config/env.h"

#include <gtest/gtest.h>

#include "config/test_tree.h"

namespace ravlin::config {
namespace {

TEST(PathsFor, JoinsUnderMurnDir) {
  Paths p = PathsFor("/home/op");
  EXPECT_EQ(p.murn_dir, "/home/op/.murn");
  EXPECT_EQ(p.servers_dir, "/home/op/.murn/servers");
  EXPECT_EQ(p.recipes_json, "/home/op/.murn/catalogue/recipes.json");
  EXPECT_EQ(p.catalogue_dir, "/home/op/.murn/catalogue");

  EXPECT_EQ(PathsFor("").murn_dir, "/.murn");
  EXPECT_EQ(PathsFor("").servers_dir, "/.murn/servers");
  // MURN_DIR itself is not cleaned; the joined paths are.
  EXPECT_EQ(PathsFor("/home/op/").murn_dir, "/home/op//.murn");
  EXPECT_EQ(PathsFor("/home/op/").servers_dir, "/home/op/.murn/servers");
}

TEST_F(ConfigTree, FoldersFollowLinksAndWarnOnBrokenOnes) {
  std::string servers = Dir("servers");
  Dir("servers/alpha");
  Dir("servers/.hidden");
  File("servers/notes.txt", "x");
  Dir("elsewhere/gamma");
  Link("servers/gamma", tmp_.Sub("elsewhere/gamma"));
  // This link resolves, but to a regular file, so the listing drops it without a warning; a
  // warning is for a path that cannot be resolved, which a link to itself cannot be either.
  Link("servers/to-file", tmp_.Sub("servers/notes.txt"));
  Link("servers/broken", tmp_.Sub("nowhere"));
  Link("servers/loop", tmp_.Sub("servers/loop"));

  auto got = GetAllFoldersInDirectory(servers);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->names, (std::vector<std::string>{".hidden", "alpha", "gamma"}));
  EXPECT_EQ(got->resolves, (std::vector<char>{1, 1, 0}));  // a link is asked
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "broken symlink in your murn config folders: " + servers + "/broken",
                            "broken symlink in your murn config folders: " + servers + "/loop"}));
}

TEST_F(ConfigTree, FolderListingFailures) {
  std::string empty = Dir("empty");
  auto got = GetAllFoldersInDirectory(empty);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "directory is empty: " + empty);

  got = GetAllFoldersInDirectory(tmp_.Sub("missing"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "open " + tmp_.Sub("missing") + ": no such file or directory");

  std::string file = File("plain", "");
  got = GetAllFoldersInDirectory(file);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "open " + file + ": not a directory");

  // The "directory is empty" failure is for a listing with no entries at all; one file is enough
  // to make it a success with no folders.
  File("only-files/a.env", "RECIPE=x");
  got = GetAllFoldersInDirectory(tmp_.Sub("only-files"));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->names.empty());
}

TEST_F(ConfigTree, FilesByExtensionAndLinks) {
  std::string alpha = Dir("servers/alpha");
  File("servers/alpha/web.env", "RECIPE=w");
  File("servers/alpha/web.env.bak", "RECIPE=w");
  File("servers/alpha/web.ENV", "RECIPE=w");
  File("servers/alpha/.env", "RECIPE=w");
  // The name ends in a space, so the plain ".env" suffix test fails and the trimmed path decides;
  // the entry keeps its space in the result.
  File("servers/alpha/blank.env ", "RECIPE=w");
  File("servers/alpha/notes", "x");
  Dir("servers/alpha/dir.env");
  // The extension is judged on the link's own name: its target is a .txt file and is still listed.
  File("outside/real.txt", "RECIPE=w");
  Link("servers/alpha/linked.env", tmp_.Sub("outside/real.txt"));
  Link("servers/alpha/to-dir.env", tmp_.Sub("outside"));
  Link("servers/alpha/dangling.env", tmp_.Sub("outside/none"));
  Link("servers/alpha/loop.env", alpha + "/loop.env");

  auto got = GetAllFilesInDirectory(alpha);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  std::vector<std::string> names;
  for (const auto& e : got->files) names.emplace_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{".env", "blank.env ", "linked.env", "web.env"}));
  EXPECT_EQ(Warnings(),
            (std::vector<std::string>{
                "broken symlink in your murn config folders: " + alpha + "/dangling.env",
                "broken symlink in your murn config folders: " + alpha + "/loop.env"}));
}

TEST_F(ConfigTree, ReadEnvLogsKeysOnly) {
  std::string path = File("a.env", "RECIPE=r\nSECRET=hunter2\n");
  // The read line is written only when debug is enabled. The level goes back before the
  // assertions, because a failing ASSERT_TRUE returns from the test at once and would leave debug
  // on.
  base::log::detail::SetLevel(base::log::Level::kDebug);
  auto got = ReadEnv(path);
  base::log::detail::SetLevel(base::log::Level::kInfo);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->at("SECRET"), "hunter2");
  EXPECT_EQ(Warnings(), (std::vector<std::string>{"read [RECIPE SECRET] from " + path}));

  auto bad = ReadEnv(tmp_.Sub("none.env"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "open " + tmp_.Sub("none.env") + ": no such file or directory");
}

}  // namespace
}  // namespace ravlin::config
