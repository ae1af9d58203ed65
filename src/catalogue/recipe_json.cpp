// Decoding the catalogue: events of a JSON parser go straight into the records
// (no document tree, no recursion, so neither size nor nesting depth can
// exhaust the stack).
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "catalogue/recipe.h"
#include "catalogue/recipe_json_scan.h"

namespace ravlin::catalogue {
namespace {

using Json = nlohmann::json;

// What a JSON value is decoded into.
enum class Kind {
  kCatalogue,  // object: recipe name -> RecipeMeta
  kRecipe,     // RecipeMeta
  kFeatures,
  kImage,
  kVersions,  // array of version maps
  kVersionMap,
  kServices,
  kService,
  kText,
  kInt,
  kSkip,  // an unknown key's value
};

struct Slot {
  explicit Slot(Kind k = Kind::kSkip, void* t = nullptr, const std::string* key = nullptr)
      : kind(k), target(t), map_key(key) {}
  Kind kind;
  void* target;
  // For the error path: the key under which the value stands (a field's name or
  // a map key, both outliving the decode), or an array index.
  const std::string* map_key;
  std::string_view field;
  std::optional<size_t> index;
};

// Keys match fields regardless of letter case, with the two non-ASCII letters
// that fold onto ASCII ones: U+017F (long s) and U+212A (Kelvin sign).
std::string FoldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c == 0xC5 && i + 1 < key.size() && static_cast<unsigned char>(key[i + 1]) == 0xBF) {
      out += 's';
      i += 1;
    } else if (c == 0xE2 && key.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
  }
  return out;
}

struct Field {
  std::string_view name;
  Kind kind;
  void* (*member)(void* record);
};

#define RAVLIN_FIELD(type, key, kind, field)                                                  \
  Field {                                                                                     \
    key, Kind::kind, [](void* record) -> void* { return &static_cast<type*>(record)->field; } \
  }

const Field kRecipeFields[] = {
    RAVLIN_FIELD(RecipeMeta, "category", kText, Category),
    RAVLIN_FIELD(RecipeMeta, "default_branch", kText, DefaultBranch),
    RAVLIN_FIELD(RecipeMeta, "description", kText, Description),
    RAVLIN_FIELD(RecipeMeta, "features", kFeatures, Features),
    RAVLIN_FIELD(RecipeMeta, "icon", kText, Icon),
    RAVLIN_FIELD(RecipeMeta, "name", kText, Name),
    RAVLIN_FIELD(RecipeMeta, "repository", kText, Repository),
    RAVLIN_FIELD(RecipeMeta, "ssh_url", kText, SSHURL),
    RAVLIN_FIELD(RecipeMeta, "versions", kVersions, Versions),
    RAVLIN_FIELD(RecipeMeta, "website", kText, Website),
};
const Field kFeatureFields[] = {
    RAVLIN_FIELD(Features, "backups", kText, Backups),
    RAVLIN_FIELD(Features, "email", kText, Email),
    RAVLIN_FIELD(Features, "healthcheck", kText, Healthcheck),
    RAVLIN_FIELD(Features, "image", kImage, Image),
    RAVLIN_FIELD(Features, "status", kInt, Status),
    RAVLIN_FIELD(Features, "tests", kText, Tests),
    RAVLIN_FIELD(Features, "sso", kText, SSO),
};
const Field kImageFields[] = {
    RAVLIN_FIELD(Image, "image", kText, Image),
    RAVLIN_FIELD(Image, "rating", kText, Rating),
    RAVLIN_FIELD(Image, "source", kText, Source),
    RAVLIN_FIELD(Image, "url", kText, URL),
};
const Field kServiceFields[] = {
    RAVLIN_FIELD(ServiceMeta, "image", kText, Image),
    RAVLIN_FIELD(ServiceMeta, "tag", kText, Tag),
};
#undef RAVLIN_FIELD

bool EqualAsciiFold(std::string_view key, std::string_view lower_name) {
  if (key.size() != lower_name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != lower_name[i]) return false;
  }
  return true;
}

template <size_t N>
const Field* FindField(const Field (&fields)[N], std::string_view key) {
  for (const Field& f : fields) {
    if (EqualAsciiFold(key, f.name)) return &f;
  }
  for (unsigned char c : key) {
    if (c >= 0x80) {
      std::string folded = FoldKey(key);
      for (const Field& f : fields) {
        if (folded == f.name) return &f;
      }
      break;
    }
  }
  return nullptr;
}

// Takes the events of either parser; every event either fills a record or is
// checked against the type the record wants.
class Decoder final : public JsonEvents {
 public:
  explicit Decoder(RecipeCatalogue& catalogue) { pending_ = Slot(Kind::kCatalogue, &catalogue); }

  std::optional<base::Error> error;

  bool null() override {
    if (skip_depth_ > 0) return true;
    Slot s = Next();
    // A document of null is no catalogue: it must not empty the cache file.
    if (s.kind == Kind::kCatalogue) return TypeError(s, "null");
    // null leaves a field as it is, except that it drops a list.
    if (s.kind == Kind::kVersions) static_cast<std::optional<RecipeVersions>*>(s.target)->reset();
    return true;
  }
  bool boolean(bool) override { return Scalar("boolean"); }
  bool number_integer(std::int64_t v) override {
    if (skip_depth_ > 0) return true;
    Slot s = Next();
    if (s.kind == Kind::kSkip) return true;
    if (s.kind != Kind::kInt) return TypeError(s, "number");
    *static_cast<std::int64_t*>(s.target) = v;
    return true;
  }
  bool number_unsigned(std::uint64_t v) override {
    if (skip_depth_ > 0) return true;
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return number_integer(static_cast<std::int64_t>(v));
    }
    Slot s = Next();
    if (s.kind == Kind::kSkip) return true;
    if (s.kind != Kind::kInt) return TypeError(s, "number");
    return Fail(s, fmt::format("[json.exception.out_of_range.406] {}number {} does not fit in a "
                               "signed 64-bit integer",
                               PathOf(s), v));
  }
  bool number_float(double, const std::string& text) override {
    if (skip_depth_ > 0) return true;
    Slot s = Next();
    if (s.kind == Kind::kSkip) return true;
    if (s.kind != Kind::kInt) return TypeError(s, "number");
    return Fail(s, fmt::format("[json.exception.type_error.302] {}type must be integer, but is {}",
                               PathOf(s), text));
  }
  bool string(std::string& value) override {
    if (skip_depth_ > 0) return true;
    Slot s = Next();
    if (s.kind == Kind::kSkip) return true;
    if (s.kind != Kind::kText) return TypeError(s, "string");
    *static_cast<std::string*>(s.target) = std::move(value);
    return true;
  }
  bool binary(Json::binary_t&) { return Scalar("binary"); }

  bool start_object(std::size_t) override {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    Slot s = Next();
    switch (s.kind) {
      case Kind::kSkip:
        skip_depth_ = 1;
        return true;
      case Kind::kCatalogue:
      case Kind::kRecipe:
      case Kind::kFeatures:
      case Kind::kImage:
      case Kind::kVersionMap:
      case Kind::kServices:
      case Kind::kService:
        break;
      default:
        return TypeError(s, "object");
    }
    frames_.push_back(s);
    return true;
  }

  bool key(std::string& k) override {
    if (skip_depth_ > 0) return true;
    Slot& top = frames_.back();
    Slot next;
    switch (top.kind) {
      case Kind::kCatalogue: {
        auto* catalogue = static_cast<RecipeCatalogue*>(top.target);
        // The cache file is sorted: the end is the right hint there.
        auto it = catalogue->insert_or_assign(catalogue->end(), std::move(k), RecipeMeta{});
        next = Slot(Kind::kRecipe, &it->second, &it->first);
        break;
      }
      case Kind::kVersionMap: {
        auto* map = static_cast<VersionServices*>(top.target);
        auto it = map->insert_or_assign(map->end(), std::move(k), VersionServices::mapped_type{});
        next = Slot(Kind::kServices, &it->second, &it->first);
        break;
      }
      case Kind::kServices: {
        auto* map = static_cast<VersionServices::mapped_type*>(top.target);
        auto it = map->insert_or_assign(map->end(), std::move(k), ServiceMeta{});
        next = Slot(Kind::kService, &it->second, &it->first);
        break;
      }
      case Kind::kRecipe:
        next = FieldSlot(kRecipeFields, top.target, k);
        break;
      case Kind::kFeatures:
        next = FieldSlot(kFeatureFields, top.target, k);
        break;
      case Kind::kImage:
        next = FieldSlot(kImageFields, top.target, k);
        break;
      case Kind::kService:
        next = FieldSlot(kServiceFields, top.target, k);
        break;
      default:
        break;
    }
    pending_ = next;
    return true;
  }

  bool end_object() override {
    if (skip_depth_ > 0) return --skip_depth_, true;
    frames_.pop_back();
    return true;
  }

  bool start_array(std::size_t) override {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    Slot s = Next();
    if (s.kind == Kind::kSkip) {
      skip_depth_ = 1;
      return true;
    }
    if (s.kind != Kind::kVersions) return TypeError(s, "array");
    static_cast<std::optional<RecipeVersions>*>(s.target)->emplace();
    frames_.push_back(s);
    return true;
  }

  bool end_array() override {
    if (skip_depth_ > 0) return --skip_depth_, true;
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = base::Error{ex.what()};
    return false;
  }

 private:
  // The slot of the value that starts now: the pending key's, or the next array element.
  Slot Next() {
    if (!frames_.empty() && frames_.back().kind == Kind::kVersions) {
      auto& list = **static_cast<std::optional<RecipeVersions>*>(frames_.back().target);
      list.emplace_back();
      Slot s(Kind::kVersionMap, &list.back());
      s.index = list.size() - 1;
      return s;
    }
    Slot s = pending_;
    pending_ = Slot();
    return s;
  }

  template <size_t N>
  static Slot FieldSlot(const Field (&fields)[N], void* record, std::string_view key) {
    const Field* f = FindField(fields, key);
    if (f == nullptr) return Slot();
    Slot s(f->kind, f->member(record));
    s.field = f->name;
    return s;
  }

  bool Scalar(const char* type) {
    if (skip_depth_ > 0) return true;
    Slot s = Next();
    if (s.kind == Kind::kSkip) return true;
    return TypeError(s, type);
  }

  static std::string_view WantedType(Kind kind) {
    switch (kind) {
      case Kind::kText:
        return "string";
      case Kind::kInt:
        return "number";
      case Kind::kVersions:
        return "array";
      default:
        return "object";
    }
  }

  bool TypeError(const Slot& s, std::string_view got) {
    return Fail(s, fmt::format("[json.exception.type_error.302] {}type must be {}, but is {}",
                               PathOf(s), WantedType(s.kind), got));
  }

  bool Fail(const Slot&, std::string message) {
    error = base::Error{std::move(message)};
    return false;
  }

  static void AppendToken(std::string& path, const Slot& s) {
    if (s.index) {
      path += '/' + std::to_string(*s.index);
      return;
    }
    if (s.map_key == nullptr && s.field.empty()) return;
    path += '/';
    std::string_view token = s.map_key != nullptr ? std::string_view(*s.map_key) : s.field;
    for (char c : token) {  // JSON pointer escapes
      if (c == '~') {
        path += "~0";
      } else if (c == '/') {
        path += "~1";
      } else {
        path += c;
      }
    }
  }

  // "(/gitea/features/status) " as nlohmann's diagnostics write it; "" at the top.
  std::string PathOf(const Slot& s) const {
    std::string path;
    for (const Slot& f : frames_) AppendToken(path, f);
    AppendToken(path, s);
    return path.empty() ? "" : fmt::format("({}) ", base::ToValidUtf8(path));
  }

  std::vector<Slot> frames_;
  Slot pending_;
  size_t skip_depth_ = 0;
};

// Whole ASCII stretches are skipped eight bytes at a time; only runs of bytes
// >= 0x80 (which is what multi-byte sequences are made of) are decoded.
bool FastValidUtf8(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
    const char* run = p;
    while (p < end && static_cast<unsigned char>(*p) >= 0x80) ++p;
    if (p > run && !base::IsValidUtf8(std::string_view(run, static_cast<size_t>(p - run)))) {
      return false;
    }
  }
  return true;
}

}  // namespace

base::Status DecodeCatalogue(std::string_view json, RecipeCatalogue& catalogue, Trailing trailing) {
  // Invalid UTF-8 inside a text becomes U+FFFD, one per bad byte, as the
  // catalogue's other readers do; outside a text it is a syntax error either way.
  std::string repaired;
  if (!FastValidUtf8(json)) {
    repaired = base::ToValidUtf8(json);
    json = repaired;
  }
  // Decoded apart first: a failed read leaves the destination alone.
  RecipeCatalogue decoded;
  try {
    Decoder fast(decoded);
    ScanResult scanned = ScanJson(json, fast, trailing == Trailing::kIgnore);
    if (scanned == ScanResult::kStopped) return base::Fail(*fast.error);
    if (scanned == ScanResult::kRefused) {
      // nlohmann decides, and words the error.
      decoded.clear();
      Decoder full(decoded);
      bool ok = Json::sax_parse(json.begin(), json.end(), &full, Json::input_format_t::json,
                                trailing == Trailing::kRefuse);
      if (full.error) return base::Fail(*full.error);
      if (!ok) return base::Fail("invalid JSON");
      // nlohmann takes a NUL outside a text for the end of the input: when it has
      // accepted the text, the first NUL lies after the value.
      if (size_t nul = json.find('\0'); trailing == Trailing::kRefuse && nul != json.npos) {
        size_t line_start = json.rfind('\n', nul);
        line_start = line_start == json.npos ? 0 : line_start + 1;
        size_t line = 1 + static_cast<size_t>(std::count(json.begin(), json.begin() + nul, '\n'));
        return base::Fail(
            fmt::format("syntax error at line {}, column {}: NUL byte after the "
                        "JSON value",
                        line, nul - line_start + 1));
      }
    }
  } catch (const std::exception& e) {  // allocation failures and the like
    return base::Fail(e.what());
  }
  if (catalogue.empty()) {
    catalogue.swap(decoded);
  } else {
    for (auto& [name, meta] : decoded) catalogue.insert_or_assign(name, std::move(meta));
  }
  return {};
}

}  // namespace ravlin::catalogue
