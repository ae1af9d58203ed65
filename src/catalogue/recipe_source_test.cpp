// The catalogue's read through a source of the test's own: a cache file and a web
// document held in memory, no web server. The real file system and web are read in
// recipe_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/recipe.h"
#include "catalogue/source.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace ravlin::catalogue {
namespace {

constexpr std::int64_t kCacheTime = 1797739200;  // Sun, 20 Dec 2026 04:00:00 GMT
constexpr const char* kCacheDate = "Sun, 20 Dec 2026 04:00:00 GMT";
constexpr const char* kLaterDate = "Sun, 20 Dec 2026 04:00:01 GMT";
const std::string kCacheDoc = R"({"cached": {"name": "from the cache"}})";
const std::string kWebDoc = R"({"web": {"name": "from the web", "versions": [{"1.0.0": {}}]}})";
constexpr const char* kFallback = "unable to retrieve catalogue from internet, using local copy.";

// A cache file (or none, or a look-up that fails) and the web's answers, each request
// recorded; every read's source is one more view of them.
struct Fake {
  base::Result<std::optional<std::int64_t>> modified = kCacheTime;
  std::string cache = kCacheDoc;
  std::map<std::string, base::Result<http::Response>> answers;  // by method
  std::vector<std::string> calls;                               // "stat", "read", "HEAD", "GET"
};

class FakeSource final : public Source {
 public:
  explicit FakeSource(Fake& fake) : fake_(fake) {}

  base::Result<std::optional<std::int64_t>> Modified(const std::string&) override {
    fake_.calls.emplace_back("stat");
    return fake_.modified;
  }
  base::Result<std::string> Read(const std::string&, std::size_t max_bytes) override {
    fake_.calls.emplace_back("read");
    if (!fake_.modified || !*fake_.modified) return base::Fail("open: no such file or directory");
    if (fake_.cache.size() > max_bytes) return base::Fail("file is larger than the bound");
    return fake_.cache;
  }
  base::Result<http::Response> Fetch(std::string_view method, const std::string&) override {
    fake_.calls.emplace_back(method);
    auto it = fake_.answers.find(std::string(method));
    if (it == fake_.answers.end()) return base::Fail("no answer for " + std::string(method));
    return it->second;
  }

 private:
  Fake& fake_;
};

http::Response Answer(const char* last_modified, std::string body = "") {
  http::Response r;
  r.status = 200;
  if (last_modified) r.headers["last-modified"] = {last_modified};
  r.body = std::move(body);
  return r;
}

// A catalogue folder that is there, so nothing is cloned; the cache file written by a
// web read lands in it.
struct Fixture {
  testsupport::TempDir dir;
  Settings settings;
  Fake source;
  Fixture() {
    settings.source = [this] { return std::make_unique<FakeSource>(source); };
    settings.murn_dir = dir.Path();
    settings.catalogue_dir = dir.Sub("catalogue");
    settings.recipes_json = dir.Sub("catalogue/recipes.json");
    settings.recipe_catalogue_url =
        "http://127.0.0.1:9/recipes.json";  // nobody there, and never asked
    ::mkdir(settings.catalogue_dir.c_str(), 0755);
  }
};

RecipeCatalogue Decoded(const std::string& doc) {
  RecipeCatalogue c;
  EXPECT_TRUE(DecodeCatalogue(doc, c));
  return c;
}

size_t Count(const testsupport::LogCapture& log, std::string_view text) {
  size_t n = 0;
  for (const auto& line : log.Lines()) n += line.find(text) != std::string::npos;
  return n;
}

// The poll writes the two offline lines on every read that finds the web unreachable;
// the watch, once per outage. Both read the cache file and say they were offline.
TEST(CatalogueSource, AnUnreachableWebFallsBackToTheCache) {
  struct Case {
    const char* name;
    bool was_offline;
    size_t lines;
  } cases[] = {{"first offline read", false, 1}, {"still offline", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.source.answers.emplace("HEAD", base::Fail("HEAD giving up after 5 attempt(s)"));
    testsupport::LogCapture log;
    auto read = ReadCatalogue(f.settings, {.was_offline = c.was_offline});
    EXPECT_TRUE(read.offline);
    ASSERT_TRUE(read.catalogue) << read.catalogue.error().Text();
    EXPECT_EQ(*read.catalogue, Decoded(kCacheDoc));
    EXPECT_EQ(f.source.calls, (std::vector<std::string>{"HEAD", "read"}));
    EXPECT_EQ(Count(log, "catalogue offline: HEAD giving up after 5 attempt(s)"), c.lines);
    EXPECT_EQ(Count(log, kFallback), c.lines);
  }

  // Offline without a cache file: the read's error, and still offline.
  Fixture f;
  f.source.answers.emplace("HEAD", base::Fail("refused"));
  f.source.modified = std::nullopt;
  auto read = ReadCatalogue(f.settings, {.was_offline = true});
  EXPECT_TRUE(read.offline);
  ASSERT_FALSE(read.catalogue);
  EXPECT_EQ(read.catalogue.error().Text(), "open: no such file or directory");
}

// The freshness check decides between the cache file and the web by the cache file's
// time; a look-up that fails ends the read.
TEST(CatalogueSource, TheCacheFilesTimeDecides) {
  struct Case {
    const char* name;
    const char* last_modified;
    base::Result<std::optional<std::int64_t>> modified;
    std::vector<std::string> calls;
    std::string want;  // the catalogue's document, or the error
  } cases[] = {
      {"same second", kCacheDate, kCacheTime, {"HEAD", "stat", "read"}, kCacheDoc},
      {"one second later", kLaterDate, kCacheTime, {"HEAD", "stat", "GET"}, kWebDoc},
      {"no cache file", kCacheDate, std::nullopt, {"HEAD", "stat", "GET"}, kWebDoc},
      {"no Last-Modified", nullptr, kCacheTime, {"HEAD", "GET"}, kWebDoc},
      {"look-up fails",
       kCacheDate,
       base::Fail("stat recipes.json: permission denied"),
       {"HEAD", "stat"},
       "stat recipes.json: permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.source.modified = c.modified;
    f.source.answers.emplace("HEAD", Answer(c.last_modified));
    f.source.answers.emplace("GET", Answer(c.last_modified, kWebDoc));
    testsupport::LogCapture log;
    auto read = ReadCatalogue(f.settings);
    EXPECT_FALSE(read.offline);
    EXPECT_EQ(f.source.calls, c.calls);
    EXPECT_EQ(Count(log, kFallback), 0u);
    if (c.want.starts_with("{")) {
      ASSERT_TRUE(read.catalogue) << read.catalogue.error().Text();
      EXPECT_EQ(*read.catalogue, Decoded(c.want));
    } else {
      ASSERT_FALSE(read.catalogue);
      EXPECT_EQ(read.catalogue.error().Text(), c.want);
    }
    // A web read replaces the cache file with what it read.
    struct stat st {};
    EXPECT_EQ(::stat(f.settings.recipes_json.c_str(), &st) == 0, c.want == kWebDoc);
  }
}

// A GET that fails is the read's error; the cache file is not read instead.
TEST(CatalogueSource, AFailedGetIsTheError) {
  Fixture f;
  f.source.answers.emplace("HEAD", Answer(kLaterDate));
  f.source.answers.emplace("GET", base::Fail("GET giving up after 5 attempt(s)"));
  auto read = ReadCatalogue(f.settings);
  ASSERT_FALSE(read.catalogue);
  EXPECT_EQ(read.catalogue.error().Text(), "GET giving up after 5 attempt(s)");
  EXPECT_FALSE(read.offline);
  EXPECT_EQ(f.source.calls, (std::vector<std::string>{"HEAD", "stat", "GET"}));
}

// The poll's read and the watch's cache read take the settings' source too; the poll
// writes the offline lines on every read.
TEST(CatalogueSource, ThePollAndTheCacheReadTakeIt) {
  Fixture f;
  f.source.answers.emplace("HEAD", base::Fail("refused"));
  testsupport::LogCapture log;
  for (int poll = 0; poll < 2; ++poll) {
    auto read = ReadRecipeCatalogue(f.settings);
    ASSERT_TRUE(read) << read.error().Text();
    EXPECT_EQ(*read, Decoded(kCacheDoc));
  }
  EXPECT_EQ(Count(log, "catalogue offline: refused"), 2u);
  EXPECT_EQ(Count(log, kFallback), 2u);

  f.source.calls.clear();
  RecipeCatalogue cached;
  ASSERT_TRUE(ReadRecipeCatalogueFs(f.settings, cached));
  EXPECT_EQ(cached, Decoded(kCacheDoc));
  EXPECT_EQ(f.source.calls, std::vector<std::string>{"read"});
}

}  // namespace
}  // namespace ravlin::catalogue
