// Recipe catalogue figures: decoding a generated 5 MB cache file, encoding and
// writing it again, and counting newer versions for 10,000 deployed apps.
// Target: decode plus count under 50 ms.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/recipe.h"
#include "versiontag/versiontag.h"

namespace {

using ravlin::recipe::RecipeCatalogue;
using ravlin::versiontag::Tag;
using Clock = std::chrono::steady_clock;

constexpr int kRecipes = 200;
constexpr int kVersions = 50;
constexpr int kServices = 3;
constexpr int kApps = 10'000;

RecipeCatalogue Generate(size_t description_size) {
  RecipeCatalogue c;
  for (int r = 0; r < kRecipes; ++r) {
    auto& m = c[fmt::format("recipe-{:03}", r)];
    m.Name = fmt::format("recipe-{:03}", r);
    m.Category = "Apps";
    m.DefaultBranch = "main";
    m.Description = std::string(description_size, 'd');
    m.Repository = fmt::format("https://git.example/tessaly/{}", m.Name);
    m.SSHURL = fmt::format("ssh://git@git.example:2222/tessaly/{}.git", m.Name);
    m.Website = "https://example.org";
    m.Icon = "https://example.org/icon.png";
    m.Features = {"yes", "no", "yes", {"nginx", "ok", "upstream", "https://hub.example/nginx"},
                  r % 5, "no", "yes"};
    m.Versions.emplace();
    for (int v = 0; v < kVersions; ++v) {
      // Mostly plain semver, a few with metadata, a few unparseable.
      std::string text = v % 17 == 16 ? fmt::format("build{}", v)
                                      : fmt::format("{}.{}.{}+{}.{}", v / 10, v % 10, r % 3, v, r);
      auto& services = m.Versions->emplace_back()[text];
      for (int s = 0; s < kServices; ++s) {
        services[fmt::format("service{}", s)] = {
            fmt::format("registry.example/{}/img{}", m.Name, s), fmt::format("{}.{}.{}", v, s, r)};
      }
    }
  }
  return c;
}

template <class F>
double MedianMs(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

struct App {
  std::string recipe;
  std::string version;
};

std::vector<App> Apps(const RecipeCatalogue& c) {
  std::vector<App> apps;
  std::vector<std::string> names;
  for (const auto& [name, meta] : c) names.push_back(name);
  for (int i = 0; i < kApps; ++i) {
    const std::string& recipe = names[static_cast<size_t>(i) % names.size()];
    auto versions = ravlin::recipe::GetRecipeCatalogueVersions(recipe, c);
    apps.push_back({recipe, versions[static_cast<size_t>(i * 7) % versions.size()]});
  }
  return apps;
}

// The status poll's rule, parsing every catalogue version once per app.
size_t CountPerApp(const RecipeCatalogue& c, const std::vector<App>& apps) {
  size_t total = 0;
  for (const App& app : apps) {
    auto deployed = ravlin::versiontag::Parse(app.version);
    if (!deployed) continue;
    for (const std::string& v : ravlin::recipe::GetRecipeCatalogueVersions(app.recipe, c)) {
      auto tag = ravlin::versiontag::Parse(v);
      if (tag && v != app.version && tag->IsGreaterThan(*deployed)) ++total;
    }
  }
  return total;
}

// The same count with each recipe's versions parsed once per poll.
size_t CountPerRecipe(const RecipeCatalogue& c, const std::vector<App>& apps) {
  struct Parsed {
    const std::string* text;
    Tag tag;
  };
  std::unordered_map<const std::string*, std::vector<Parsed>> parsed;  // by recipe name
  size_t total = 0;
  for (const App& app : apps) {
    auto deployed = ravlin::versiontag::Parse(app.version);
    if (!deployed) continue;
    auto it = c.find(app.recipe);
    if (it == c.end() || !it->second.Versions) continue;
    auto [entry, fresh] = parsed.try_emplace(&it->first);
    if (fresh) {
      for (const auto& map : *it->second.Versions) {
        for (const auto& [text, services] : map) {
          if (auto tag = ravlin::versiontag::Parse(text)) entry->second.push_back({&text, *tag});
        }
      }
    }
    for (const Parsed& p : entry->second) {
      if (*p.text != app.version && p.tag.IsGreaterThan(*deployed)) ++total;
    }
  }
  return total;
}

}  // namespace

int main() {
  // Size the descriptions so that the cache file is about 5 MB.
  std::string text = ravlin::recipe::EncodeCatalogue(Generate(0));
  const size_t target = 5u << 20;
  size_t description = text.size() < target ? (target - text.size()) / kRecipes : 0;
  RecipeCatalogue source = Generate(description);
  text = ravlin::recipe::EncodeCatalogue(source);

  RecipeCatalogue decoded;
  double decode_ms = MedianMs(15, [&] {
    decoded.clear();
    if (!ravlin::recipe::DecodeCatalogue(text, decoded)) std::abort();
  });
  if (decoded != source) std::abort();

  char dir_template[] = "/tmp/bench_catalogue.XXXXXX";
  std::string dir = mkdtemp(dir_template);
  std::string file = dir + "/recipes.json";
  double encode_ms = MedianMs(15, [&] { text = ravlin::recipe::EncodeCatalogue(decoded); });
  double write_ms = MedianMs(15, [&] {
    if (!ravlin::recipe::ReplaceFile(file, ravlin::recipe::EncodeCatalogue(decoded), 0764)) {
      std::abort();
    }
  });
  std::remove(file.c_str());
  rmdir(dir.c_str());

  std::vector<App> apps = Apps(decoded);
  size_t per_app = 0, per_recipe = 0;
  double per_app_ms = MedianMs(5, [&] { per_app = CountPerApp(decoded, apps); });
  double per_recipe_ms = MedianMs(15, [&] { per_recipe = CountPerRecipe(decoded, apps); });
  if (per_app != per_recipe) std::abort();

  double parse_one_us = MedianMs(5,
                                 [] {
                                   for (int i = 0; i < 100'000; ++i) {
                                     if (!ravlin::versiontag::Parse("v1.2.3-rc1+build.4"))
                                       std::abort();
                                   }
                                 }) *
                        1000 / 100'000;

  fmt::print("catalogue: {} recipes x {} versions x {} services, {:.2f} MB\n", kRecipes, kVersions,
             kServices, text.size() / 1048576.0);
  fmt::print("decode:                         {:8.2f} ms ({:.0f} MB/s)\n", decode_ms,
             text.size() / 1048576.0 / (decode_ms / 1000));
  fmt::print("encode:                         {:8.2f} ms\n", encode_ms);
  fmt::print("encode + write (fsync, rename): {:8.2f} ms\n", write_ms);
  fmt::print("Parse of one tag:               {:8.3f} us\n", parse_one_us);
  fmt::print("count for {} apps, parse per app:    {:8.2f} ms ({} newer)\n", kApps, per_app_ms,
             per_app);
  fmt::print("count for {} apps, parse per recipe: {:8.2f} ms\n", kApps, per_recipe_ms);
  double total = decode_ms + per_recipe_ms;
  fmt::print("decode + count: {:.2f} ms, target 50 ms, ratio {:.2f}: {}\n", total, total / 50,
             total < 50 ? "met" : "NOT met");
  return 0;
}
