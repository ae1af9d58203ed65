/*
 * Prices a catalogue already in memory and decides whether its cache file could be read back.
 * CheckCacheFile measures the encoded size, refuses it above the reading bound, then derives a
 * record budget from that size and holds it against RecordCharge. The sums use the constants the
 * decoder charges with, so the two must change together.
 */
#include "catalogue/recipe_charge.h"

#include <fmt/format.h>

namespace ravlin::catalogue {
namespace {

std::string CacheFileTooLarge() {
  return fmt::format("recipe catalogue too large: its cache file would be larger than {} bytes",
                     kMaxCatalogueBytes);
}

}  // namespace

std::string RecordsTooLarge(std::size_t budget) {
  return fmt::format("recipe catalogue too large: its records would take more than {} bytes",
                     budget);
}

// A new text field must join the list below, or its block goes uncounted; the integer status is
// left out because it lies inside the recipe's node, which kRecipeCharge covers.
std::size_t RecordCharge(const RecipeCatalogue& catalogue) {
  std::size_t total = 0;
  auto texts = [&](std::initializer_list<const std::string*> fields) {
    for (const std::string* f : fields) total += TextCharge(f->size());
  };
  for (const auto& [name, m] : catalogue) {
    total += kRecipeCharge + TextCharge(name.size());
    const Features& f = m.features;
    texts({&m.category, &m.default_branch, &m.description, &f.backups, &f.email, &f.healthcheck,
           &f.image.image, &f.image.rating, &f.image.source, &f.image.url, &f.tests, &f.sso,
           &m.icon, &m.name, &m.repository, &m.sshurl, &m.website});
    if (!m.versions) continue;
    for (const VersionServices& map : *m.versions) {
      total += kVersionMapCharge;
      for (const auto& [version, services] : map) {
        total += kVersionCharge + TextCharge(version.size());
        for (const auto& [service, meta] : services) {
          total += kServiceCharge + TextCharge(service.size());
          texts({&meta.image, &meta.tag});
        }
      }
    }
  }
  return total;
}

base::Status CheckCacheFile(const RecipeCatalogue& catalogue) {
  std::size_t size = EncodedSize(catalogue);
  if (size > kMaxCatalogueBytes) return base::Fail(CacheFileTooLarge());
  // Read back, the file may give its records only what its own size allows.
  if (std::size_t budget = RecordBudget(size); RecordCharge(catalogue) > budget) {
    // An encoded size of 1 MiB allows 2 * 1 + 16 = 18 MiB of records, however large the document
    // they came from.
    return base::Fail(RecordsTooLarge(budget));
  }
  return {};
}

}  // namespace ravlin::catalogue
