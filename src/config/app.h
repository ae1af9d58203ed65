// App records: discovery of app env files, reading them, stack names, ordering.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ravlin::config {

using EnvMap = std::map<std::string, std::string>;

// The env map that all copies of one App record share. StackName writes into
// it from the event loop and from a status poll, so every access is guarded.
class SharedEnv {
 public:
  explicit SharedEnv(EnvMap values) : values_(std::move(values)) {}
  EnvMap Snapshot() const;
  std::optional<std::string> Get(const std::string& key) const;
  // Returns the value under key, storing make() there first when absent.
  template <class F>
  std::string GetOrInsert(const std::string& key, F make) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) it = values_.emplace(key, make()).first;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  EnvMap values_;
};

struct AppFile {
  std::string Path;
  std::string Server;
};

using AppFiles = std::map<std::string, AppFile>;

struct App {
  std::string Name;
  std::string Recipe;
  std::string Domain;
  std::shared_ptr<SharedEnv> Env;  // shared by every copy of the record
  std::string Server;
  std::string Path;

  // The Docker Swarm stack name; records a derived name in Env under "STACK_NAME".
  std::string StackName() const;
  // A copy with an env map of its own (what a status poll takes).
  App DeepCopy() const;
};

base::Result<AppFiles> LoadAppFiles(const std::vector<std::string>& servers);
// LoadAppFiles over a given servers folder instead of SERVERS_DIR.
base::Result<AppFiles> LoadAppFilesIn(const std::string& serversDir,
                                      const std::vector<std::string>& servers);
base::Result<std::vector<App>> GetApps(const AppFiles& appFiles, const std::string& recipeFilter);
base::Result<App> GetApp(const AppFiles& appFiles, const std::string& name);
base::Result<App> readAppEnvFile(const AppFile& appFile, const std::string& name);
base::Result<App> newApp(EnvMap env, const std::string& name, const AppFile& appFile);

// ByName: lower-cased names compared byte by byte (not stable).
bool ByNameLess(const App& a, const App& b);
// The text ByName compares: the name lower-cased per character (invalid UTF-8 as U+FFFD).
std::string ByNameKey(std::string_view name);
void SortByName(std::vector<App>& apps);

}  // namespace ravlin::config
