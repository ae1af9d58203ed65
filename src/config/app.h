// App records: discovery of app env files, reading them, stack names, ordering.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text_arena.h"
#include "config/app_list.h"
#include "envfile/envfile.h"
#include "sys/parallel.h"

namespace ravlin::config {

using envfile::EnvMap;

// Where one app's env file is and which server's folder holds it: views of
// texts that the AppFiles holding it (or the caller) keeps.
struct AppFile {
  std::string_view path;
  std::string_view server;
  bool regular = false;  // the folder's listing saw a regular file (not a link)
};

// The app env files found, by app name in name order, each name once, over
// one arena of their texts.
class AppFiles {
 public:
  using value_type = std::pair<std::string_view, AppFile>;
  using const_iterator = std::vector<value_type>::const_iterator;

  AppFiles() = default;
  // By hand (tests, tools); a name given again replaces the earlier file.
  AppFiles(std::initializer_list<value_type> files);

  std::size_t size() const { return files_.size(); }
  bool empty() const { return files_.empty(); }
  const value_type& operator[](std::size_t at) const { return files_[at]; }
  const_iterator begin() const { return files_.begin(); }
  const_iterator end() const { return files_.end(); }
  const_iterator find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != end(); }

 private:
  friend base::Result<AppFiles> LoadAppFiles(const std::string&, const std::vector<std::string>&,
                                             std::size_t);
  base::TextArena texts_;
  std::vector<value_type> files_;  // in name order
};

// One configured app as reading makes it: a plain value with texts of its
// own. Its stack name is worked out once, when the app is read, and kept in
// Env under "STACK_NAME". A list keeps it as an AppView (app_list.h).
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
// Reads every app of the files, on up to `workers` threads, into one list in
// name order; the first failure in that order is the error.
base::Result<AppList> GetApps(const AppFiles& app_files, const std::string& recipe_filter,
                              std::size_t workers = sys::DefaultWorkers());
// ByName: lower-cased names compared byte by byte (not stable).
void SortByName(AppList& apps);

namespace detail {
// The two steps of reading one app, file to map and map to record. With
// dir_fd, the file is opened in that folder (the folder of its Path).
base::Result<App> ReadAppEnvFile(const AppFile& app_file, std::string_view name,
                                 int dir_fd = AT_FDCWD);
// Also records the stack name in the env map unless the file names one.
base::Result<App> NewApp(EnvMap env, std::string_view name, const AppFile& app_file);
// The two steps without a record of its own: the file's map with the stack
// name recorded, and the recipe, domain and stack name as views of its values (a load
// packs these into its list). The errors are worded as the record's.
struct AppFields {
  std::string_view recipe, domain, stack_name;
};
base::Result<EnvMap> ReadAppEnv(const AppFile& app_file, std::string_view name, int dir_fd);
// What reading says of a file it could not read, and the debug line of an
// app's env that it did.
base::Error CouldNotRead(std::string_view name, const base::Error& why);
void LogRead(const EnvMap& env, std::string_view path);
base::Result<AppFields> FieldsOf(EnvMap& env, std::string_view name);
// The order SortByName gives, by the apps' names.
bool ByNameLess(std::string_view a, std::string_view b);
}  // namespace detail

}  // namespace ravlin::config
