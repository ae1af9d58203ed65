// Encoding the catalogue in the cache file's exact layout: nlohmann's dump(4)
// of the records in table order, with the HTML-safe escapes of the catalogue's
// other writers. Written directly from the records, without a document tree,
// in pieces of about 64 KiB, however long a text.
#include <string>
#include <string_view>

#include "catalogue/recipe.h"
#include "json/write.h"

namespace ravlin::catalogue {
namespace {

using Sink = json::Sink;
using Writer = json::Writer;

// The order of the calls is the order in the file, with sso after tests rather than in
// alphabetical place.
void WriteRecipe(Writer& w, const RecipeMeta& m) {
  w.Open('{');
  w.TextField("category", m.category);
  w.TextField("default_branch", m.default_branch);
  w.TextField("description", m.description);
  w.Key("features");
  w.Open('{');
  w.TextField("backups", m.features.backups);
  w.TextField("email", m.features.email);
  w.TextField("healthcheck", m.features.healthcheck);
  w.Key("image");
  w.Open('{');
  w.TextField("image", m.features.image.image);
  w.TextField("rating", m.features.image.rating);
  w.TextField("source", m.features.image.source);
  w.TextField("url", m.features.image.url);
  w.Close('}');
  w.Key("status");
  w.Raw(std::to_string(m.features.status));
  w.TextField("tests", m.features.tests);
  w.TextField("sso", m.features.sso);
  w.Close('}');
  w.TextField("icon", m.icon);
  w.TextField("name", m.name);
  w.TextField("repository", m.repository);
  w.TextField("ssh_url", m.sshurl);
  w.Key("versions");
  // An absent list becomes null; an empty one goes through Open and Close and becomes [].
  if (!m.versions) {
    w.Raw("null");
  } else {
    w.Open('[');
    for (const auto& version_map : *m.versions) {
      w.Item();
      w.Open('{');
      for (const auto& [version, services] : version_map) {
        w.Key(version);
        w.Open('{');
        for (const auto& [service, meta] : services) {
          w.Key(service);
          w.Open('{');
          w.TextField("image", meta.image);
          w.TextField("tag", meta.tag);
          w.Close('}');
        }
        w.Close('}');
      }
      w.Close('}');
    }
    w.Close(']');
  }
  w.TextField("website", m.website);
  w.Close('}');
}

}  // namespace

void EncodeCatalogue(const RecipeCatalogue& catalogue, const Sink& out) {
  // The last piece is delivered when w is destroyed on return, so a caller has the complete text
  // only after this function ends.
  Writer w(out);
  w.Open('{');
  for (const auto& [name, meta] : catalogue) {
    w.Key(name);
    WriteRecipe(w, meta);
  }
  w.Close('}');
}

std::string EncodeCatalogue(const RecipeCatalogue& catalogue) {
  std::string out;
  EncodeCatalogue(catalogue, [&](std::string_view piece) { out += piece; });
  return out;
}

std::size_t EncodedSize(const RecipeCatalogue& catalogue) {
  std::size_t size = 0;
  // Runs the full encoding but adds up piece lengths only, so the whole text is never held in
  // memory.
  EncodeCatalogue(catalogue, [&](std::string_view piece) { size += piece.size(); });
  return size;
}

}  // namespace ravlin::catalogue
