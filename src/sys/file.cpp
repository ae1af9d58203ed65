#include "sys/file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "base/path.h"
#include "sys/fd.h"

namespace ravlin::sys {
namespace {

std::unexpected<base::Error> Errno(std::string_view op, std::string_view path) {
  return base::Fail(base::ErrnoError(op, path, errno));
}

base::Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno("write", path);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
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
  const std::string dir = DirName(path);
  const std::string file = base::BaseName(path);
  for (int attempt = 0;; ++attempt) {
    // O_EXCL settles the rare clash of two random names.
    std::string name = fmt::format("{}/.{}.tmp-{}-{:08x}", dir, file, ::getpid(), random());
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd) return Temporary{std::move(fd), std::move(name)};
    if (errno != EEXIST || attempt == 100) return Errno("open", name);
  }
}

}  // namespace

base::Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Errno("open", path);
  std::string data;
  struct stat st {};
  if (::fstat(fd.Get(), &st) == 0 && st.st_size > 0) {
    data.reserve(std::min(static_cast<size_t>(st.st_size), max_bytes) + 1);
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno("read", path);
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > max_bytes) {
      return base::Fail(fmt::format("read {}: file is larger than {} bytes", path, max_bytes));
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

base::Status ReplaceFile(const std::string& requested, std::string_view data, unsigned new_mode) {
  std::string path = requested;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  const bool exists = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);

  auto temp = CreateTemporary(path, new_mode);
  if (!temp) return base::Fail(temp.error());
  // Whatever fails, the old file stays as it was and the temporary goes.
  auto written = [&]() -> base::Status {
    base::Status s;
    if (exists && ::fchmod(temp->fd.Get(), st.st_mode & 07777) != 0) {
      s = Errno("chmod", temp->path);
    } else if (s = WriteAll(temp->fd.Get(), data, temp->path); s && ::fsync(temp->fd.Get()) != 0) {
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
