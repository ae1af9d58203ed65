#include "sys/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace ravlin::sys {
namespace {

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ReplaceFile, KeepsModeAndLinks) {
  testsupport::TempDir dir;
  std::string target = dir.Sub("target.json");
  std::string link = dir.Sub("recipes.json");
  Write(target, "old");
  ::chmod(target.c_str(), 0600);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(ReplaceFile(link, "new", 0764));
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(target, 100).value(), "new");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ReadFile, BoundAndErrors) {
  testsupport::TempDir dir;
  std::string path = dir.Sub("f");
  Write(path, std::string(10, 'x'));
  EXPECT_EQ(ReadFile(path, 10).value(), std::string(10, 'x'));
  auto big = ReadFile(path, 9);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "read " + path + ": file is larger than 9 bytes");
  auto missing = ReadFile(dir.Sub("none"), 9);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + dir.Sub("none") + ": no such file or directory");
  EXPECT_TRUE(missing.error().NotFound());
  // A device without end is cut off at the bound rather than read for ever.
  EXPECT_FALSE(ReadFile("/dev/zero", 1 << 20));
}

}  // namespace
}  // namespace ravlin::sys
