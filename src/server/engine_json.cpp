/*
 * Runs the JSON walk over an Engine answer under the depth and value limits, and turns each way it
 * can end into a base::Status. A passed limit becomes a kResourceExhausted error that names the
 * server; a syntax error or a stopped walk keeps the walk's own message as kInvalid. The limit on
 * the whole body is not checked here: whoever reads the body reports it with AnswerTooLarge.
 */
#include "server/engine_json.h"

#include <fmt/format.h>

#include <exception>

#include "base/format.h"

namespace ravlin::server {

std::string AnswerTooLarge(std::string_view server) {
  return fmt::format("the answer from {} is larger than {}", server, base::ByteSize(kMaxAnswerBytes));
}

std::string AnswerTooDeep(std::string_view server) {
  return fmt::format("the answer from {} nests deeper than {} levels", server, kMaxAnswerDepth);
}

std::string AnswerValueTooLarge(std::string_view server) {
  return fmt::format("the answer from {} holds a value longer than {}", server,
                     base::ByteSize(kMaxAnswerValueBytes));
}

base::Status WalkJson(BodySource& source, JsonHandler& handler, std::string_view server) {
  std::expected<void, json::Refused> walked;
  // Exceptions from the source or the handler end here too, so a caller has only the Status to
  // check.
  try {
    walked = json::Walk(source, handler,
                        {.max_depth = kMaxAnswerDepth, .max_value_bytes = kMaxAnswerValueBytes});
  } catch (const std::exception& e) {  // allocation failures and the like
    return base::Fail(e.what());
  }
  if (walked) return {};
  switch (walked.error().why) {
    case json::Refusal::kTooDeep:
      return base::Fail(base::ErrorKind::kResourceExhausted, AnswerTooDeep(server));
    case json::Refusal::kValueTooLong:
      return base::Fail(base::ErrorKind::kResourceExhausted, AnswerValueTooLarge(server));
    case json::Refusal::kSyntax:
    case json::Refusal::kStopped:
      break;
  }
  return base::Fail(base::ErrorKind::kInvalid, walked.error().message);
}

}  // namespace ravlin::server
