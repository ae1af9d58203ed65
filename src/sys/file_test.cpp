#include "sys/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "sys/fd.h"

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

TEST(ReadFile, OnlyRegularFiles) {
  testsupport::TempDir dir;
  std::string fifo = dir.Sub("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string link = dir.Sub("link");
  ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
  // Refused before a byte is read: the FIFO's open does not wait for a writer.
  for (const std::string& path : {fifo, link, std::string("/dev/zero")}) {
    auto got = ReadFile(path, 1 << 20);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().Text(), "read " + path + ": not a regular file");
  }
  auto folder = ReadFile(dir.Path(), 1 << 20);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Text(), "read " + dir.Path() + ": is a directory");
}

// Files in /proc say they are empty: their bytes are read, and bounded, all the same.
TEST(ReadFile, SizeThatSaysNothing) {
  auto status = ReadFile("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_NE(status->find("VmRSS:"), std::string::npos);
  auto bounded = ReadFile("/proc/self/status", 100);
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error().Text(), "read /proc/self/status: file is larger than 100 bytes");
}

TEST(ReadFile, InFolderNamesThePath) {
  testsupport::TempDir dir;
  Write(dir.Sub("f"), "text");
  UniqueFd folder(::open(dir.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  EXPECT_EQ(ReadFileAt(folder.Get(), "f", "shown/f", 10).value(), "text");
  auto big = ReadFileAt(folder.Get(), "f", "shown/f", 3);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "read shown/f: file is larger than 3 bytes");
}

}  // namespace
}  // namespace ravlin::sys
