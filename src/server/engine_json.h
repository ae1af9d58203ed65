// Walking an Engine answer's JSON as it arrives, with its limits: the events of a
// streaming parser go to a handler that keeps what it needs, so no document tree is
// built and a refused answer is refused as soon as it passes a limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace ravlin::server {

// The largest answer read: the body as it arrives, before any decoding.
inline constexpr std::uint64_t kMaxAnswerBytes = 256ull << 20;
// Containers inside containers; real answers nest to six or so.
inline constexpr std::size_t kMaxAnswerDepth = 64;
// The parser holds a value (a text, a number, a stretch between them) more than once
// while it reads it, and copies it into a syntax error's message: this bounds those
// copies whatever the answer's size. Real answers hold texts of a few KiB.
inline constexpr std::size_t kMaxAnswerValueBytes = 1u << 20;

// The errors that name the server and the limit it passed.
std::string AnswerTooLarge(std::string_view server);
std::string AnswerTooDeep(std::string_view server);
std::string AnswerValueTooLarge(std::string_view server);

// An answer's body as it arrives.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The next piece; empty at the end of the body, or once the source has failed
  // (its owner knows why, and that reason wins over anything said about the JSON).
  virtual std::string_view Next() = 0;
};

class StringSource final : public BodySource {
 public:
  explicit StringSource(std::string_view text) : text_(text) {}
  std::string_view Next() override { return std::exchange(text_, std::string_view()); }

 private:
  std::string_view text_;
};

enum class JsonType { kNull, kBool, kNumber, kString, kObject, kArray };

// What a decoder sees: every value where it starts (an object or array opens
// there, and its End follows), and every member's key before its value.
class JsonHandler {
 public:
  virtual ~JsonHandler() = default;
  // text is set for a kString, and may be moved from.
  virtual void Value(JsonType type, std::string* text) = 0;
  // A number that is a non-negative integer, in place of its Value: for a decoder
  // that wants the count.
  virtual void Unsigned(std::uint64_t /*value*/) { Value(JsonType::kNumber, nullptr); }
  virtual void Key(std::string& key) = 0;
  virtual void End() = 0;
};

// Reads one JSON value and nothing after it but blanks. Errors: the parser's own
// text for a syntax error; a limit's error (naming server) for a limit passed.
base::Status WalkJson(BodySource& source, JsonHandler& handler, std::string_view server);

}  // namespace ravlin::server
