// The recipe catalogue: every recipe with its metadata and published versions,
// read from the web document or from its cache file in the catalogue folder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "catalogue/settings.h"
#include "http/client.h"

namespace ravlin::catalogue {

// The catalogue's web endpoint could not be reached (kind kUnavailable).
inline constexpr base::ErrorDetail kOffline{"catalogue offline"};

// Field order is the order of the cache file.
struct Image {
  std::string image;
  std::string rating;
  std::string source;
  std::string url;
  bool operator==(const catalogue::Image&) const = default;
};

struct Features {
  std::string backups;
  std::string email;
  std::string healthcheck;
  catalogue::Image image;
  std::int64_t status = 0;
  std::string tests;
  std::string sso;
  bool operator==(const Features&) const = default;
};

struct ServiceMeta {
  std::string image;
  std::string tag;
  bool operator==(const ServiceMeta&) const = default;
};

// One entry of the versions list: version text -> service name -> service.
using VersionServices = std::map<std::string, std::map<std::string, ServiceMeta>>;
using RecipeVersions = std::vector<VersionServices>;

struct RecipeMeta {
  std::string category;
  std::string default_branch;
  std::string description;
  catalogue::Features features;
  std::string icon;
  std::string name;
  std::string repository;
  std::string sshurl;
  // Absent or null in the document: no list (written as null); [] stays [].
  std::optional<RecipeVersions> versions;
  std::string website;
  bool operator==(const RecipeMeta&) const = default;
};

using RecipeCatalogue = std::map<std::string, RecipeMeta>;

class Source;

// The catalogue from the cache file when it is at least as new as the web
// document (or the web cannot be reached), else from the web, which then
// replaces the cache file. Errors pass unchanged. ReadCatalogue with its defaults.
base::Result<RecipeCatalogue> ReadRecipeCatalogue(const Settings& settings);

// How one read of the catalogue goes.
struct ReadOptions {
  // The read before found the web unreachable: while it still is, the two offline
  // lines are not written again (once per outage). Unset, every offline read writes them.
  bool was_offline = false;
};

struct CatalogueRead {
  base::Result<RecipeCatalogue> catalogue;  // or the error that ended the read
  // The web could not be reached, so the cache file was read (or tried).
  bool offline = false;
};

// The one read of the catalogue, through the settings' source: EnsureCatalogue, the
// freshness check, then the cache file or the web. A web that cannot be reached writes two error
// lines (its error, then the fallback) and the cache file is read. A stop of settings.http.stop
// ends the clone, the retry waits and a transfer in flight.
CatalogueRead ReadCatalogue(const Settings& settings, const ReadOptions& options = {});

// Every version text of the recipe, map after map of its list; [] for an unknown recipe.
std::vector<std::string> GetRecipeCatalogueVersions(const std::string& recipe_name,
                                                    const RecipeCatalogue& catalogue);

// The steps of the read, which hands them one source (its GET takes the connection
// its HEAD left open). The freshness check fails with kind kUnavailable and detail kOffline
// ("catalogue offline: %s") when the web endpoint cannot be reached, which the read
// falls back from to the cache file; any other error ends it.
base::Result<bool> RecipeCatalogueFsIsLatest(const Settings& settings, Source& source);
base::Status ReadRecipeCatalogueFs(const Settings& settings, Source& source,
                                   RecipeCatalogue& catalogue);
// The cache file, through the settings' source.
base::Status ReadRecipeCatalogueFs(const Settings& settings, RecipeCatalogue& catalogue);
// A cache file that cannot be written is one error line; the catalogue is read.
base::Status ReadRecipeCatalogueWeb(const Settings& settings, Source& source,
                                    RecipeCatalogue& catalogue);

// Decoding and encoding by the catalogue's reading and writing rules. A document
// whose records would take more than twice its size and 16 MiB is refused.
enum class Trailing { kRefuse, kIgnore };  // text after the first JSON value
base::Status DecodeCatalogue(std::string_view json, RecipeCatalogue& catalogue,
                             Trailing trailing = Trailing::kRefuse);
std::string EncodeCatalogue(const RecipeCatalogue& catalogue);
// The same bytes, handed to out in pieces of about 64 KiB.
void EncodeCatalogue(const RecipeCatalogue& catalogue,
                     const std::function<void(std::string_view)>& out);
std::size_t EncodedSize(const RecipeCatalogue& catalogue);
// Whether the catalogue's cache file would be read back: no larger than
// kMaxCatalogueBytes, its records within what its size allows.
base::Status CheckCacheFile(const RecipeCatalogue& catalogue);
// Replaces the cache file at path, a piece at a time; a new one is 0644 less the umask.
base::Status WriteCacheFile(const std::string& path, const RecipeCatalogue& catalogue);

// The largest cache file read; the web document has the same bound.
inline constexpr std::size_t kMaxCatalogueBytes = 64u << 20;

}  // namespace ravlin::catalogue
