#include "catalogue/recipe.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/log.h"
#include "catalogue/catalogue.h"
#include "http/client.h"
#include "http/date.h"
#include "sys/file.h"

namespace ravlin::catalogue {
namespace log = base::log;

base::Result<bool> recipeCatalogueFSIsLatest(const Settings& settings) {
  auto response = http::Do(settings.http, "HEAD", settings.RECIPE_CATALOGUE_URL);
  if (!response)
    return base::Fail(base::ErrorKind::kCatalogueOffline,
                      "catalogue offline: " + response.error().Text());

  auto header = response->headers.find("last-modified");
  if (header == response->headers.end() || header->second.empty()) {
    // Without a date the cache cannot be shown to be current: the web copy,
    // which the server just proved reachable, is read instead.
    log::Debug(
        "no Last-Modified from the recipe catalogue, file system cache taken as out-of-date");
    return false;
  }
  auto modified = http::ParseHTTPDate(header->second.front());
  if (!modified) return base::Fail(modified.error());

  struct stat st {};
  if (::stat(settings.RECIPES_JSON.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      log::Debug("no recipe catalogue found in file system cache");
      return false;
    }
    return base::Fail(base::ErrnoError("stat", settings.RECIPES_JSON, errno));
  }
  if (*modified <= static_cast<std::int64_t>(st.st_mtim.tv_sec)) {
    log::Debug("file system cached recipe catalogue is up-to-date");
    return true;
  }
  log::Debug("file system cached recipe catalogue is out-of-date");
  return false;
}

base::Status readRecipeCatalogueFS(const Settings& settings, RecipeCatalogue& catalogue) {
  auto data = sys::ReadFile(settings.RECIPES_JSON, kMaxCatalogueBytes);
  if (!data) return base::Fail(data.error());
  if (auto s = DecodeCatalogue(*data, catalogue); !s) return s;
  log::Debugf("read recipe catalogue from file system cache in {}", settings.RECIPES_JSON);
  return {};
}

base::Status readRecipeCatalogueWeb(const Settings& settings, RecipeCatalogue& catalogue) {
  http::Options options = settings.http;
  options.max_body_bytes = kMaxCatalogueBytes;  // as for the cache file
  auto read = http::ReadJSON(options, settings.RECIPE_CATALOGUE_URL, [&](std::string_view body) {
    return DecodeCatalogue(body, catalogue, Trailing::kIgnore);
  });
  if (!read) return read;
  if (auto s = sys::ReplaceFile(settings.RECIPES_JSON, EncodeCatalogue(catalogue), 0764); !s) {
    return s;
  }
  log::Debugf("read recipe catalogue from web at {}", settings.RECIPE_CATALOGUE_URL);
  return {};
}

base::Result<RecipeCatalogue> ReadRecipeCatalogue(const Settings& settings) {
  RecipeCatalogue catalogue;
  if (auto s = EnsureCatalogue(settings); !s) return base::Fail(s.error());

  bool cache_is_latest = false;
  if (auto latest = recipeCatalogueFSIsLatest(settings); latest) {
    cache_is_latest = *latest;
  } else if (latest.error().kind == base::ErrorKind::kCatalogueOffline) {
    log::Error(latest.error().Text());
    log::Error("unable to retrieve catalogue from internet, using local copy.");
    cache_is_latest = true;
  } else {
    return base::Fail(latest.error());
  }

  auto read = cache_is_latest ? readRecipeCatalogueFS(settings, catalogue)
                              : readRecipeCatalogueWeb(settings, catalogue);
  if (!read) return base::Fail(read.error());
  return catalogue;
}

std::vector<std::string> GetRecipeCatalogueVersions(const std::string& recipeName,
                                                    const RecipeCatalogue& catalogue) {
  std::vector<std::string> versions;
  auto it = catalogue.find(recipeName);
  if (it == catalogue.end() || !it->second.Versions) return versions;
  for (const auto& map : *it->second.Versions) {
    for (const auto& [version, services] : map) versions.push_back(version);
  }
  return versions;
}

}  // namespace ravlin::catalogue
