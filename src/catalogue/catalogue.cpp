/*
 * Makes sure the catalogue folder exists: it looks the folder up and, only when it is absent,
 * hands Clone the repository URL built from the settings together with their trust, proxies, time
 * limit and stop.
 */
#include "catalogue/catalogue.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/log.h"
#include "base/path.h"
#include "catalogue/git.h"

namespace ravlin::catalogue {

std::string detail::CatalogueRepositoryURL(const Settings& settings) {
  return settings.repos_base_url + "/" + settings.catalogue_json_repo_name + ".git";
}

base::Status EnsureCatalogue(const Settings& settings) {
  std::string dir = base::JoinPath({settings.murn_dir, "catalogue"});
  struct stat st;
  // A lookup that fails for another reason than ENOENT, EACCES say, counts as present too, so no
  // clone is tried.
  if (::stat(dir.c_str(), &st) == 0 || errno != ENOENT) return {};
  CloneOptions options;
  options.trust = {settings.http.ca_file, settings.http.ca_dir};
  options.proxies = settings.http.proxies;  // the clone goes where the catalogue read goes
  options.time_limit = settings.clone_time_limit;
  options.search_path = settings.search_path;
  options.stop = settings.http.stop;  // the read's command ends, and its clone with it
  if (auto cloned = Clone(dir, detail::CatalogueRepositoryURL(settings), options); !cloned)
    return cloned;
  base::log::Debug("cloned catalogue repository to {}", dir);
  return {};
}

}  // namespace ravlin::catalogue
