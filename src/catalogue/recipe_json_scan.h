// A fast, strict JSON tokenizer that reports the same events as nlohmann's SAX
// parser. The catalogue decoder runs it first and falls back to nlohmann only
// when it refuses the text, so nlohmann stays the judge of what is valid and
// the author of every syntax error message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ravlin::catalogue {

class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool value) = 0;
  virtual bool number_integer(std::int64_t value) = 0;
  virtual bool number_unsigned(std::uint64_t value) = 0;
  virtual bool number_float(double value, const std::string& text) = 0;
  virtual bool string(std::string& value) = 0;
  virtual bool start_object(std::size_t elements) = 0;
  virtual bool key(std::string& value) = 0;
  virtual bool end_object() = 0;
  virtual bool start_array(std::size_t elements) = 0;
  virtual bool end_array() = 0;
};

enum class ScanResult {
  kDone,     // one valid value (and, unless trailing text is allowed, nothing after it)
  kStopped,  // a handler returned false
  kRefused,  // not valid as far as this scanner knows; ask the full parser
};

// Expects valid UTF-8. Nesting is tracked on the heap, never by recursion.
ScanResult ScanJson(std::string_view text, JsonEvents& events, bool allow_trailing);

}  // namespace ravlin::catalogue
