#include "sys/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "sys/fd.h"

namespace ravlin::sys {
namespace {

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The whole of data in one piece.
base::Status ReplaceFile(const std::string& path, std::string_view data, unsigned new_mode) {
  return ReplaceFileWith(path, new_mode, [&](const Writer& write) { return write(data); });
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

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A writer in a child process that has written part of its data and waits
// there until it is killed (at the latest when it goes out of scope).
class StuckWriter {
 public:
  explicit StuckWriter(const std::string& path) : pid_(::fork()) {
    if (pid_ == 0) {
      (void)ReplaceFileWith(path, 0644, [](const Writer& write) -> base::Status {
        if (auto s = write("partial"); !s) return s;
        for (;;) ::pause();
      });
      ::_exit(0);
    }
  }
  ~StuckWriter() { Kill(); }
  pid_t Pid() const { return pid_; }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -pid_;
  }

 private:
  pid_t pid_;
};

// Waits (within a bound) until the folder holds n entries.
bool WaitForEntries(const std::string& dir, std::size_t n) {
  for (int i = 0; i < 500 && Entries(dir).size() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Entries(dir).size() == n;
}

std::string TemporaryOf(pid_t pid) { return ".recipes.json.tmp-" + std::to_string(pid) + "-"; }

// kill -9 in the middle of a write leaves a temporary behind; the next write
// removes it, and leaves alone the one of a writer that is still at work.
TEST(ReplaceFile, RemovesTemporariesOfDeadWriters) {
  testsupport::TempDir dir;
  std::string path = dir.Sub("recipes.json");
  Write(path, "old");
  StuckWriter working(path);
  ASSERT_TRUE(WaitForEntries(dir.Path(), 2));
  StuckWriter killed(path);
  ASSERT_TRUE(WaitForEntries(dir.Path(), 3));
  pid_t dead = killed.Pid();
  killed.Kill();
  std::vector<std::string> before = Entries(dir.Path());
  ASSERT_EQ(before.size(), 3u);
  EXPECT_TRUE(before[0].starts_with(TemporaryOf(dead)) || before[1].starts_with(TemporaryOf(dead)));

  ASSERT_TRUE(ReplaceFile(path, "new", 0644));
  EXPECT_EQ(ReadFile(path, 100).value(), "new");
  std::vector<std::string> after = Entries(dir.Path());
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after[0].starts_with(TemporaryOf(working.Pid()))) << after[0];
  EXPECT_EQ(after[1], "recipes.json");

  // Another file's temporaries are no business of this one's writer.
  std::string other = dir.Sub(".other.json.tmp-" + std::to_string(dead) + "-0000beef");
  Write(other, "x");
  ASSERT_TRUE(ReplaceFile(path, "newer", 0644));
  EXPECT_EQ(::access(other.c_str(), F_OK), 0);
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

// One room for many files: each read gives that file's bytes alone, whether the
// room grew for a larger one before it or not; a file listed as regular ends
// at its first short read, and a listing that was wrong still gets no more
// than a regular file's bytes.
TEST(ReadFile, OneRoomForManyFiles) {
  testsupport::TempDir dir;
  const std::string big(40'000, 'b');
  Write(dir.Sub("big"), big);
  Write(dir.Sub("small"), "small");
  Write(dir.Sub("empty"), "");
  const std::string fifo = dir.Sub("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  UniqueFd folder(::open(dir.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  std::string room;
  for (const Listed listed : {Listed::kUnknown, Listed::kRegular}) {
    const std::pair<const char*, std::string> files[] = {
        {"small", "small"}, {"big", big}, {"small", "small"}, {"empty", ""}, {"big", big}};
    for (const auto& [name, want] : files) {
      auto got = ReadFileAt(folder.Get(), name, name, 1 << 20, room, listed);
      ASSERT_TRUE(got) << name << ": " << got.error().Text();
      EXPECT_EQ(*got, want) << name;
    }
    auto bounded = ReadFileAt(folder.Get(), "big", "big", 100, room, listed);
    ASSERT_FALSE(bounded);
    EXPECT_EQ(bounded.error().Text(), "read big: file is larger than 100 bytes");
    // A FIFO without a writer reads empty at once: asked what it is, it is refused.
    auto odd = ReadFileAt(folder.Get(), "fifo", "fifo", 1 << 20, room, listed);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().Text(), "read fifo: not a regular file");
  }
}

}  // namespace
}  // namespace ravlin::sys
