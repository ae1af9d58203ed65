// Encoding the catalogue in the cache file's exact layout: nlohmann's dump(4)
// of the records in table order, with the HTML-safe escapes of the catalogue's
// other writers. Written directly from the records, without a document tree,
// in pieces of about 64 KiB, however long a text.
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/utf8.h"
#include "catalogue/recipe.h"

namespace ravlin::catalogue {
namespace {

// Serves both as the slice length for long texts and as the fill level at which the buffer is
// passed on. Pieces can be larger, since a slice made up of < alone grows sixfold.
constexpr std::size_t kPieceBytes = 64u << 10;

// The encoder's escapes: JSON's own, plus <, >, & and U+2028/U+2029 so that the
// file is safe to embed in HTML; invalid UTF-8 becomes U+FFFD.
void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size()) {
      unsigned char c = static_cast<unsigned char>(text[run]);
      // Bytes that need no escape are gathered into a run and appended at once. DEL, 0x7F, is
      // among them.
      if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80) {
        break;
      }
      ++run;
    }
    out.append(text.substr(i, run - i));
    i = run;
    if (i >= text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Takes the whole stretch of non-ASCII bytes, so a multi-byte character is checked and
      // repaired in one go and never split here.
      size_t end = i + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
      std::string_view high = text.substr(i, end - i);
      std::string valid = base::IsValidUtf8(high) ? std::string(high) : base::ToValidUtf8(high);
      for (size_t pos = 0;;) {
        // U+2028 is E2 80 A8 and U+2029 is E2 80 A9, so the search is for the two bytes they share
        // and the third decides.
        size_t hit = valid.find("\xE2\x80", pos);
        if (hit == std::string::npos || hit + 2 >= valid.size()) {
          out.append(valid, pos);
          break;
        }
        unsigned char last = static_cast<unsigned char>(valid[hit + 2]);
        if (last == 0xA8 || last == 0xA9) {
          out.append(valid, pos, hit - pos);
          out += last == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
          // Another character with the same start, such as the dash E2 80 94, is copied unchanged
          // with all three bytes.
          out.append(valid, pos, hit + 3 - pos);
        }
        pos = hit + 3;
      }
      i = end;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    ++i;
  }
}

using Sink = std::function<void(std::string_view)>;

// Members one per line, four spaces per level, {} and [] when empty.
class Writer {
 public:
  // Only a reference is kept, so the sink must outlive the writer, whose destructor still calls
  // it.
  explicit Writer(const Sink& sink) : sink_(sink) {}
  ~Writer() { Flush(); }

  void Open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  void Close(char bracket) {
    --depth_;
    // If first_ is still set, nothing was written since Open, and the brackets stay together as {}
    // or [].
    if (!first_) Newline();
    out_ += bracket;
    // The closed container is itself an item of its parent, so the next sibling needs a comma.
    first_ = false;
  }
  void Key(std::string_view key) {
    Item();
    Quoted(key);
    out_ += ": ";
  }
  // Must be followed by exactly one value, which clears first_ again; without it the next item
  // would lose its comma.
  void Item() {
    if (!first_) out_ += ',';
    Newline();
    first_ = true;  // the value that follows may open a container
  }
  void Text(std::string_view text) {
    Quoted(text);
    first_ = false;
  }
  // Adds the text without quotes or escapes, so it must already be valid JSON, as null and
  // integers are.
  void Raw(std::string_view text) {
    out_ += text;
    first_ = false;
  }
  void TextField(std::string_view key, std::string_view text) {
    Key(key);
    Text(text);
  }

 private:
  void Newline() {
    // Flushing before the line break keeps the buffer from growing over many short fields, which
    // never reach the check in Quoted with a full slice.
    if (out_.size() >= kPieceBytes) Flush();
    out_ += '\n';
    out_.append(depth_ * 4, ' ');
  }
  // A long text is escaped a slice at a time, each cut between characters.
  void Quoted(std::string_view text) {
    out_ += '"';
    for (std::size_t at = 0; at < text.size();) {
      // AppendEscaped repairs each slice by itself, so a cut inside a character would turn its
      // halves into replacement characters.
      std::size_t end = base::CharacterBoundary(text, std::min(text.size(), at + kPieceBytes));
      AppendEscaped(out_, text.substr(at, end - at));
      at = end;
      if (out_.size() >= kPieceBytes) Flush();
    }
    out_ += '"';
  }
  void Flush() {
    // The view points into out_, which is cleared next, so a sink must copy what it wants to keep.
    if (!out_.empty()) sink_(out_);
    out_.clear();
  }

  const Sink& sink_;
  std::string out_;
  size_t depth_ = 0;
  // True while the next item needs no comma before it.
  bool first_ = true;
};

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
