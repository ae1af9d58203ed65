// Catalogue documents at the sizes that once took gigabytes: each is read from a
// local web server in a child process, whose peak memory is the measure. What
// any document becomes stays within four times its size and 32 MB.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "catalogue/recipe.h"
#include "catalogue/recipe_charge.h"
#include "catalogue/source.h"
#include "support/child_peak.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace ravlin::catalogue {
namespace {

constexpr std::size_t kMiB = 1u << 20;

// {"r0000000":{},"r0000001":{},...} of about `bytes`, after `head`.
std::string EmptyRecords(std::size_t bytes, std::string head = "{") {
  std::string doc = std::move(head);
  doc.reserve(bytes + 32);
  for (int n = 0; doc.size() + 16 < bytes; ++n) {
    if (doc.back() != '{') doc += ',';
    doc += fmt::format("\"r{:07}\":{{}}", n);
  }
  return doc + "}";
}

// A recipe whose versions list holds empty maps: [{},{},...].
std::string EmptyVersionMaps(std::size_t bytes) {
  std::string doc = R"({"r":{"versions":[{})";
  doc.reserve(bytes + 8);
  while (doc.size() + 8 < bytes) doc += ",{}";
  return doc + "]}}";
}

// Recipes as the real catalogue has them, in the cache file's layout.
std::string Realistic(std::size_t bytes) {
  RecipeCatalogue c;
  for (int r = 0; EncodedSize(c) < bytes; ++r) {
    for (int i = 0; i < 50; ++i, ++r) {
      RecipeMeta& m = c[fmt::format("recipe-{:05}", r)];
      m.name = fmt::format("recipe-{:05}", r);
      m.description = std::string(2000, 'd');
      m.repository = "https://git.example/tessaly/" + m.name;
      m.versions.emplace();
      for (int v = 0; v < 20; ++v) {
        auto& services = m.versions->emplace_back()[fmt::format("{}.{}.0+1.{}", v / 10, v % 10, v)];
        for (int s = 0; s < 3; ++s) {
          services[fmt::format("service{}", s)] = {"tessaly/app-" + std::to_string(s),
                                                   fmt::format("1.{}.{}", v, s)};
        }
      }
    }
  }
  return EncodeCatalogue(c);
}

TEST(CatalogueBounds, MemoryStaysWithinFourTimesTheDocument) {
  if (!testsupport::kPeaksMeasurable) {
    GTEST_SKIP() << "hundreds of MiB through a sanitizer: minutes, and its peak is the sanitizer's";
  }
  struct Case {
    std::string name;
    std::string body;
    std::string want;  // what the read says: the error, or the recipes read
  };
  const std::string text(60 * kMiB, 'a');
  const std::string filler = R"({"f":{"unknown":")" + std::string(48 * kMiB, 'x') + "\"}";
  Case cases[] = {
      {"16 MiB of empty records", EmptyRecords(16 * kMiB), ""},
      {"64 MiB of empty records", EmptyRecords(64 * kMiB), ""},
      {"48 MiB unknown, then empty records", EmptyRecords(64 * kMiB, filler), ""},
      {"64 MiB of empty version maps", EmptyVersionMaps(64 * kMiB), ""},
      {"a text of 60 MiB", R"({"r":{"description":")" + text + R"("}})", "1 recipes"},
      {"40 MiB as the catalogue is", Realistic(40 * kMiB), ""},
  };
  for (int i = 0; i < 4; ++i) cases[i].want = RecordsTooLarge(RecordBudget(cases[i].body.size()));
  RecipeCatalogue realistic;
  ASSERT_TRUE(DecodeCatalogue(cases[5].body, realistic));
  cases[5].want = std::to_string(realistic.size()) + " recipes";
  realistic.clear();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t bytes = c.body.size();
    ASSERT_LE(bytes, kMaxCatalogueBytes);
    testsupport::TempDir dir;
    testsupport::HttpServer server;  // here, so that only the reader counts in the child
    server.Script("GET", "/recipes.json", testsupport::Ok(std::move(c.body)));
    Settings settings;
    settings.recipe_catalogue_url = server.Url("/recipes.json");
    settings.recipes_json = dir.Sub("recipes.json");
    settings.http.sleep = [](std::chrono::seconds) {};
    auto peak = testsupport::PeakInChild([&] {
      RecipeCatalogue catalogue;
      SystemSource source(settings);
      auto read = ReadRecipeCatalogueWeb(settings, source, catalogue);
      return read ? std::to_string(catalogue.size()) + " recipes" : read.error().Text();
    });
    ASSERT_TRUE(peak.ran);
    EXPECT_EQ(peak.said, c.want);
    EXPECT_LT(peak.bytes, 4 * bytes + 32'000'000)
        << peak.bytes / kMiB << " MiB for " << bytes / kMiB << " MiB";
  }
}

// A cache file is written only when its next read takes it: no larger than the
// bound on reading it, its records within what its own size allows (a document
// made large by what the cache file leaves out gives its records no more).
TEST(CatalogueBounds, WhatIsWrittenIsReadBack) {
  std::string maps =
      R"({"f":{"unknown":")" + std::string(20 * kMiB, 'x') + R"("},"r":{"versions":[{})";
  for (int i = 0; i < 400'000; ++i) maps += ",{}";
  maps += "]}}";
  RecipeCatalogue decoded;
  ASSERT_TRUE(DecodeCatalogue(maps, decoded));  // the document's own size allows it
  const std::string refused = RecordsTooLarge(RecordBudget(EncodedSize(decoded)));
  const std::pair<std::string, std::string> cases[] = {
      {maps, refused},
      {EmptyRecords(340'000), ""},
      {Realistic(2 * kMiB), ""},
  };
  for (const auto& [body, want] : cases) {
    testsupport::TempDir dir;
    testsupport::HttpServer server;
    server.Script("GET", "/recipes.json", testsupport::Ok(body));
    Settings settings;
    settings.recipe_catalogue_url = server.Url("/recipes.json");
    settings.recipes_json = dir.Sub("recipes.json");
    RecipeCatalogue web, cached;
    SystemSource source(settings);
    auto read = ReadRecipeCatalogueWeb(settings, source, web);
    EXPECT_EQ(read ? "" : read.error().Text(), want);
    auto again = ReadRecipeCatalogueFs(settings, cached);
    if (read) {
      ASSERT_TRUE(again) << again.error().Text();
      EXPECT_EQ(cached, web);
    } else {
      EXPECT_FALSE(again);  // nothing was written
    }
  }
}

}  // namespace
}  // namespace ravlin::catalogue
