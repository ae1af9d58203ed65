// The recipe catalogue: every recipe with its metadata and published versions,
// read from the web document or from its cache file in the catalogue folder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "catalogue/settings.h"

namespace ravlin::recipe {

// Field order is the order of the cache file.
struct Image {
  std::string Image;
  std::string Rating;
  std::string Source;
  std::string URL;
  bool operator==(const recipe::Image&) const = default;
};

struct Features {
  std::string Backups;
  std::string Email;
  std::string Healthcheck;
  recipe::Image Image;
  std::int64_t Status = 0;
  std::string Tests;
  std::string SSO;
  bool operator==(const Features&) const = default;
};

struct ServiceMeta {
  std::string Image;
  std::string Tag;
  bool operator==(const ServiceMeta&) const = default;
};

// One entry of the versions list: version text -> service name -> service.
using VersionServices = std::map<std::string, std::map<std::string, ServiceMeta>>;
using RecipeVersions = std::vector<VersionServices>;

struct RecipeMeta {
  std::string Category;
  std::string DefaultBranch;
  std::string Description;
  recipe::Features Features;
  std::string Icon;
  std::string Name;
  std::string Repository;
  std::string SSHURL;
  // Absent or null in the document: no list (written as null); [] stays [].
  std::optional<RecipeVersions> Versions;
  std::string Website;
  bool operator==(const RecipeMeta&) const = default;
};

using RecipeCatalogue = std::map<std::string, RecipeMeta>;

// "catalogue offline: %s", of kind kCatalogueOffline; cause is the failed request's message.
base::Error CatalogueOfflineError(std::string_view cause);

// The catalogue from the cache file when it is at least as new as the web
// document (or the web cannot be reached), else from the web, which then
// replaces the cache file. Errors pass unchanged.
base::Result<RecipeCatalogue> ReadRecipeCatalogue(const catalogue::Settings& settings);
base::Result<RecipeCatalogue> ReadRecipeCatalogue();  // the built-in settings

// Every version text of the recipe, map after map of its list; [] for an unknown recipe.
std::vector<std::string> GetRecipeCatalogueVersions(const std::string& recipeName,
                                                    const RecipeCatalogue& catalogue);

// The steps of ReadRecipeCatalogue.
base::Result<bool> recipeCatalogueFSIsLatest(const catalogue::Settings& settings);
base::Status readRecipeCatalogueFS(const catalogue::Settings& settings, RecipeCatalogue& catalogue);
base::Status readRecipeCatalogueWeb(const catalogue::Settings& settings,
                                    RecipeCatalogue& catalogue);

// Decoding and encoding by the catalogue's reading and writing rules.
enum class Trailing { kRefuse, kIgnore };  // text after the first JSON value
base::Status DecodeCatalogue(std::string_view json, RecipeCatalogue& catalogue,
                             Trailing trailing = Trailing::kRefuse);
std::string EncodeCatalogue(const RecipeCatalogue& catalogue);

// Replaces path by a file holding data, through a temporary file in the same
// folder that is flushed and renamed over it: a failure leaves the old file as
// it was. Keeps an existing file's permission bits; a new one gets new_mode
// less the umask.
base::Status ReplaceFile(const std::string& path, std::string_view data, unsigned new_mode);

}  // namespace ravlin::recipe
