#include "config/env.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <climits>
#include <optional>

#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "base/utf8.h"
#include "envfile/envfile.h"
#include "sys/dir.h"

namespace ravlin::config {

Paths PathsFor(std::string_view home) {
  Paths p;
  // Joined as plain text, so "/home/op/" gives "/home/op//.murn"; JoinPath cleans the paths made
  // from it.
  p.murn_dir = std::string(home) + "/.murn";
  p.servers_dir = base::JoinPath({p.murn_dir, "servers"});
  p.recipes_json = base::JoinPath({p.murn_dir, "catalogue", "recipes.json"});
  p.catalogue_dir = base::JoinPath({p.murn_dir, "catalogue"});
  return p;
}

std::string EnvKeys(const EnvMap& env) {
  std::vector<std::string> keys;
  keys.reserve(env.size());
  for (const auto& kv : env) keys.emplace_back(kv.first);
  return base::ListText(keys);
}

base::Result<EnvMap> ReadEnv(const std::string& file_path, int dir_fd) {
  auto env =
      dir_fd == AT_FDCWD
          ? envfile::ReadFile(file_path)
          : envfile::ReadFileAt(dir_fd, file_path.substr(file_path.rfind('/') + 1), file_path);
  if (!env) return env;
  LogEnvRead(*env, file_path);
  return env;
}

void LogEnvRead(const EnvMap& env, std::string_view path) {
  // Env files hold secrets: only the keys go to the log.
  if (base::log::Enabled(base::log::Level::kDebug)) {
    base::log::Debug(fmt::format("read {} from {}", EnvKeys(env), path));
  }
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

}  // namespace

void JoinNameInto(std::string& path, std::string_view clean_dir, std::string_view name) {
  path.clear();
  if (clean_dir != ".") {
    path.reserve(clean_dir.size() + 1 + name.size());
    path.append(clean_dir);
    if (path != "/") path += '/';
  }
  path.append(name);
}

base::Result<Folders> GetAllFoldersInDirectory(const std::string& directory) {
  auto listing = sys::ListFolder(directory);
  if (!listing) return base::Fail(std::move(listing.error()));
  if (listing->entries.empty()) {
    return base::Fail(fmt::format("directory is empty: {}", directory));
  }
  // A folder here (not a link) resolves when the directory does and can be
  // searched, and the whole fits a path: asked once, it spares calls per folder.
  const std::optional<std::string> resolved_dir = sys::RealPath(directory);
  const bool dir_searchable = resolved_dir && sys::CanSearch(directory);
  Folders folders;
  for (const auto& entry : listing->entries) {
    if (entry.type != sys::EntryType::kDirectory && entry.type != sys::EntryType::kLink) continue;
    if (entry.type == sys::EntryType::kDirectory && dir_searchable &&
        resolved_dir->size() + 1 + entry.name.size() < PATH_MAX) {
      folders.names.emplace_back(entry.name);
      folders.resolves.push_back(1);
      continue;
    }
    std::string path = base::JoinPath({directory, entry.name});
    auto resolved = sys::RealPath(path);
    if (!resolved) {
      WarnBrokenLink(path);
      continue;
    }
    auto type = sys::TypeOf(*resolved);
    if (type && *type == sys::EntryType::kDirectory) {
      folders.names.emplace_back(entry.name);
      folders.resolves.push_back(0);
    }
  }
  return folders;
}

base::Result<FolderFiles> GetAllFilesInDirectory(const std::string& directory,
                                                 std::vector<std::string>* warnings,
                                                 bool resolves) {
  auto listing = sys::ListFolder(directory);
  if (!listing) return base::Fail(std::move(listing.error()));
  const std::string dir = base::CleanPath(directory);
  // Whether a plain file here resolves to itself: the folder's own path resolves
  // and the folder can be searched. Asked once, it spares a call per file.
  std::optional<bool> plain_files_resolve;
  FolderFiles found{{}, std::move(listing->names)};
  std::string path;
  for (const auto& entry : listing->entries) {
    // A name that ends in ".env" has that extension whatever its folder; any
    // other is judged by its whole path, as the trimmed path may end elsewhere.
    if (!entry.name.ends_with(".env")) {
      JoinNameInto(path, dir, entry.name);
      if (base::Extension(base::TrimWhiteSpace(path)) != ".env") continue;
    }
    if (entry.type == sys::EntryType::kRegular) {
      if (!plain_files_resolve) {
        plain_files_resolve = (resolves || sys::RealPath(dir)) && sys::CanSearch(dir);
      }
      if (*plain_files_resolve) {
        found.files.push_back({entry.name, true});
        continue;
      }
    }
    JoinNameInto(path, dir, entry.name);
    auto resolved = sys::RealPath(path);
    if (!resolved) {
      WarnBrokenLink(path, warnings);
      continue;
    }
    auto type = sys::TypeOf(*resolved);
    if (!type) return base::Fail(std::move(type.error()));
    if (*type == sys::EntryType::kDirectory) continue;
    found.files.push_back({entry.name, false});
  }
  return found;
}

}  // namespace ravlin::config
