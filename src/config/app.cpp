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

std::string DeriveStackName(const std::string& app_name) {
  std::string name = app_name;
  std::replace(name.begin(), name.end(), '.', '_');
  if (name.size() > kMaxStackName) {
    std::string cut = name.substr(0, kMaxStackName);
    base::log::Debug("trimming {} to {} to avoid runtime limits", name, cut);
    name = std::move(cut);
  }
  return name;
}

}  // namespace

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
  sys::ForEachParallel(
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
        return a.name != b.name ? a.name < b.name : a.server < b.server;
      },
      workers);
  AppFiles app_files;
  for (size_t k = 0; k < found.size(); ++k) {
    if (k + 1 < found.size() && found[k + 1].name == found[k].name) continue;
    const Found& f = found[k];
    app_files.emplace_hint(app_files.end(), std::string(f.name),
                           AppFile{JoinName(listed[f.server].dir, f.file->name), names[f.server]});
  }
  return app_files;
}

base::Result<std::vector<App>> GetApps(const AppFiles& app_files, const std::string& recipe_filter,
                                       size_t workers) {
  std::vector<const AppFiles::value_type*> entries;
  entries.reserve(app_files.size());
  for (const auto& entry : app_files) entries.push_back(&entry);

  // Read side by side in batches of one folder each, the folder opened once per
  // batch; the results are taken in map order, so the first error is that of
  // one walk.
  std::vector<std::vector<size_t>> batches;
  {
    std::unordered_map<std::string_view, size_t> open_batch;
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string& path = entries[i]->second.path;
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
  // Read into place; of the failures only each batch's first is kept (its
  // indices ascend), and the first of those in map order is the error.
  std::vector<App> apps(entries.size());
  std::vector<std::optional<std::pair<size_t, base::Error>>> failed(batches.size());
  auto read_batch = [&](size_t b) {
    const std::string& first = entries[batches[b].front()]->second.path;
    const size_t slash = first.rfind('/');
    // O_PATH: no read right on the folder is needed; a failure leaves each
    // file to be opened by its whole path, with the errors that gives.
    sys::UniqueFd dir(slash == std::string::npos
                          ? -1
                          : ::open(first.substr(0, std::max<size_t>(slash, 1)).c_str(),
                                   O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (size_t i : batches[b]) {
      auto app =
          detail::ReadAppEnvFile(entries[i]->second, entries[i]->first, dir ? dir.Get() : AT_FDCWD);
      if (!app) {
        failed[b].emplace(i, std::move(app.error()));
        return;
      }
      apps[i] = std::move(*app);
    }
  };
  sys::ForEachParallel(batches.size(), read_batch, workers);

  const std::optional<std::pair<size_t, base::Error>>* first_failure = nullptr;
  for (const auto& f : failed) {
    if (f && (!first_failure || f->first < (*first_failure)->first)) first_failure = &f;
  }
  if (first_failure) return base::Fail((*first_failure)->second);
  if (!recipe_filter.empty()) {
    std::erase_if(apps, [&](const App& app) { return app.recipe != recipe_filter; });
  }
  // The reader threads' heaps hold what parsing freed; it goes back now.
  ::malloc_trim(0);
  return apps;
}

base::Result<App> detail::ReadAppEnvFile(const AppFile& app_file, const std::string& name,
                                         int dir_fd) {
  auto env = ReadEnv(app_file.path, dir_fd);
  if (!env) {
    return base::Fail(
        fmt::format("env file for {} couldn't be read: {}", name, env.error().message));
  }
  if (base::log::Enabled(base::log::Level::kDebug)) {
    base::log::Debug(fmt::format("read env {} from {}", EnvKeys(*env), app_file.path));
  }
  auto app = detail::NewApp(std::move(*env), name, app_file);
  if (!app) {
    return base::Fail(fmt::format("env file for {} has issues: {}", name, app.error().message));
  }
  return app;
}

base::Result<App> detail::NewApp(EnvMap env, const std::string& name, const AppFile& app_file) {
  App app;
  if (auto it = env.find("DOMAIN"); it != env.end()) app.domain = it->second;
  if (auto it = env.find("RECIPE"); it != env.end()) {
    app.recipe = it->second;
  } else if (auto type = env.find("TYPE"); type != env.end()) {
    app.recipe = type->second;
  } else {
    return base::Fail(fmt::format("{} is missing the TYPE env var?", name));
  }
  app.name = name;
  env.try_emplace("STACK_NAME", DeriveStackName(name));
  env.Compact();
  app.env = std::move(env);
  app.server = app_file.server;
  app.path = app_file.path;
  return app;
}

bool detail::ByNameLess(const App& a, const App& b) {
  return base::LowerCase(a.name) < base::LowerCase(b.name);
}

void SortByName(std::vector<App>& apps) {
  // Lower-case each name once rather than twice per comparison.
  std::vector<std::string> keys(apps.size());
  constexpr size_t kSlice = 4096;
  sys::ForEachParallel((apps.size() + kSlice - 1) / kSlice, [&](size_t s) {
    for (size_t i = s * kSlice; i < std::min(apps.size(), (s + 1) * kSlice); ++i) {
      keys[i] = base::LowerCase(apps[i].name);
    }
  });
  std::vector<size_t> order(apps.size());
  std::iota(order.begin(), order.end(), size_t{0});
  sys::SortParallel(order.begin(), order.end(),
                    [&](size_t x, size_t y) { return keys[x] < keys[y]; });
  keys = {};
  // The permutation applied in place, cycle by cycle: no second vector of apps.
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    App held = std::move(apps[start]);
    size_t at = start;
    while (order[at] != start) {
      const size_t from = order[at];
      apps[at] = std::move(apps[from]);
      order[at] = at;
      at = from;
    }
    apps[at] = std::move(held);
    order[at] = at;
  }
}

}  // namespace ravlin::config
