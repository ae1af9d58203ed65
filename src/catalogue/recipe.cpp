#include "catalogue/recipe.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/log.h"
#include "catalogue/catalogue.h"
#include "http/client.h"
#include "http/date.h"
#include "sys/file.h"

namespace ravlin::catalogue {
namespace log = base::log;

http::HTTPRetryClient CatalogueClient(const Settings& settings) {
  http::Options options = settings.http;
  options.max_body_bytes = kMaxCatalogueBytes;  // as for the cache file
  return http::NewHTTPRetryClient(options);
}

base::Result<bool> RecipeCatalogueFsIsLatest(const Settings& settings) {
  auto client = CatalogueClient(settings);
  return RecipeCatalogueFsIsLatest(settings, client);
}

base::Result<bool> RecipeCatalogueFsIsLatest(const Settings& settings,
                                             http::HTTPRetryClient& client) {
  auto response = client.Do("HEAD", settings.recipe_catalogue_url);
  if (!response)
    return base::Fail(base::ErrorKind::kUnavailable, kOffline,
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
  if (::stat(settings.recipes_json.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      log::Debug("no recipe catalogue found in file system cache");
      return false;
    }
    return base::Fail(base::ErrnoError("stat", settings.recipes_json, errno));
  }
  if (*modified <= static_cast<std::int64_t>(st.st_mtim.tv_sec)) {
    log::Debug("file system cached recipe catalogue is up-to-date");
    return true;
  }
  log::Debug("file system cached recipe catalogue is out-of-date");
  return false;
}

base::Status ReadRecipeCatalogueFs(const Settings& settings, RecipeCatalogue& catalogue) {
  auto data = sys::ReadFile(settings.recipes_json, kMaxCatalogueBytes);
  if (!data) return base::Fail(data.error());
  if (auto s = DecodeCatalogue(*data, catalogue); !s) return s;
  log::Debug("read recipe catalogue from file system cache in {}", settings.recipes_json);
  return {};
}

base::Status ReadRecipeCatalogueWeb(const Settings& settings, RecipeCatalogue& catalogue) {
  auto client = CatalogueClient(settings);
  return ReadRecipeCatalogueWeb(settings, client, catalogue);
}

base::Status ReadRecipeCatalogueWeb(const Settings& settings, http::HTTPRetryClient& client,
                                    RecipeCatalogue& catalogue) {
  RecipeCatalogue decoded;
  auto read = http::ReadJSON(client, settings.recipe_catalogue_url, [&](std::string_view body) {
    return DecodeCatalogue(body, decoded, Trailing::kIgnore);
  });
  if (!read) return read;
  // A cache file that its next read would refuse is not written, nor taken.
  if (auto s = CheckCacheFile(decoded); !s) return s;
  // The cache is a copy: when it cannot be written the old one stays, and the
  // catalogue just read is used all the same.
  if (auto written = WriteCacheFile(settings.recipes_json, decoded); !written) {
    log::Error(fmt::format("recipe catalogue cache {} not written: {}", settings.recipes_json,
                           written.error().Text()));
  }
  if (catalogue.empty()) {
    catalogue.swap(decoded);
  } else {
    for (auto& [name, meta] : decoded) catalogue.insert_or_assign(name, std::move(meta));
  }
  log::Debug("read recipe catalogue from web at {}", settings.recipe_catalogue_url);
  return {};
}

base::Status WriteCacheFile(const std::string& path, const RecipeCatalogue& catalogue) {
  return sys::ReplaceFileWith(path, 0644, [&](const sys::Writer& write) {
    base::Status status;
    EncodeCatalogue(catalogue, [&](std::string_view piece) {
      if (status) status = write(piece);
    });
    return status;
  });
}

void LogCatalogueOffline(const base::Error& offline) {
  log::Error(offline.Text());
  log::Error("unable to retrieve catalogue from internet, using local copy.");
}

base::Result<RecipeCatalogue> ReadRecipeCatalogue(const Settings& settings) {
  RecipeCatalogue catalogue;
  if (auto s = EnsureCatalogue(settings); !s) return base::Fail(s.error());

  auto client = CatalogueClient(settings);
  bool cache_is_latest = false;
  if (auto latest = RecipeCatalogueFsIsLatest(settings, client); latest) {
    cache_is_latest = *latest;
  } else if (latest.error().Is(kOffline)) {
    LogCatalogueOffline(latest.error());
    cache_is_latest = true;
  } else {
    return base::Fail(latest.error());
  }

  auto read = cache_is_latest ? ReadRecipeCatalogueFs(settings, catalogue)
                              : ReadRecipeCatalogueWeb(settings, client, catalogue);
  if (!read) return base::Fail(read.error());
  return catalogue;
}

std::vector<std::string> GetRecipeCatalogueVersions(const std::string& recipe_name,
                                                    const RecipeCatalogue& catalogue) {
  std::vector<std::string> versions;
  auto it = catalogue.find(recipe_name);
  if (it == catalogue.end() || !it->second.versions) return versions;
  for (const auto& map : *it->second.versions) {
    for (const auto& [version, services] : map) versions.push_back(version);
  }
  return versions;
}

}  // namespace ravlin::catalogue
