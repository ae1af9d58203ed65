// The parser: nlohmann's state machine, step for step, so that it accepts what
// nlohmann accepts and words each refusal as nlohmann does.
#include "json/walk.h"

#include <vector>

#include "json/lexer.h"

namespace ravlin::json {
namespace {

using detail::Lexer;
using detail::Quote;
using detail::Token;

// A message longer than this keeps its first and last kKeep bytes (whole
// characters) around "...": a quote of a long value is not repeated whole.
constexpr std::size_t kKeep = 240;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string Shortened(const std::string& text) {
  if (text.size() <= 2 * kKeep + 8) return text;
  std::size_t head = kKeep, tail = text.size() - kKeep;
  while (head > 0 && IsContinuation(text[head])) --head;
  while (tail < text.size() && IsContinuation(text[tail])) ++tail;
  return text.substr(0, head) + "..." + text.substr(tail);
}

// before + quote + after, shortened as that one text would be; of a long quote
// only its ends are kept, which hold both cuts.
std::string Shortened(const std::string& before, const Quote& quote, const std::string& after) {
  if (quote.Whole()) return Shortened(before + quote.Tail() + after);
  std::string head = before + quote.Head();
  std::string tail = quote.Tail() + after;
  std::uint64_t size = before.size() + quote.Length() + after.size();
  std::uint64_t tail_at = size - tail.size();  // where tail starts in the whole text
  std::size_t h = kKeep;
  while (h > 0 && IsContinuation(head[h])) --h;
  std::uint64_t t = size - kKeep;
  while (t < size && IsContinuation(tail[t - tail_at])) ++t;
  return head.substr(0, h) + "..." + tail.substr(t - tail_at);
}

class Parser {
 public:
  Parser(Source& source, Handler& handler, const Limits& limits)
      : lexer_(source, limits.max_value_bytes), handler_(handler), limits_(limits) {}

  [[nodiscard]] std::expected<void, Refused> Run();

 private:
  // The refusal of the token just read, in the words of nlohmann's
  // exception_message: context, what came, what was expected.
  std::unexpected<Refused> Syntax(Token got, const char* context, const char* expected) {
    if (got == Token::kError && lexer_.TooLong()) return Refuse(Refusal::kValueTooLong);
    std::string before = "[json.exception.parse_error.101] parse error" + lexer_.Position() +
                         ": syntax error while parsing " + context + " - ";
    std::string after = expected ? std::string("; expected ") + expected : std::string();
    if (got != Token::kError) {
      return Refuse(Refusal::kSyntax,
                    before + "unexpected " + std::string(detail::TokenName(got)) + after);
    }
    Quote quote = lexer_.LastRead();
    return Refuse(Refusal::kSyntax,
                  Shortened(before + lexer_.ErrorMessage() + "; last read: '", quote,
                            "'" + after));
  }
  static std::unexpected<Refused> Refuse(Refusal why, std::string message = "") {
    return std::unexpected(Refused{why, std::move(message)});
  }
  bool Stopped() const { return handler_.Stopped(); }

  Lexer lexer_;
  Handler& handler_;
  const Limits& limits_;
  std::vector<bool> open_;  // per open container: an array (else an object)
};

std::expected<void, Refused> Parser::Run() {
  constexpr const char* kValue = "'[', '{', or a literal";
  Token t = lexer_.Next();
  for (;;) {
    // A value starts with t.
    switch (t) {
      case Token::kBeginObject:
      case Token::kBeginArray: {
        bool array = t == Token::kBeginArray;
        if (open_.size() >= limits_.max_depth) return Refuse(Refusal::kTooDeep);
        handler_.Value(array ? Type::kArray : Type::kObject, nullptr);
        if (Stopped()) return Refuse(Refusal::kStopped);
        t = lexer_.Next();
        if (t == (array ? Token::kEndArray : Token::kEndObject)) {
          handler_.End();
          if (Stopped()) return Refuse(Refusal::kStopped);
          break;
        }
        open_.push_back(array);
        if (array) continue;
        if (t != Token::kString) return Syntax(t, "object key", "string literal");
        handler_.Key(lexer_.Text());
        if (Stopped()) return Refuse(Refusal::kStopped);
        if (t = lexer_.Next(); t != Token::kColon) return Syntax(t, "object separator", "':'");
        t = lexer_.Next();
        continue;
      }
      case Token::kString:
        handler_.Value(Type::kString, &lexer_.Text());
        break;
      case Token::kNumber:
        if (lexer_.NumberOverflows()) {
          return Refuse(Refusal::kSyntax,
                        Shortened("[json.exception.out_of_range.406] number overflow parsing '" +
                                  lexer_.Text() + "'"));
        }
        if (auto u = lexer_.NumberUnsigned()) {
          handler_.Unsigned(*u);
        } else {
          handler_.Value(Type::kNumber, &lexer_.Text());
        }
        break;
      case Token::kTrue:
      case Token::kFalse: {
        std::string word = t == Token::kTrue ? "true" : "false";
        handler_.Value(Type::kBool, &word);
        break;
      }
      case Token::kNull:
        handler_.Value(Type::kNull, nullptr);
        break;
      case Token::kError:
        return Syntax(t, "value", nullptr);
      default:
        return Syntax(t, "value", kValue);
    }
    if (Stopped()) return Refuse(Refusal::kStopped);

    // After a value: close what ends here, until the next value starts.
    for (;;) {
      if (open_.empty()) {
        if (limits_.allow_trailing) return {};
        t = lexer_.Next();
        if (t != Token::kEnd) return Syntax(t, "value", "end of input");
        if (lexer_.EndedAtNul()) {
          // nlohmann takes it for the end of the text; the text has more.
          return Refuse(Refusal::kSyntax, "syntax error" + lexer_.Position() +
                                              ": NUL byte after the JSON value");
        }
        return {};
      }
      bool array = open_.back();
      t = lexer_.Next();
      if (t == Token::kComma) {
        t = lexer_.Next();
        if (array) break;
        if (t != Token::kString) return Syntax(t, "object key", "string literal");
        handler_.Key(lexer_.Text());
        if (Stopped()) return Refuse(Refusal::kStopped);
        if (t = lexer_.Next(); t != Token::kColon) return Syntax(t, "object separator", "':'");
        t = lexer_.Next();
        break;
      }
      if (t != (array ? Token::kEndArray : Token::kEndObject)) {
        return array ? Syntax(t, "array", "']'") : Syntax(t, "object", "'}'");
      }
      open_.pop_back();
      handler_.End();
      if (Stopped()) return Refuse(Refusal::kStopped);
    }
  }
}

}  // namespace

std::expected<void, Refused> Walk(Source& source, Handler& handler, const Limits& limits) {
  return Parser(source, handler, limits).Run();
}

}  // namespace ravlin::json
