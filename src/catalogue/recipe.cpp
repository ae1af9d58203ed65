#include "catalogue/recipe.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "base/log.h"
#include "base/path.h"
#include "catalogue/catalogue.h"
#include "catalogue/http_date.h"
#include "catalogue/web.h"

namespace ravlin::recipe {
namespace {

namespace log = base::log;

std::unexpected<base::Error> Errno(std::string_view op, std::string_view path) {
  return std::unexpected(base::ErrnoError(op, path, errno));
}

base::Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errno("open", path);
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto e = Errno("read", path);
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

base::Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno("write", path);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string DirName(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A fresh name beside path, created exclusively with mode (less the umask).
base::Result<std::pair<int, std::string>> CreateTemporary(const std::string& path, unsigned mode) {
  std::random_device random;
  const std::string dir = DirName(path);
  const std::string file = base::BaseName(path);
  for (int attempt = 0;; ++attempt) {
    // O_EXCL settles the rare clash of two random names.
    std::string name = fmt::format("{}/.{}.tmp-{}-{:08x}", dir, file, ::getpid(), random());
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{fd, name};
    if (errno != EEXIST || attempt == 100) return Errno("open", name);
  }
}

}  // namespace

base::Error CatalogueOfflineError(std::string_view cause) {
  return base::Error{fmt::format("catalogue offline: {}", cause),
                     base::ErrorKind::kCatalogueOffline};
}

base::Status ReplaceFile(const std::string& requested, std::string_view data, unsigned new_mode) {
  std::string path = requested;
  // A link stays a link: its target is what gets replaced.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  const bool exists = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);

  auto temp = CreateTemporary(path, new_mode);
  if (!temp) return std::unexpected(temp.error());
  const int fd = temp->first;
  const std::string& temp_path = temp->second;
  // Whatever fails, the old file stays as it was and the temporary goes.
  auto written = [&]() -> base::Status {
    base::Status s;
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) {
      s = Errno("chmod", temp_path);
    } else if (s = WriteAll(fd, data, temp_path); s && ::fsync(fd) != 0) {
      s = Errno("sync", temp_path);
    }
    if (::close(fd) != 0 && s) s = Errno("close", temp_path);
    if (s && ::rename(temp_path.c_str(), path.c_str()) != 0) {
      s = Errno("rename", temp_path + " " + path);
    }
    return s;
  }();
  if (!written) {
    ::unlink(temp_path.c_str());
    return written;
  }
  // The rename itself survives a crash only once the folder is flushed.
  int dir = ::open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

base::Result<bool> recipeCatalogueFSIsLatest(const catalogue::Settings& settings) {
  auto response = web::Do(settings, "HEAD", settings.RECIPE_CATALOGUE_URL);
  if (!response) return std::unexpected(CatalogueOfflineError(response.error().Text()));

  auto header = response->headers.find("last-modified");
  if (header == response->headers.end() || header->second.empty()) {
    // Without a date the cache cannot be shown to be current: the web copy,
    // which the server just proved reachable, is read instead.
    log::Debug(
        "no Last-Modified from the recipe catalogue, file system cache taken as out-of-date");
    return false;
  }
  auto modified = ParseHTTPDate(header->second.front());
  if (!modified) return std::unexpected(modified.error());

  struct stat st {};
  if (::stat(settings.RECIPES_JSON.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      log::Debug("no recipe catalogue found in file system cache");
      return false;
    }
    return Errno("stat", settings.RECIPES_JSON);
  }
  if (*modified <= static_cast<std::int64_t>(st.st_mtim.tv_sec)) {
    log::Debug("file system cached recipe catalogue is up-to-date");
    return true;
  }
  log::Debug("file system cached recipe catalogue is out-of-date");
  return false;
}

base::Status readRecipeCatalogueFS(const catalogue::Settings& settings,
                                   RecipeCatalogue& catalogue) {
  auto data = ReadWholeFile(settings.RECIPES_JSON);
  if (!data) return std::unexpected(data.error());
  if (auto s = DecodeCatalogue(*data, catalogue); !s) return s;
  log::Debugf("read recipe catalogue from file system cache in {}", settings.RECIPES_JSON);
  return {};
}

base::Status readRecipeCatalogueWeb(const catalogue::Settings& settings,
                                    RecipeCatalogue& catalogue) {
  auto read = web::ReadJSON(settings, settings.RECIPE_CATALOGUE_URL, [&](std::string_view body) {
    return DecodeCatalogue(body, catalogue, Trailing::kIgnore);
  });
  if (!read) return read;
  if (auto s = ReplaceFile(settings.RECIPES_JSON, EncodeCatalogue(catalogue), 0764); !s) return s;
  log::Debugf("read recipe catalogue from web at {}", settings.RECIPE_CATALOGUE_URL);
  return {};
}

base::Result<RecipeCatalogue> ReadRecipeCatalogue(const catalogue::Settings& settings) {
  RecipeCatalogue catalogue;
  if (auto s = catalogue::EnsureCatalogue(settings); !s) return std::unexpected(s.error());

  bool cache_is_latest = false;
  if (auto latest = recipeCatalogueFSIsLatest(settings); latest) {
    cache_is_latest = *latest;
  } else if (latest.error().Is(base::ErrorKind::kCatalogueOffline)) {
    log::Error(latest.error().Text());
    log::Error("unable to retrieve catalogue from internet, using local copy.");
    cache_is_latest = true;
  } else {
    return std::unexpected(latest.error());
  }

  auto read = cache_is_latest ? readRecipeCatalogueFS(settings, catalogue)
                              : readRecipeCatalogueWeb(settings, catalogue);
  if (!read) return std::unexpected(read.error());
  return catalogue;
}

base::Result<RecipeCatalogue> ReadRecipeCatalogue() {
  return ReadRecipeCatalogue(catalogue::DefaultSettings());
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

}  // namespace ravlin::recipe
