#include "config/env.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "base/utf8.h"
#include "envfile/envfile.h"

namespace ravlin::config {

Paths PathsFor(std::string_view home) {
  Paths p;
  p.MURN_DIR = std::string(home) + "/.murn";
  p.SERVERS_DIR = base::JoinPath({p.MURN_DIR, "servers"});
  p.RECIPES_JSON = base::JoinPath({p.MURN_DIR, "catalogue", "recipes.json"});
  p.RECIPES_DIR = base::JoinPath({p.MURN_DIR, "recipes"});
  p.VENDOR_DIR = base::JoinPath({p.MURN_DIR, "vendor"});
  p.BACKUP_DIR = base::JoinPath({p.MURN_DIR, "backups"});
  p.CATALOGUE_DIR = base::JoinPath({p.MURN_DIR, "catalogue"});
  return p;
}

std::string EnvKeys(const EnvMap& env) {
  std::vector<std::string> keys;
  keys.reserve(env.size());
  for (const auto& kv : env) keys.push_back(kv.first);
  return base::GoList(keys);
}

base::Result<EnvMap> ReadEnv(const std::string& filePath, int dir_fd) {
  auto env = dir_fd == AT_FDCWD
                 ? envfile::readFile(filePath)
                 : envfile::ReadFileAt(dir_fd, filePath.substr(filePath.rfind('/') + 1), filePath);
  if (!env) return env;
  // Env files hold secrets: only the keys go to the log.
  if (base::log::Enabled(base::log::Level::kDebug)) {
    base::log::Debug(fmt::format("read {} from {}", EnvKeys(*env), filePath));
  }
  return env;
}

namespace {

void WarnBrokenLink(const std::string& path, std::vector<std::string>* warnings = nullptr) {
  std::string text = fmt::format("broken symlink in your murn config folders: {}", path);
  if (warnings) {
    warnings->push_back(std::move(text));
  } else {
    base::log::Warn(text);
  }
}

std::optional<std::string> ResolveLinks(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

}  // namespace

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// A folder's entries in byte order of their names, typed as they stand on disk.
struct Listing {
  struct Entry {
    std::string name;
    unsigned char type;  // DT_DIR, DT_LNK, DT_REG or DT_UNKNOWN
  };
  std::unique_ptr<DIR, DirCloser> dir;
  std::vector<Entry> entries;
};

base::Result<Listing> ListDirectory(const std::string& directory) {
  Listing listing;
  listing.dir.reset(::opendir(directory.c_str()));
  if (!listing.dir) return base::Fail(base::ErrnoError("open", directory, errno));
  int fd = ::dirfd(listing.dir.get());
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(listing.dir.get());
    if (d == nullptr) {
      if (errno != 0) return base::Fail(base::ErrnoError("readdirent", directory, errno));
      break;
    }
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode)   ? DT_DIR
               : S_ISLNK(st.st_mode) ? DT_LNK
               : S_ISREG(st.st_mode) ? DT_REG
                                     : DT_UNKNOWN;
      }
    }
    listing.entries.push_back({std::string(name), type});
  }
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const Listing::Entry& a, const Listing::Entry& b) { return a.name < b.name; });
  return listing;
}

}  // namespace

std::string JoinName(std::string_view clean_dir, std::string_view name) {
  if (clean_dir == ".") return std::string(name);
  std::string path;
  path.reserve(clean_dir.size() + 1 + name.size());
  path.append(clean_dir);
  if (path != "/") path += '/';
  path.append(name);
  return path;
}

base::Result<std::vector<std::string>> GetAllFoldersInDirectory(const std::string& directory) {
  auto listing = ListDirectory(directory);
  if (!listing) return base::Fail(std::move(listing.error()));
  if (listing->entries.empty()) return base::Fail(fmt::format("directory is empty: {}", directory));
  std::vector<std::string> folders;
  for (const auto& entry : listing->entries) {
    if (entry.type != DT_DIR && entry.type != DT_LNK) continue;
    std::string path = base::JoinPath({directory, entry.name});
    auto resolved = ResolveLinks(path);
    if (!resolved) {
      WarnBrokenLink(path);
      continue;
    }
    struct stat st;
    if (::stat(resolved->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(entry.name);
  }
  return folders;
}

base::Result<std::vector<DirEntry>> GetAllFilesInDirectory(const std::string& directory,
                                                           std::vector<std::string>* warnings) {
  auto listing = ListDirectory(directory);
  if (!listing) return base::Fail(std::move(listing.error()));
  const std::string dir = base::CleanPath(directory);
  // Whether a plain file here resolves to itself: the folder's own path resolves
  // and the folder can be searched. Asked once, it spares a call per file.
  std::optional<bool> plain_files_resolve;
  std::vector<DirEntry> files;
  for (auto& entry : listing->entries) {
    std::string path = JoinName(dir, entry.name);
    if (base::Extension(base::TrimWhiteSpace(path)) != ".env") continue;
    if (entry.type == DT_REG) {
      if (!plain_files_resolve) {
        plain_files_resolve = ResolveLinks(dir).has_value() &&
                              ::faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) == 0;
      }
      if (*plain_files_resolve) {
        files.push_back({std::move(entry.name)});
        continue;
      }
    }
    auto resolved = ResolveLinks(path);
    if (!resolved) {
      WarnBrokenLink(path, warnings);
      continue;
    }
    struct stat st;
    if (::stat(resolved->c_str(), &st) != 0) {
      return base::Fail(base::ErrnoError("stat", *resolved, errno));
    }
    if (S_ISDIR(st.st_mode)) continue;
    files.push_back({std::move(entry.name)});
  }
  return files;
}

}  // namespace ravlin::config
