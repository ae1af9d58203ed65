#include "config/app.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "base/log.h"
#include "base/path.h"
#include "base/utf8.h"
#include "config/env.h"

namespace ravlin::config {

namespace {
constexpr size_t kMaxStackName = 45;  // Docker's limit on names derived from it
}

namespace {

std::string DeriveStackName(const std::string& appName) {
  std::string name = appName;
  std::replace(name.begin(), name.end(), '.', '_');
  if (name.size() > kMaxStackName) {
    std::string cut = name.substr(0, kMaxStackName);
    base::log::Debugf("trimming {} to {} to avoid runtime limits", name, cut);
    name = std::move(cut);
  }
  return name;
}

}  // namespace

std::string App::StackName() const {
  auto it = Env.find("STACK_NAME");
  return it != Env.end() ? it->second : DeriveStackName(Name);
}

base::Result<AppFiles> LoadAppFiles(const std::string& serversDir,
                                    const std::vector<std::string>& servers) {
  std::vector<std::string> names = servers;
  if (names.size() == 1 && names[0].empty()) {
    auto found = GetAllFoldersInDirectory(serversDir);
    if (!found) return std::unexpected(std::move(found.error()));
    names = std::move(*found);
  }
  base::log::Debugf("collecting metadata from {} servers: {}", names.size(),
                    fmt::join(names, ", "));

  AppFiles appFiles;
  for (const auto& server : names) {
    const std::string serverDir = base::JoinPath({serversDir, server});
    auto files = GetAllFilesInDirectory(serverDir);
    if (!files) {
      return base::Fail(
          fmt::format("server {} doesn't exist? Run \"murn server ls\" to check", server));
    }
    for (auto& file : *files) {
      std::string_view name = file.name;
      if (name.ends_with(".env")) name.remove_suffix(4);
      appFiles.insert_or_assign(std::string(name), AppFile{JoinName(serverDir, file.name), server});
    }
  }
  return appFiles;
}

base::Result<std::vector<App>> GetApps(const AppFiles& appFiles, const std::string& recipeFilter) {
  std::vector<App> apps;
  apps.reserve(appFiles.size());
  for (const auto& [name, appFile] : appFiles) {
    auto app = readAppEnvFile(appFile, name);
    if (!app) return std::unexpected(std::move(app.error()));
    if (!recipeFilter.empty() && app->Recipe != recipeFilter) continue;
    apps.push_back(std::move(*app));
  }
  return apps;
}

base::Result<App> GetApp(const AppFiles& appFiles, const std::string& name) {
  auto it = appFiles.find(name);
  if (it == appFiles.end()) return base::Fail(fmt::format("cannot find app with name {}", name));
  return readAppEnvFile(it->second, name);
}

base::Result<App> readAppEnvFile(const AppFile& appFile, const std::string& name) {
  auto env = ReadEnv(appFile.Path);
  if (!env) {
    return base::Fail(
        fmt::format("env file for {} couldn't be read: {}", name, env.error().message));
  }
  if (base::log::Enabled(base::log::Level::kDebug)) {
    base::log::Debug(fmt::format("read env {} from {}", EnvKeys(*env), appFile.Path));
  }
  auto app = newApp(std::move(*env), name, appFile);
  if (!app) {
    return base::Fail(fmt::format("env file for {} has issues: {}", name, app.error().message));
  }
  return app;
}

base::Result<App> newApp(EnvMap env, const std::string& name, const AppFile& appFile) {
  App app;
  if (auto it = env.find("DOMAIN"); it != env.end()) app.Domain = it->second;
  if (auto it = env.find("RECIPE"); it != env.end()) {
    app.Recipe = it->second;
  } else if (auto type = env.find("TYPE"); type != env.end()) {
    app.Recipe = type->second;
  } else {
    return base::Fail(fmt::format("{} is missing the TYPE env var?", name));
  }
  app.Name = name;
  env.try_emplace("STACK_NAME", DeriveStackName(name));
  app.Env = std::move(env);
  app.Server = appFile.Server;
  app.Path = appFile.Path;
  return app;
}

bool ByNameLess(const App& a, const App& b) {
  return base::LowerCase(a.Name) < base::LowerCase(b.Name);
}

void SortByName(std::vector<App>& apps) {
  // Lower-case each name once rather than twice per comparison.
  std::vector<std::string> keys;
  keys.reserve(apps.size());
  for (const auto& app : apps) keys.push_back(base::LowerCase(app.Name));
  std::vector<size_t> order(apps.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return keys[x] < keys[y]; });
  std::vector<App> sorted;
  sorted.reserve(apps.size());
  for (size_t i : order) sorted.push_back(std::move(apps[i]));
  apps = std::move(sorted);
}

}  // namespace ravlin::config
