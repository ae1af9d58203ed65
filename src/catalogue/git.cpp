#include "catalogue/git.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "sys/fd.h"

namespace ravlin::catalogue {
namespace {

namespace fs = std::filesystem;

bool Exists(const std::string& dir) {
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 || errno != ENOENT;
}

// The lock that makes clones of one folder take turns: an open file description lock
// (flock's kind, through fcntl: <sys/file.h> is our own here), so two opens in one process
// exclude each other as two processes do, and the lock goes when its descriptor closes.
base::Result<sys::UniqueFd> Lock(const std::string& path, Deadline deadline,
                                 const CloneOptions& options) {
  sys::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return base::Fail(base::ErrnoError("open", path, errno));
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  while (::fcntl(fd.Get(), F_OFD_SETLK, &whole) != 0) {
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES)
      return base::Fail(base::ErrnoError("lock", path, errno));
    if (options.stop.stop_requested())
      return base::Fail("waiting for the lock " + path + " stopped");
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::Fail(base::ErrorKind::kTimeout, "waiting for the lock " + path +
                                                       " timed out after " +
                                                       base::DurationText(options.time_limit));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fd;
}

// Temporary folders are made only under the lock, so any found there are left by a
// clone that was killed.
void RemoveStaleTemporaries(const std::string& parent, const std::string& prefix) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    if (entry.path().filename().string().starts_with(prefix)) fs::remove_all(entry.path(), ec);
  }
}

base::Status CloneBranch(const std::string& dir, const std::string& url, const char* branch,
                         const CloneOptions& options, Deadline deadline) {
  // A single-branch clone fetches only the tags on that branch; the fetch adds the rest.
  if (auto cloned = RunGit({"clone", "--quiet", "--single-branch", "--no-recurse-submodules",
                            "--branch", branch, "--", url, dir},
                           url, options, deadline);
      !cloned)
    return cloned;
  return RunGit({"-C", dir, "fetch", "--quiet", "--tags", "origin"}, url, options, deadline);
}

}  // namespace

base::Status Clone(const std::string& dir, const std::string& url, const CloneOptions& options) {
  if (Exists(dir)) {
    base::log::Debug("{} already exists", dir);
    return {};
  }
  const Deadline deadline = std::chrono::steady_clock::now() + options.time_limit;
  const fs::path target = fs::path(dir).lexically_normal();
  const std::string parent = target.parent_path().empty() ? "." : target.parent_path().string();
  const std::string name = target.filename().string();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return base::Fail(base::ErrnoError("mkdir", parent, ec.value()));

  auto lock = Lock(parent + "/" + name + ".lock", deadline, options);
  if (!lock) return base::Fail(lock.error());
  if (Exists(dir)) {  // cloned by the caller we waited for
    base::log::Debug("{} already exists", dir);
    return {};
  }
  RemoveStaleTemporaries(parent, name + ".tmp-");
  static std::atomic<unsigned> serial{0};
  const std::string tmp = fmt::format("{}/{}.tmp-{}-{}", parent, name, ::getpid(), ++serial);

  base::log::Debug("{} does not exist, attempting to git clone from {}", dir, url);
  if (!CloneBranch(tmp, url, "master", options, deadline)) {
    base::log::Debug("cloning {} default branch failed, attempting from main branch", url);
    fs::remove_all(tmp, ec);
    if (auto second = CloneBranch(tmp, url, "main", options, deadline); !second) {
      fs::remove_all(tmp, ec);
      if (second.error().kind == base::ErrorKind::kUnauthenticated)
        return base::Fail(
            fmt::format("unable to clone {}, does {} exist?", base::BaseName(dir), url));
      return second;
    }
  }
  // Never over a folder that appeared meanwhile (made by hand, say): that one stays.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dir.c_str(), RENAME_NOREPLACE) != 0) {
    int e = errno;
    fs::remove_all(tmp, ec);
    if (e != EEXIST) return base::Fail(base::ErrnoError("rename", tmp, e));
  }
  base::log::Debug("{} has been git cloned successfully", dir);
  return {};
}

}  // namespace ravlin::catalogue
