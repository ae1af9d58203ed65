// App records: discovery of app env files, reading them, stack names, ordering.
#pragma once

#include <fcntl.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "envfile/envfile.h"
#include "sys/parallel.h"

namespace ravlin::config {

using envfile::EnvMap;

struct AppFile {
  std::string path;
  std::string server;
};

using AppFiles = std::map<std::string, AppFile>;

// One configured app, a plain value: its stack name is worked out once, when
// the app is read, and kept in Env under "STACK_NAME".
struct App {
  std::string name;
  std::string recipe;
  std::string domain;
  EnvMap env;
  std::string server;
  std::string path;

  // The Docker Swarm stack name: Env's "STACK_NAME", else derived from the name.
  std::string StackName() const;
};

// The app env files of the servers under servers_dir (SERVERS_DIR); a list of
// one empty name means every server folder there. The folders are listed on up
// to `workers` threads; what comes out (files, warnings and their order, the
// error) is that of one walk in order.
base::Result<AppFiles> LoadAppFiles(const std::string& servers_dir,
                                    const std::vector<std::string>& servers,
                                    std::size_t workers = sys::DefaultWorkers());
// Reads every app of the map, on up to `workers` threads; the first failure in
// map order is the error.
base::Result<std::vector<App>> GetApps(const AppFiles& app_files, const std::string& recipe_filter,
                                       std::size_t workers = sys::DefaultWorkers());
// ByName: lower-cased names compared byte by byte (not stable).
void SortByName(std::vector<App>& apps);

namespace detail {
// The two steps of reading one app, file to map and map to record. With
// dir_fd, the file is opened in that folder (the folder of its Path).
base::Result<App> ReadAppEnvFile(const AppFile& app_file, const std::string& name,
                                 int dir_fd = AT_FDCWD);
// Also records the stack name in the env map unless the file names one.
base::Result<App> NewApp(EnvMap env, const std::string& name, const AppFile& app_file);
// The order SortByName gives.
bool ByNameLess(const App& a, const App& b);
}  // namespace detail

}  // namespace ravlin::config
