/*
 * Reads the recipe catalogue from the web or from its cache file, and rewrites that file after a
 * web read. ReadCatalogue leads: it calls EnsureCatalogue, compares the web document's
 * Last-Modified with the cache file's modification time, then runs one of the two readers. The
 * check and the reader share one Source, while the cache file is written directly, not through it.
 * A web that cannot be reached is marked kOffline and leads to the cache file; other errors end
 * the read.
 */
#include "catalogue/recipe.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "base/log.h"
#include "catalogue/catalogue.h"
#include "catalogue/source.h"
#include "http/client.h"
#include "http/date.h"
#include "sys/file.h"

namespace ravlin::catalogue {
namespace log = base::log;
namespace {

// The settings may supply their own source; when they have no factory, or it returns null, the
// system's files and HTTP client are used. The caller owns the result.
std::unique_ptr<Source> SourceOf(const Settings& settings) {
  if (settings.source) {
    if (auto source = settings.source()) return source;
  }
  return std::make_unique<SystemSource>(settings);
}

}  // namespace

SystemSource::SystemSource(const Settings& settings) : options_(settings.http) {
  // Sets the bound on this source's own copy of the options; the settings stay as they were.
  options_.max_body_bytes = kMaxCatalogueBytes;  // as for the cache file
}

SystemSource::~SystemSource() = default;

base::Result<std::optional<std::int64_t>> SystemSource::Modified(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A missing file is an answer, not an error: nullopt lets the caller go to the web. Other stat
    // failures are returned as errors.
    if (errno == ENOENT) return std::nullopt;
    return base::Fail(base::ErrnoError("stat", path, errno));
  }
  // Whole seconds, the precision of an HTTP date, so the two can be compared.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

base::Result<std::string> SystemSource::Read(const std::string& path, std::size_t max_bytes) {
  return sys::ReadFile(path, max_bytes);
}

base::Result<http::Response> SystemSource::Fetch(std::string_view method, const std::string& url) {
  // Made on the first fetch and then kept, so a source that just reads the cache file never builds
  // a client.
  if (!client_) client_.emplace(options_);
  return client_->Do(method, url);
}

base::Result<bool> RecipeCatalogueFsIsLatest(const Settings& settings, Source& source) {
  auto response = source.Fetch("HEAD", settings.recipe_catalogue_url);
  // Any failure of the HEAD request becomes kOffline, whatever its own kind, and its text is kept
  // for the log.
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
  // Unlike a missing date, one that cannot be parsed is an error and ends the read.
  if (!modified) return base::Fail(modified.error());

  auto cached = source.Modified(settings.recipes_json);
  if (!cached) return base::Fail(cached.error());
  // This tests whether a time was returned, not its value: a file dated 0 still counts as present.
  if (!*cached) {
    log::Debug("no recipe catalogue found in file system cache");
    return false;
  }
  // Equal times count as current: web 1000 and cache 1000 give true, web 1001 and cache 1000 give
  // false.
  if (*modified <= **cached) {
    log::Debug("file system cached recipe catalogue is up-to-date");
    return true;
  }
  log::Debug("file system cached recipe catalogue is out-of-date");
  return false;
}

base::Status ReadRecipeCatalogueFs(const Settings& settings, Source& source,
                                   RecipeCatalogue& catalogue) {
  auto data = source.Read(settings.recipes_json, kMaxCatalogueBytes);
  if (!data) return base::Fail(data.error());
  // Text after the JSON value is refused here by default, while the web reader ignores it. A
  // damaged cache file is an error; there is no second try from the web.
  if (auto s = DecodeCatalogue(*data, catalogue); !s) return s;
  log::Debug("read recipe catalogue from file system cache in {}", settings.recipes_json);
  return {};
}

base::Status ReadRecipeCatalogueFs(const Settings& settings, RecipeCatalogue& catalogue) {
  // The temporary source lives until the end of this full expression, so it outlasts the call that
  // uses it.
  return ReadRecipeCatalogueFs(settings, *SourceOf(settings), catalogue);
}

base::Status ReadRecipeCatalogueWeb(const Settings& settings, Source& source,
                                    RecipeCatalogue& catalogue) {
  // Decoded apart from the caller's catalogue, which stays untouched if the fetch, the decoding or
  // the size check fails.
  RecipeCatalogue decoded;
  auto read = http::DecodeJSONAnswer(
      source.Fetch("GET", settings.recipe_catalogue_url),
      [&](std::string_view body) { return DecodeCatalogue(body, decoded, Trailing::kIgnore); });
  if (!read) return read;
  // A cache file that its next read would refuse is not written, nor taken.
  if (auto s = CheckCacheFile(decoded); !s) return s;
  // The cache is a copy: when it cannot be written the old one stays, and the
  // catalogue just read is used all the same.
  if (auto written = WriteCacheFile(settings.recipes_json, decoded); !written) {
    log::Error(fmt::format("recipe catalogue cache {} not written: {}", settings.recipes_json,
                           written.error().Text()));
  }
  // Must come after the cache file is written, as both branches take the contents of decoded. A
  // catalogue that already has entries is merged into: reading {a, b} into {b, c} replaces b, adds
  // a and keeps c, while the cache file holds just a and b.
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
      // The encoder's callback returns nothing and so cannot stop it. After a failed write the
      // remaining pieces are skipped, and that first error is the one returned.
      if (status) status = write(piece);
    });
    return status;
  });
}

CatalogueRead ReadCatalogue(const Settings& settings, const ReadOptions& options) {
  CatalogueRead read;
  if (auto s = EnsureCatalogue(settings); !s) {
    read.catalogue = base::Fail(s.error());
    return read;
  }
  auto source = SourceOf(settings);

  bool cache_is_latest = false;
  if (auto latest = RecipeCatalogueFsIsLatest(settings, *source); latest) {
    cache_is_latest = *latest;
  } else if (latest.error().Is(kOffline)) {
    // Set before the cache file is tried, so the caller learns of the outage even if that read
    // fails too.
    read.offline = true;
    if (!options.was_offline) {
      log::Error(latest.error().Text());
      log::Error("unable to retrieve catalogue from internet, using local copy.");
    }
    // Nothing was compared; this just selects the cache file. If there is none, its read error
    // becomes the result.
    cache_is_latest = true;
  } else {
    read.catalogue = base::Fail(latest.error());
    return read;
  }

  RecipeCatalogue catalogue;
  auto status = cache_is_latest ? ReadRecipeCatalogueFs(settings, *source, catalogue)
                                : ReadRecipeCatalogueWeb(settings, *source, catalogue);
  if (status) {
    read.catalogue = std::move(catalogue);
  } else {
    // Whatever a failed read left in the local catalogue is dropped, so the caller gets a full
    // catalogue or an error.
    read.catalogue = base::Fail(status.error());
  }
  return read;
}

base::Result<RecipeCatalogue> ReadRecipeCatalogue(const Settings& settings) {
  // The offline flag is lost here, so a caller who wants the outage logged once has to use
  // ReadCatalogue.
  return ReadCatalogue(settings).catalogue;
}

std::vector<std::string> GetRecipeCatalogueVersions(const std::string& recipe_name,
                                                    const RecipeCatalogue& catalogue) {
  std::vector<std::string> versions;
  auto it = catalogue.find(recipe_name);
  if (it == catalogue.end() || !it->second.versions) return versions;
  for (const auto& map : *it->second.versions) {
    // List order is kept, but within one map versions come in text order, so "10.0" precedes
    // "9.0". A version found in two maps is returned twice. For example, [{1.1, 1.0}, {0.9}] gives
    // 1.0, 1.1, 0.9.
    for (const auto& [version, services] : map) versions.push_back(version);
  }
  return versions;
}

}  // namespace ravlin::catalogue
