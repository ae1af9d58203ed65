/*
 * Lists folders and examines single paths by direct system calls. ListFolder takes an entry's type
 * from its directory record or, failing that, from fstatat, then sorts; TypeOf shares the mode
 * mapping but follows links. Nothing is kept between calls, so an answer describes the disk only
 * as it was then.
 */
#include "sys/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

#include "sys/fd.h"

namespace ravlin::sys {
namespace {

EntryType TypeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISLNK(mode)) return EntryType::kLink;
  if (S_ISREG(mode)) return EntryType::kRegular;
  return EntryType::kOther;
}

}  // namespace

base::Result<FolderListing> ListFolder(const std::string& path) {
  // The entries by getdents64 into a buffer of our own: opendir would also ask
  // fstat for a buffer size, a call per folder.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY));
  if (!fd) return base::Fail(base::ErrnoError("open", path, errno));
  FolderListing listing;
  std::vector<FolderEntry>& entries = listing.entries;
  alignas(dirent64) char buf[32768];
  for (;;) {
    const ssize_t got = ::getdents64(fd.Get(), buf, sizeof buf);
    if (got < 0) return base::Fail(base::ErrnoError("readdirent", path, errno));
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf + at);
      // Records vary in length: d_reclen leads to the next one.
      at += d->d_reclen;
      std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      EntryType type = d->d_type == DT_DIR   ? EntryType::kDirectory
                       : d->d_type == DT_LNK ? EntryType::kLink
                       : d->d_type == DT_REG ? EntryType::kRegular
                                             : EntryType::kOther;
      // Some file systems leave the type to be asked for.
      if (d->d_type == DT_UNKNOWN) {
        // An entry removed since it was read fails here and stays listed as kOther.
        struct stat st;
        if (::fstatat(fd.Get(), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = TypeOfMode(st.st_mode);
        }
      }
      // name points into buf, which the next getdents64 overwrites, so the entry keeps the arena's
      // view.
      entries.push_back({listing.names.Put(name), type});
    }
  }
  // Bytes compare as unsigned: "B" (0x42) comes before "a" (0x61).
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return listing;
}

std::optional<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

// stat follows links, so kLink never comes back and a dangling link fails.
base::Result<EntryType> TypeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::ErrnoError("stat", path, errno));
  return TypeOfMode(st.st_mode);
}

bool CanSearch(const std::string& path) {
  // AT_EACCESS asks for the effective ids, which opening an entry goes by, not the real ones.
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace ravlin::sys
