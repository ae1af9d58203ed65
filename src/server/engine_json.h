// Walking an Engine answer's JSON as it arrives, with its limits: the events of
// the JSON walk go to a handler that keeps what it needs, so no document tree is
// built and a refused answer is refused as soon as it passes a limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/walk.h"

namespace ravlin::server {

// The largest answer read: the body as it arrives, before any decoding.
inline constexpr std::uint64_t kMaxAnswerBytes = 256ull << 20;
// Containers inside containers; real answers nest to six or so.
inline constexpr std::size_t kMaxAnswerDepth = 64;
// One text (with its quotes) or number, which the walk holds while it reads it;
// blanks and structure between values are never held. Real answers hold texts of
// a few KiB.
inline constexpr std::size_t kMaxAnswerValueBytes = 1u << 20;

// The errors that name the server and the limit it passed.
std::string AnswerTooLarge(std::string_view server);
std::string AnswerTooDeep(std::string_view server);
std::string AnswerValueTooLarge(std::string_view server);

// An answer's body as it arrives, and what a decoder sees of it (json/walk.h).
using BodySource = json::Source;
using StringSource = json::StringSource;
using JsonType = json::Type;
using JsonHandler = json::Handler;

// Reads one JSON value and nothing after it but blanks. Errors: the parser's own
// text for a syntax error; a limit's error (naming server) for a limit passed.
base::Status WalkJson(BodySource& source, JsonHandler& handler, std::string_view server);

}  // namespace ravlin::server
