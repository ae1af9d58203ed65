#include "sys/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "base/path.h"
#include "base/write.h"
#include "sys/fd.h"

namespace ravlin::sys {
namespace {

std::unexpected<base::Error> Errno(std::string_view op, std::string_view path) {
  return base::Fail(base::ErrnoError(op, path, errno));
}

std::string DirName(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

struct Temporary {
  UniqueFd fd;
  std::string path;
};

// A fresh name beside path, created exclusively with mode (less the umask).
base::Result<Temporary> CreateTemporary(const std::string& path, unsigned mode) {
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    // O_EXCL settles the rare clash of two random names.
    std::string name = detail::TemporaryName(path, ::getpid(), random());
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd) return Temporary{std::move(fd), std::move(name)};
    if (errno != EEXIST || attempt == 100) return Errno("open", name);
  }
}

// A writer killed in the middle leaves its temporary behind: one whose pid no
// process has any more is removed. (A pid taken again by another process keeps
// its file until that one ends; a live writer's file is never touched.)
void RemoveStaleTemporaries(const std::string& path) {
  const std::string dir = DirName(path);
  const std::string prefix = fmt::format(".{}.tmp-", base::BaseName(path));
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    long pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || end == rest.data() || *end != '-' || pid <= 0) continue;
    if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

std::string detail::TemporaryName(const std::string& path, long pid, unsigned random) {
  return fmt::format("{}/.{}.tmp-{}-{:08x}", DirName(path), base::BaseName(path), pid, random);
}

base::Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes) {
  return ReadFileAt(AT_FDCWD, path, path, max_bytes);
}

namespace {

// read(2) again when a signal cut it short.
ssize_t ReadSome(int fd, char* into, size_t room) {
  ssize_t n;
  do {
    n = ::read(fd, into, room);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

base::Result<std::string> ReadFileAt(int dir_fd, const std::string& name, const std::string& path,
                                     std::size_t max_bytes) {
  std::string room;
  auto read = ReadFileAt(dir_fd, name.c_str(), path, max_bytes, room);
  if (!read) return base::Fail(std::move(read.error()));
  return std::string(*read);  // sized to the file, not to the room
}

base::Result<std::string_view> ReadFileAt(int dir_fd, const char* name, std::string_view path,
                                          std::size_t max_bytes, std::string& room,
                                          Listed listed) {
  // O_NOCTTY: a terminal named like the file must not become ours.
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return Errno("open", path);
  // A short regular file, as most are here, costs its reads alone: what kind of
  // file it is is asked only when the first read is odd (nothing, an error, a
  // full buffer). A device or FIFO is odd at once: it never ends, ends empty or
  // has nothing yet (the open did not wait).
  constexpr size_t kHead = 16384;
  if (room.size() < kHead) room.resize(kHead);
  const size_t want = std::min(room.size(), max_bytes);
  size_t used = 0;
  if (const ssize_t n = ReadSome(fd.Get(), room.data(), want);
      n > 0 && static_cast<size_t>(n) < want) {
    used = static_cast<size_t>(n);
    if (listed == Listed::kRegular) return std::string_view(room.data(), used);
    const ssize_t more = ReadSome(fd.Get(), room.data() + used, want - used);
    if (more == 0) return std::string_view(room.data(), used);
    if (more > 0) used += static_cast<size_t>(more);
  } else if (n > 0) {
    used = static_cast<size_t>(n);
  }

  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Errno("stat", path);
  if (S_ISDIR(st.st_mode)) return base::Fail(base::ErrnoError("read", path, EISDIR));
  // A device or FIFO may never end (/dev/urandom) or may block: only files.
  if (!S_ISREG(st.st_mode)) return base::Fail(fmt::format("read {}: not a regular file", path));
  const auto too_large = [&] {
    return base::Fail(fmt::format("read {}: file is larger than {} bytes", path, max_bytes));
  };
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
  // Room for one byte more than the size: a file that grew since is still caught
  // at the bound. Files whose size says nothing (such as in /proc) grow the room.
  const size_t room_max = std::max(max_bytes, max_bytes + 1);
  room.resize(std::max({room.size(), static_cast<size_t>(st.st_size) + 1, used + 1}));
  for (;;) {
    if (used == room.size()) {
      if (used >= room_max) return too_large();
      room.resize(std::min(room.size() * 2, room_max));
    }
    const ssize_t n = ReadSome(fd.Get(), room.data() + used, room.size() - used);
    if (n < 0) return Errno("read", path);
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (used > max_bytes) return too_large();
  return std::string_view(room.data(), used);
}

base::Status ReplaceFileWith(const std::string& requested, unsigned new_mode,
                             const std::function<base::Status(const Writer& write)>& produce) {
  std::string path = requested;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  const bool exists = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);

  RemoveStaleTemporaries(path);
  auto temp = CreateTemporary(path, new_mode);
  if (!temp) return base::Fail(temp.error());
  // Whatever fails, the old file stays as it was and the temporary goes.
  auto written = [&]() -> base::Status {
    base::Status s;
    if (exists && ::fchmod(temp->fd.Get(), st.st_mode & 07777) != 0) {
      s = Errno("chmod", temp->path);
    } else if (s = produce([&](std::string_view piece) -> base::Status {
                 if (!base::WriteAll(temp->fd.Get(), piece)) return Errno("write", temp->path);
                 return {};
               });
               s && ::fsync(temp->fd.Get()) != 0) {
      s = Errno("sync", temp->path);
    }
    if (::close(temp->fd.Release()) != 0 && s) s = Errno("close", temp->path);
    if (s && ::rename(temp->path.c_str(), path.c_str()) != 0) {
      s = Errno("rename", temp->path + " " + path);
    }
    return s;
  }();
  if (!written) {
    ::unlink(temp->path.c_str());
    return written;
  }
  // The rename itself survives a crash only once the folder is flushed.
  if (UniqueFd dir(::open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
    ::fsync(dir.Get());
  }
  return {};
}

}  // namespace ravlin::sys
