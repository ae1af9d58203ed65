// Decoding the catalogue: the events of the JSON walk go straight into the
// records (no document tree, no recursion, so neither size nor nesting depth can
// exhaust the stack), and what the records take is charged against a budget
// that grows with the document.
#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "catalogue/recipe.h"
#include "catalogue/recipe_charge.h"
#include "json/walk.h"

namespace ravlin::catalogue {
namespace {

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

// `field` names a member: it cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define RAVLIN_FIELD(type, key, kind, field)                                                  \
  Field {                                                                                     \
    key, Kind::kind, [](void* record) -> void* { return &static_cast<type*>(record)->field; } \
  }
// NOLINTEND(bugprone-macro-parentheses)

const Field kRecipeFields[] = {
    RAVLIN_FIELD(RecipeMeta, "category", kText, category),
    RAVLIN_FIELD(RecipeMeta, "default_branch", kText, default_branch),
    RAVLIN_FIELD(RecipeMeta, "description", kText, description),
    RAVLIN_FIELD(RecipeMeta, "features", kFeatures, features),
    RAVLIN_FIELD(RecipeMeta, "icon", kText, icon),
    RAVLIN_FIELD(RecipeMeta, "name", kText, name),
    RAVLIN_FIELD(RecipeMeta, "repository", kText, repository),
    RAVLIN_FIELD(RecipeMeta, "ssh_url", kText, sshurl),
    RAVLIN_FIELD(RecipeMeta, "versions", kVersions, versions),
    RAVLIN_FIELD(RecipeMeta, "website", kText, website),
};
const Field kFeatureFields[] = {
    RAVLIN_FIELD(Features, "backups", kText, backups),
    RAVLIN_FIELD(Features, "email", kText, email),
    RAVLIN_FIELD(Features, "healthcheck", kText, healthcheck),
    RAVLIN_FIELD(Features, "image", kImage, image),
    RAVLIN_FIELD(Features, "status", kInt, status),
    RAVLIN_FIELD(Features, "tests", kText, tests),
    RAVLIN_FIELD(Features, "sso", kText, sso),
};
const Field kImageFields[] = {
    RAVLIN_FIELD(Image, "image", kText, image),
    RAVLIN_FIELD(Image, "rating", kText, rating),
    RAVLIN_FIELD(Image, "source", kText, source),
    RAVLIN_FIELD(Image, "url", kText, url),
};
const Field kServiceFields[] = {
    RAVLIN_FIELD(ServiceMeta, "image", kText, image),
    RAVLIN_FIELD(ServiceMeta, "tag", kText, tag),
};
#undef RAVLIN_FIELD

template <size_t N>
const Field* FindField(const Field (&fields)[N], std::string_view key) {
  for (const Field& f : fields) {
    if (base::EqualFoldAscii(key, f.name)) return &f;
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

// Fills the records from the walk's events; every event either fills a record
// or is checked against the type the record wants. The first error stops it.
class Decoder final : public json::Handler {
 public:
  Decoder(RecipeCatalogue& catalogue, std::size_t budget) : budget_(budget) {
    pending_ = Slot(Kind::kCatalogue, &catalogue);
  }

  std::optional<base::Error> error;  // the first; it stops the walk

  void Value(json::Type type, std::string* text) override {
    switch (type) {
      case json::Type::kNull:
        return Null();
      case json::Type::kBool:
        return Scalar("boolean");
      case json::Type::kNumber:
        return Number(*text);
      case json::Type::kString:
        return String(*text);
      case json::Type::kObject:
        return StartObject();
      case json::Type::kArray:
        return StartArray();
    }
  }

  void Key(std::string& k) override {
    if (skip_depth_ > 0) return;
    Slot& top = frames_.back();
    Slot next;
    switch (top.kind) {
      case Kind::kCatalogue: {
        auto* catalogue = static_cast<RecipeCatalogue*>(top.target);
        Charge(kRecipeCharge + TextCharge(k.size()));
        // The cache file is sorted: the end is the right hint there.
        auto it = catalogue->insert_or_assign(catalogue->end(), std::move(k), RecipeMeta{});
        next = Slot(Kind::kRecipe, &it->second, &it->first);
        break;
      }
      case Kind::kVersionMap: {
        auto* map = static_cast<VersionServices*>(top.target);
        Charge(kVersionCharge + TextCharge(k.size()));
        auto it = map->insert_or_assign(map->end(), std::move(k), VersionServices::mapped_type{});
        next = Slot(Kind::kServices, &it->second, &it->first);
        break;
      }
      case Kind::kServices: {
        auto* map = static_cast<VersionServices::mapped_type*>(top.target);
        Charge(kServiceCharge + TextCharge(k.size()));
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
  }

  void End() override {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return;
    }
    frames_.pop_back();
  }

 private:
  void Null() {
    if (skip_depth_ > 0) return;
    Slot s = Next();
    // A document of null is no catalogue: it must not empty the cache file.
    if (s.kind == Kind::kCatalogue) return TypeError(s, "null");
    // null leaves a field as it is, except that it drops a list.
    if (s.kind == Kind::kVersions) static_cast<std::optional<RecipeVersions>*>(s.target)->reset();
  }

  // The walk gives a number as written; it is read as the catalogue's reader
  // does: an integer that fits in 64 bits, else a double.
  void Number(const std::string& text) {
    if (skip_depth_ > 0) return;
    Slot s = Next();
    if (s.kind == Kind::kSkip) return;
    if (s.kind != Kind::kInt) return TypeError(s, "number");
    const char* first = text.data();
    const char* last = first + text.size();
    if (text.find_first_of(".eE") == std::string::npos) {
      std::int64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        *static_cast<std::int64_t*>(s.target) = v;
        return;
      }
      std::uint64_t u = 0;
      if (text[0] != '-' && std::from_chars(first, last, u).ec == std::errc()) {
        return Fail(
            fmt::format("[json.exception.out_of_range.406] {}number {} does not fit in a "
                        "signed 64-bit integer",
                        PathOf(s), u));
      }
    }
    Fail(fmt::format("[json.exception.type_error.302] {}type must be integer, but is {}", PathOf(s),
                     text));
  }

  void String(std::string& value) {
    if (skip_depth_ > 0) return;
    Slot s = Next();
    if (s.kind == Kind::kSkip) return;
    if (s.kind != Kind::kText) return TypeError(s, "string");
    Charge(TextCharge(value.size()));
    auto& field = *static_cast<std::string*>(s.target);
    field = std::move(value);
    // What the text holds is what it is charged for.
    if (field.capacity() > field.size() + field.size() / 4 + 32) field.shrink_to_fit();
  }

  void StartObject() {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return;
    }
    Slot s = Next();
    switch (s.kind) {
      case Kind::kSkip:
        skip_depth_ = 1;
        return;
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
  }

  void StartArray() {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return;
    }
    Slot s = Next();
    if (s.kind == Kind::kSkip) {
      skip_depth_ = 1;
      return;
    }
    if (s.kind != Kind::kVersions) return TypeError(s, "array");
    static_cast<std::optional<RecipeVersions>*>(s.target)->emplace();
    frames_.push_back(s);
  }

  void Charge(std::size_t bytes) {
    used_ += bytes;
    if (used_ > budget_) Fail(RecordsTooLarge(budget_));
  }

 private:
  // The slot of the value that starts now: the pending key's, or the next array element.
  Slot Next() {
    if (!frames_.empty() && frames_.back().kind == Kind::kVersions) {
      auto& list = **static_cast<std::optional<RecipeVersions>*>(frames_.back().target);
      Charge(kVersionMapCharge);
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

  void Scalar(const char* type) {
    if (skip_depth_ > 0) return;
    Slot s = Next();
    if (s.kind == Kind::kSkip) return;
    TypeError(s, type);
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

  void TypeError(const Slot& s, std::string_view got) {
    Fail(fmt::format("[json.exception.type_error.302] {}type must be {}, but is {}", PathOf(s),
                     WantedType(s.kind), got));
  }

  void Fail(std::string message) {
    if (!error) error = base::Error{std::move(message)};
    Stop();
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
  std::size_t budget_;
  std::size_t used_ = 0;  // what the records decoded so far take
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

// The text with each invalid byte replaced by U+FFFD, a piece at a time, so
// that a repaired document is never held whole beside the original.
class RepairingSource final : public json::Source {
 public:
  explicit RepairingSource(std::string_view text) : text_(text) {}
  std::string_view Next() override {
    if (at_ >= text_.size()) return {};
    std::size_t end = base::CharacterBoundary(text_, std::min(text_.size(), at_ + (64u << 10)));
    piece_ = base::ToValidUtf8(text_.substr(at_, end - at_));
    at_ = end;
    return piece_;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::string piece_;
};

}  // namespace

base::Status DecodeCatalogue(std::string_view json, RecipeCatalogue& catalogue, Trailing trailing) {
  // Invalid UTF-8 inside a text becomes U+FFFD, one per bad byte, as the
  // catalogue's other readers do; outside a text it is a syntax error either way.
  json::StringSource whole(json);
  RepairingSource repaired(json);
  json::Source& source = FastValidUtf8(json) ? static_cast<json::Source&>(whole) : repaired;
  // Decoded apart first: a failed read leaves the destination alone.
  RecipeCatalogue decoded;
  try {
    Decoder decoder(decoded, RecordBudget(json.size()));
    auto walked = json::Walk(source, decoder, {.allow_trailing = trailing == Trailing::kIgnore});
    if (decoder.error) return base::Fail(*decoder.error);
    if (!walked) return base::Fail(walked.error().message);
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
