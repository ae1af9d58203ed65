// Writing JSON text in nlohmann's dump(4) layout, with HTML-safe escapes, in pieces
// of about 64 KiB however long a text: the cache file's writer and the Engine's
// filters.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace ravlin::json {

// Where the text goes, a piece at a time.
using Sink = std::function<void(std::string_view)>;

// JSON's escapes, plus <, >, & and U+2028/U+2029 so that the text is safe to
// embed in HTML; invalid UTF-8 becomes U+FFFD.
void AppendEscaped(std::string& out, std::string_view text);
// text in quotes, escaped.
std::string Quoted(std::string_view text);

// Members one per line, four spaces per level, {} and [] when empty.
class Writer {
 public:
  explicit Writer(Sink sink) : sink_(std::move(sink)) {}
  ~Writer() { Flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Open(char bracket);
  void Close(char bracket);
  void Key(std::string_view key);
  // Before each item of an array.
  void Item();
  void Text(std::string_view text);
  // A number or literal, as written.
  void Raw(std::string_view text);
  void TextField(std::string_view key, std::string_view text) {
    Key(key);
    Text(text);
  }

 private:
  void Newline();
  void Quote(std::string_view text);
  void Flush();

  Sink sink_;  // a copy: a caller may hand a lambda, whose temporary function dies at once
  std::string out_;
  std::size_t depth_ = 0;
  bool first_ = true;
};

}  // namespace ravlin::json
