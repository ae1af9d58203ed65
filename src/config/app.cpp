#include "config/app.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "base/log.h"
#include "base/path.h"
#include "base/utf8.h"
#include "config/env.h"
#include "sys/fd.h"
#include "sys/parallel.h"

namespace ravlin::config {

namespace {
constexpr size_t kMaxStackName = 45;  // Docker's limit on names derived from it
constexpr size_t kBatchSize = 64;     // files read by one task at start-up
}  // namespace

namespace {

std::string DeriveStackName(std::string_view app_name) {
  std::string name(app_name);
  std::replace(name.begin(), name.end(), '.', '_');
  if (name.size() > kMaxStackName) {
    std::string cut = name.substr(0, kMaxStackName);
    base::log::Debug("trimming {} to {} to avoid runtime limits", name, cut);
    name = std::move(cut);
  }
  return name;
}

// What reading says of a file whose map makes no record.
base::Error HasIssues(std::string_view name, const base::Error& why) {
  return base::Error{fmt::format("env file for {} has issues: {}", name, why.message)};
}

}  // namespace

AppFiles::AppFiles(std::initializer_list<value_type> files) {
  for (const auto& [name, file] : files) {
    const value_type entry{texts_.Put(name),
                           AppFile{texts_.Put(file.path), texts_.Put(file.server)}};
    auto at = std::lower_bound(files_.begin(), files_.end(), entry.first,
                               [](const value_type& e, std::string_view n) { return e.first < n; });
    if (at != files_.end() && at->first == entry.first) {
      *at = entry;
    } else {
      files_.insert(at, entry);
    }
  }
}

AppFiles::const_iterator AppFiles::find(std::string_view name) const {
  auto at = std::lower_bound(files_.begin(), files_.end(), name,
                             [](const value_type& e, std::string_view n) { return e.first < n; });
  return at != files_.end() && at->first == name ? at : files_.end();
}

std::string App::StackName() const {
  auto it = env.find("STACK_NAME");
  return it != env.end() ? std::string(it->second) : DeriveStackName(name);
}

base::Result<AppFiles> LoadAppFiles(const std::string& servers_dir,
                                    const std::vector<std::string>& servers, size_t workers) {
  std::vector<std::string> names = servers;
  if (names.size() == 1 && names[0].empty()) {
    auto found = GetAllFoldersInDirectory(servers_dir);
    if (!found) return base::Fail(std::move(found.error()));
    names = std::move(*found);
  }
  base::log::Debug("collecting metadata from {} servers: {}", names.size(), fmt::join(names, ", "));

  // The folders are listed side by side; what they give is taken in list order,
  // so warnings, errors and which server wins a name are those of one walk.
  struct Listed {
    std::string dir;
    base::Result<std::vector<DirEntry>> files;
    std::vector<std::string> warnings;
  };
  std::vector<Listed> listed(names.size());
  sys::ForEachParallelOpening(
      names.size(),
      [&](size_t i) {
        listed[i].dir = base::JoinPath({servers_dir, names[i]});
        listed[i].files = GetAllFilesInDirectory(listed[i].dir, &listed[i].warnings);
      },
      workers);

  // Every file by app name and server, so that of several files of one name the
  // one of the last server wins, as when each replaces the one before.
  struct Found {
    std::string_view name;
    size_t server;
    const DirEntry* file;
  };
  std::vector<Found> found;
  for (size_t i = 0; i < names.size(); ++i) {
    for (const auto& warning : listed[i].warnings) base::log::Warn(warning);
    if (!listed[i].files) {
      // Only a folder that is not there is reported as missing: one that cannot
      // be read says why.
      const base::Error& e = listed[i].files.error();
      if (e.NotFound()) {
        return base::Fail(
            fmt::format("server {} doesn't exist? Run \"murn server ls\" to check", names[i]));
      }
      return base::Fail(base::Wrap(fmt::format("server {} couldn't be read", names[i]), e));
    }
    for (const auto& file : *listed[i].files) {
      std::string_view name = file.name;
      if (name.ends_with(".env")) name.remove_suffix(4);
      found.push_back({name, i, &file});
    }
  }
  sys::SortParallel(
      found.begin(), found.end(),
      [](const Found& a, const Found& b) {
        const int order = a.name.compare(b.name);
        return order != 0 ? order < 0 : a.server < b.server;
      },
      workers);
  AppFiles app_files;
  size_t bytes = 0;
  for (const Found& f : found) bytes += listed[f.server].dir.size() + 1 + f.file->name.size();
  app_files.texts_ = base::TextArena(std::max<size_t>(bytes, 1));
  for (size_t k = 0; k < found.size(); ++k) {
    if (k + 1 < found.size() && found[k + 1].name == found[k].name) continue;
    const Found& f = found[k];
    // The name and the server are views of the path, which holds them both.
    const std::string_view path =
        app_files.texts_.Put(JoinName(listed[f.server].dir, f.file->name));
    const std::string_view name = path.substr(path.size() - f.file->name.size(), f.name.size());
    std::string_view server = path.substr(0, path.size() - f.file->name.size() - 1);
    server = server.substr(server.size() - std::min(server.size(), names[f.server].size()));
    if (server != names[f.server]) server = app_files.texts_.Put(names[f.server]);
    app_files.files_.push_back({name, AppFile{path, server}});
  }
  return app_files;
}

base::Result<AppList> GetApps(const AppFiles& app_files, const std::string& recipe_filter,
                              size_t workers) {
  // Read side by side in batches of one folder each, the folder opened once per
  // batch; the results are taken in name order, so the first error is that of
  // one walk.
  std::vector<std::vector<size_t>> batches;
  {
    std::unordered_map<std::string_view, size_t> open_batch;
    for (size_t i = 0; i < app_files.size(); ++i) {
      const std::string_view path = app_files[i].second.path;
      const size_t slash = path.rfind('/');
      std::string_view dir(path.data(), slash == std::string::npos ? 0 : slash);
      auto [it, fresh] = open_batch.try_emplace(dir, batches.size());
      if (fresh || batches[it->second].size() >= kBatchSize) {
        it->second = batches.size();
        batches.emplace_back();
      }
      batches[it->second].push_back(i);
    }
  }
  // Each batch packs its records into one block of its own, sized to them, and
  // puts the views in place; its folder is the list's once for all its batches.
  // Of the failures only each batch's first is kept (its indices ascend), and
  // the first of those in name order is the error.
  AppList list;
  std::vector<std::string_view> folders(batches.size());
  {
    std::unordered_map<std::string_view, std::string_view> kept;
    for (size_t b = 0; b < batches.size(); ++b) {
      const std::string_view folder = AppList::FolderOf(app_files[batches[b].front()].second.path);
      auto [at, fresh] = kept.try_emplace(folder);
      if (fresh) at->second = list.Texts().Put(folder);
      folders[b] = at->second;
    }
  }
  std::vector<AppView>& apps = list.Apps();
  apps.resize(app_files.size());
  std::vector<base::TextArena> blocks(batches.size());
  std::vector<std::optional<std::pair<size_t, base::Error>>> failed(batches.size());
  auto read_batch = [&](size_t b) {
    const std::string_view first = app_files[batches[b].front()].second.path;
    const size_t slash = first.rfind('/');
    // O_PATH: no read right on the folder is needed; a failure leaves each
    // file to be opened by its whole path, with the errors that gives.
    sys::UniqueFd dir(slash == std::string::npos
                          ? -1
                          : ::open(std::string(first.substr(0, std::max<size_t>(slash, 1))).c_str(),
                                   O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The maps are kept until the batch's block is sized; their texts go
    // into it without a record of their own.
    std::vector<EnvMap> envs(batches[b].size());
    std::vector<AppTexts> read(batches[b].size());
    for (size_t k = 0; k < batches[b].size(); ++k) {
      const auto& [name, file] = app_files[batches[b][k]];
      auto env = detail::ReadAppEnv(file, name, dir ? dir.Get() : AT_FDCWD);
      if (!env) {
        failed[b].emplace(batches[b][k], std::move(env.error()));
        return;
      }
      envs[k] = std::move(*env);
      auto fields = detail::FieldsOf(envs[k], name);
      if (!fields) {
        failed[b].emplace(batches[b][k], HasIssues(name, fields.error()));
        return;
      }
      read[k] = {name,      fields->recipe, fields->domain,          file.server,
                 file.path, &envs[k],       envs[k].at("STACK_NAME")};
    }
    size_t bytes = 0;
    for (const AppTexts& app : read) bytes += AppList::PackedBytes(app);
    blocks[b] = base::TextArena(std::max<size_t>(bytes, 1));
    char* room = blocks[b].Room(bytes);
    for (size_t k = 0; k < read.size(); ++k) {
      apps[batches[b][k]] = AppList::Pack(read[k], folders[b], room);
    }
  };
  sys::ForEachParallelOpening(batches.size(), read_batch, workers);

  const std::optional<std::pair<size_t, base::Error>>* first_failure = nullptr;
  for (const auto& f : failed) {
    if (f && (!first_failure || f->first < (*first_failure)->first)) first_failure = &f;
  }
  if (first_failure) return base::Fail((*first_failure)->second);
  for (base::TextArena& block : blocks) list.Texts().Absorb(std::move(block));
  if (!recipe_filter.empty()) {
    std::erase_if(apps, [&](const AppView& app) { return app.recipe != recipe_filter; });
  }
  apps.shrink_to_fit();
  // The reader threads' heaps hold what parsing freed; it goes back now.
  ::malloc_trim(0);
  return list;
}

base::Result<EnvMap> detail::ReadAppEnv(const AppFile& app_file, std::string_view name,
                                        int dir_fd) {
  auto env = ReadEnv(std::string(app_file.path), dir_fd);
  if (!env) {
    return base::Fail(
        fmt::format("env file for {} couldn't be read: {}", name, env.error().message));
  }
  if (base::log::Enabled(base::log::Level::kDebug)) {
    base::log::Debug(fmt::format("read env {} from {}", EnvKeys(*env), app_file.path));
  }
  return env;
}

base::Result<detail::AppFields> detail::FieldsOf(EnvMap& env, std::string_view name) {
  // The stack name first: the views below are of the map as it then is.
  const bool typed = env.contains("RECIPE") || env.contains("TYPE");
  if (!typed) return base::Fail(fmt::format("{} is missing the TYPE env var?", name));
  env.try_emplace("STACK_NAME", DeriveStackName(name));
  AppFields fields;
  fields.domain = env.at("DOMAIN");
  auto recipe = env.find("RECIPE");
  fields.recipe = recipe != env.end() ? recipe->second : env.at("TYPE");
  return fields;
}

base::Result<App> detail::ReadAppEnvFile(const AppFile& app_file, std::string_view name,
                                         int dir_fd) {
  auto env = ReadAppEnv(app_file, name, dir_fd);
  if (!env) return base::Fail(std::move(env.error()));
  auto app = detail::NewApp(std::move(*env), name, app_file);
  if (!app) return base::Fail(HasIssues(name, app.error()));
  return app;
}

base::Result<App> detail::NewApp(EnvMap env, std::string_view name, const AppFile& app_file) {
  auto fields = FieldsOf(env, name);
  if (!fields) return base::Fail(std::move(fields.error()));
  App app;
  app.domain = fields->domain;
  app.recipe = fields->recipe;
  app.name = name;
  app.server = app_file.server;
  app.path = app_file.path;
  env.Compact();  // after the copies: it moves the map's texts
  app.env = std::move(env);
  return app;
}

bool detail::ByNameLess(std::string_view a, std::string_view b) {
  return base::LowerCase(a) < base::LowerCase(b);
}

void SortByName(AppList& list) {
  std::vector<AppView>& apps = list.Apps();
  // Lower-case each name once rather than twice per comparison, into one
  // arena a slice; a name that lower-casing leaves as it is is its own key.
  constexpr size_t kSlice = 4096;
  const size_t slices = (apps.size() + kSlice - 1) / kSlice;
  std::vector<std::string_view> keys(apps.size());
  std::vector<base::TextArena> key_texts(slices);
  sys::ForEachParallel(slices, [&](size_t s) {
    for (size_t i = s * kSlice; i < std::min(apps.size(), (s + 1) * kSlice); ++i) {
      const std::string_view name = apps[i].name;
      const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
      });
      keys[i] = plain ? name : key_texts[s].Put(base::LowerCase(name));
    }
  });
  // A load gives the apps in byte order of their names: often that is the order.
  if (std::is_sorted(keys.begin(), keys.end())) return;
  std::vector<size_t> order(apps.size());
  std::iota(order.begin(), order.end(), size_t{0});
  sys::SortParallel(order.begin(), order.end(),
                    [&](size_t x, size_t y) { return keys[x] < keys[y]; });
  keys = {};
  // The permutation applied in place, cycle by cycle: no second vector of apps.
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    const AppView held = apps[start];
    size_t at = start;
    while (order[at] != start) {
      const size_t from = order[at];
      apps[at] = apps[from];
      order[at] = at;
      at = from;
    }
    apps[at] = held;
    order[at] = at;
  }
}

}  // namespace ravlin::config
