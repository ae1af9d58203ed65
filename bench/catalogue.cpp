// Recipe catalogue figures: decoding a generated 5 MB cache file, encoding and
// writing it again, and counting newer versions for 10,000 deployed apps.
// Target: decode plus count under 50 ms.
#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogue/recipe.h"
#include "versiontag/versiontag.h"

namespace {

using ravlin::catalogue::RecipeCatalogue;
using ravlin::versiontag::Tag;

constexpr int kRecipes = 200;
constexpr int kVersions = 50;
constexpr int kServices = 3;
constexpr int kApps = 10'000;

// The result depends on nothing but description_size, so main can generate once with empty
// descriptions to learn the base size, and again with the padding worked out from it.
RecipeCatalogue Generate(size_t description_size) {
  RecipeCatalogue c;
  for (int r = 0; r < kRecipes; ++r) {
    auto& m = c[fmt::format("recipe-{:03}", r)];
    m.name = fmt::format("recipe-{:03}", r);
    m.category = "Apps";
    m.default_branch = "main";
    m.description = std::string(description_size, 'd');
    m.repository = fmt::format("https://git.example/tessaly/{}", m.name);
    m.sshurl = fmt::format("ssh://git@git.example:2222/tessaly/{}.git", m.name);
    m.website = "https://example.org";
    m.icon = "https://example.org/icon.png";
    m.features = {"yes", "no", "yes", {"nginx", "ok", "upstream", "https://hub.example/nginx"},
                  r % 5, "no", "yes"};
    m.versions.emplace();
    // For recipe 5, v = 12 gives "1.2.2+12.5", while v = 16 and v = 33 give "build16" and
    // "build33", so 48 of a recipe's 50 texts have the dotted form.
    for (int v = 0; v < kVersions; ++v) {
      // Mostly plain semver, a few with metadata, a few unparseable.
      std::string text = v % 17 == 16 ? fmt::format("build{}", v)
                                      : fmt::format("{}.{}.{}+{}.{}", v / 10, v % 10, r % 3, v, r);
      auto& services = m.versions->emplace_back()[text];
      for (int s = 0; s < kServices; ++s) {
        services[fmt::format("service{}", s)] = {fmt::format("tessaly/{}-{}", r, s),
                                                 fmt::format("{}.{}.{}", v, s, r)};
      }
    }
  }
  return c;
}

// Odd, so that the median is a true middle value: index 10 of 21 sorted runs.
constexpr int kRuns = 21;

// Median and fastest of several runs, in milliseconds of this thread's CPU
// time: the machine is shared, and wall time would count other people's work.
struct Figure {
  double median = 0;
  double min = 0;
};

// Time the thread spends blocked, such as waiting for a disk, does not advance this clock, and
// neither does work on other threads.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// f(timer) runs once per run and calls timer() around the part to measure.
template <class F>
Figure Measure(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    double start = 0, stop = 0;
    // The callback must call timer(true) before timer(false) in each run; a call left out leaves
    // its 0 in the difference.
    f([&](bool begin) { (begin ? start : stop) = ThreadCpuMs(); });
    ms.push_back(stop - start);
  }
  std::sort(ms.begin(), ms.end());
  // Needs at least one run, since an empty vector has no middle or front element.
  return {ms[ms.size() / 2], ms.front()};
}

// The common case: the whole of f is measured.
template <class F>
Figure MeasureAll(int runs, F&& f) {
  return Measure(runs, [&](auto timer) {
    timer(true);
    f();
    timer(false);
  });
}

void Print(std::string_view what, Figure f) {
  fmt::print("{:<40} median {:8.2f} ms   fastest {:8.2f} ms\n", what, f.median, f.min);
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
    // App 203 takes names[3] and, from a list of 50 versions, index 1421 % 50 = 21. Neither the
    // catalogue nor a version list may be empty, or the remainder would divide by zero.
    const std::string& recipe = names[static_cast<size_t>(i) % names.size()];
    auto versions = ravlin::catalogue::GetRecipeCatalogueVersions(recipe, c);
    apps.push_back({recipe, versions[static_cast<size_t>(i * 7) % versions.size()]});
  }
  return apps;
}

// The status poll's rule, parsing every catalogue version once per app.
size_t CountPerApp(const RecipeCatalogue& c, const std::vector<App>& apps) {
  size_t total = 0;
  for (const App& app : apps) {
    auto deployed = ravlin::versiontag::Parse(app.version);
    // The three counts skip an app whose own version does not parse, and must do so alike for
    // main's comparison to hold.
    if (!deployed) continue;
    for (const std::string& v : ravlin::catalogue::GetRecipeCatalogueVersions(app.recipe, c)) {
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
  // Keyed by the address of the catalogue's own key, which is the same for each app of a recipe,
  // so a lookup hashes a pointer and not the name.
  std::unordered_map<const std::string*, std::vector<Parsed>> parsed;  // by recipe name
  size_t total = 0;
  for (const App& app : apps) {
    auto deployed = ravlin::versiontag::Parse(app.version);
    if (!deployed) continue;
    auto it = c.find(app.recipe);
    if (it == c.end() || !it->second.versions) continue;
    auto [entry, fresh] = parsed.try_emplace(&it->first);
    // Only the first app of a recipe parses its versions: at most 200 lists for 10,000 apps.
    if (fresh) {
      for (const auto& map : *it->second.versions) {
        // The binding must be a reference: &text is kept past this loop, and the address of a copy
        // would dangle. For the same reason the catalogue must not change while parsed is in use.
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

// The same count through NewerVersions: each recipe's versions parsed and
// ordered once, then one binary search per app.
size_t CountSorted(const RecipeCatalogue& c, const std::vector<App>& apps) {
  // The keys are views of the recipe strings in apps, which outlive this map.
  std::unordered_map<std::string_view, ravlin::versiontag::NewerVersions> by_recipe;
  size_t total = 0;
  for (const App& app : apps) {
    auto deployed = ravlin::versiontag::Parse(app.version);
    if (!deployed) continue;
    auto it = by_recipe.find(app.recipe);
    // Looking up first means the version list is fetched and ordered on a miss only; a bare
    // emplace would build its argument for each app.
    if (it == by_recipe.end()) {
      it = by_recipe
               .emplace(app.recipe,
                        ravlin::versiontag::NewerVersions(
                            ravlin::catalogue::GetRecipeCatalogueVersions(app.recipe, c)))
               .first;
    }
    total += it->second.Count(*deployed);
  }
  return total;
}

}  // namespace

int main() {
  // Size the descriptions so that the cache file is about 5 MB.
  std::string text = ravlin::catalogue::EncodeCatalogue(Generate(0));
  const size_t target = 5u << 20;
  // Shares the missing bytes among the recipes: from 2,000,000 bytes, 3,242,880 / 200 gives 16,214
  // letters each. The test keeps the unsigned subtraction from wrapping when the text is already
  // large enough.
  size_t description = text.size() < target ? (target - text.size()) / kRecipes : 0;
  RecipeCatalogue source = Generate(description);
  text = ravlin::catalogue::EncodeCatalogue(source);

  // Each run decodes into a fresh catalogue, as a poll does; freeing it is not timed.
  Figure decode = Measure(kRuns, [&](auto timer) {
    RecipeCatalogue c;
    timer(true);
    if (!ravlin::catalogue::DecodeCatalogue(text, c)) std::abort();
    timer(false);
  });
  RecipeCatalogue decoded;
  if (!ravlin::catalogue::DecodeCatalogue(text, decoded)) std::abort();
  // The round trip must give back the same catalogue, since encoding, writing and counting below
  // work on decoded.
  if (decoded != source) std::abort();

  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char dir_template[] = "/tmp/bench_catalogue.XXXXXX";
  std::string dir = mkdtemp(dir_template);
  ravlin::catalogue::Settings settings;
  settings.recipes_json = dir + "/recipes.json";
  Figure encode = MeasureAll(kRuns, [&] { text = ravlin::catalogue::EncodeCatalogue(decoded); });
  Figure write = MeasureAll(kRuns, [&] {
    if (!ravlin::catalogue::CheckCacheFile(decoded) ||
        !ravlin::catalogue::WriteCacheFile(settings.recipes_json, decoded)) {
      std::abort();
    }
  });
  // Reads the file that the last write run left, so it must stay between the writing above and the
  // removal below.
  Figure read_file = Measure(kRuns, [&](auto timer) {
    RecipeCatalogue c;
    timer(true);
    if (!ravlin::catalogue::ReadRecipeCatalogueFs(settings, c)) std::abort();
    timer(false);
  });
  std::remove(settings.recipes_json.c_str());
  rmdir(dir.c_str());

  std::vector<App> apps = Apps(decoded);
  size_t per_app = 0, per_recipe = 0;
  Figure count_per_app = MeasureAll(5, [&] { per_app = CountPerApp(decoded, apps); });
  Figure count_per_recipe = MeasureAll(kRuns, [&] { per_recipe = CountPerRecipe(decoded, apps); });
  size_t sorted = 0;
  Figure count_sorted = MeasureAll(kRuns, [&] { sorted = CountSorted(decoded, apps); });
  // The timings can be compared only if the three ways agree on the answer.
  if (per_app != per_recipe || per_app != sorted) std::abort();
  Figure parse = MeasureAll(5, [] {
    for (int i = 0; i < 100'000; ++i) {
      if (!ravlin::versiontag::Parse("v1.2.3-rc1+build.4")) std::abort();
    }
  });

  fmt::print("catalogue: {} recipes x {} versions x {} services, {:.2f} MB\n", kRecipes, kVersions,
             kServices, text.size() / 1048576.0);
  Print("decode", decode);
  Print("read cache file + decode", read_file);
  Print("encode", encode);
  Print("check + encode + write (fsync, rename)", write);
  // From milliseconds per 100,000 parses to microseconds per parse: 20 ms gives 0.200 us.
  fmt::print("{:<40} median {:8.3f} us\n", "Parse of one tag", parse.median * 1000 / 100'000);
  Print(fmt::format("count for {} apps, parse per app", kApps), count_per_app);
  Print(fmt::format("count for {} apps, parse per recipe", kApps), count_per_recipe);
  Print(fmt::format("count for {} apps, NewerVersions", kApps), count_sorted);
  fmt::print("({} newer versions counted)\n", per_recipe);
  // Adds the two medians, then the two minimums, each taken from separate runs. The verdict is
  // only printed; the exit status stays 0.
  for (auto [what, total] : {std::pair{"median", decode.median + count_sorted.median},
                             std::pair{"fastest", decode.min + count_sorted.min}}) {
    fmt::print("decode + count ({}): {:.2f} ms, target 50 ms, ratio {:.2f}: {}\n", what, total,
               total / 50, total < 50 ? "met" : "NOT met");
  }
  return 0;
}
