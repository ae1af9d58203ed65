// Reading JSON text as events, as it arrives, within limits: no document tree and
// no recursion, so neither its size nor its nesting can exhaust memory or the
// stack. What is valid, and the words of every syntax error, are nlohmann's
// parser's (3.11), as the program's messages were first written against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace ravlin::json {

enum class Type { kNull, kBool, kNumber, kString, kObject, kArray };

// What a decoder sees: every value where it starts (an object or array opens
// there, and its End follows), and every member's key before its value.
class Handler {
 public:
  virtual ~Handler() = default;
  // text: a kString's decoded text, which may be moved from; a kNumber's text
  // as written; a kBool's "true" or "false"; null for the other types.
  virtual void Value(Type type, std::string* text) = 0;
  // A number that is a non-negative integer, in place of its Value: for a decoder
  // that wants the count. By default its Value, with its text.
  virtual void Unsigned(std::uint64_t value) {
    std::string text = std::to_string(value);  // as it is written: JSON has no other form
    Value(Type::kNumber, &text);
  }
  virtual void Key(std::string& key) = 0;
  virtual void End() = 0;
  bool Stopped() const { return stopped_; }

 protected:
  // Ends the walk after the event being handled (the handler knows why).
  void Stop() { stopped_ = true; }

 private:
  bool stopped_ = false;
};

// A text as it arrives.
class Source {
 public:
  virtual ~Source() = default;
  // The next piece; empty at the end of the text, or once the source has failed
  // (its owner knows why). A piece stays valid until the next call.
  virtual std::string_view Next() = 0;
};

class StringSource final : public Source {
 public:
  explicit StringSource(std::string_view text) : text_(text) {}
  std::string_view Next() override { return std::exchange(text_, std::string_view()); }

 private:
  std::string_view text_;
};

inline constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

struct Limits {
  std::size_t max_depth = kUnlimited;  // containers open at once
  // One string (with its quotes) or number, as written; blanks and structure
  // between values are not values and are never held.
  std::size_t max_value_bytes = kUnlimited;
  // Stop after the first value; else nothing but blanks may follow it.
  bool allow_trailing = false;
};

enum class Refusal {
  kSyntax,        // message: the parser's words, a long quote cut in the middle
  kTooDeep,       // more than max_depth containers open
  kValueTooLong,  // a string or number longer than max_value_bytes
  kStopped,       // the handler said so
};

struct Refused {
  Refusal why;
  std::string message;
};

// Reads one JSON value from source and hands its events to handler.
[[nodiscard]] std::expected<void, Refused> Walk(Source& source, Handler& handler,
                                                const Limits& limits = {});

}  // namespace ravlin::json
