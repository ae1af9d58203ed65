// The names of tokens and the quote of what was read, as nlohmann's messages give them.
#include <string_view>

#include "json/lexer.h"

namespace ravlin::json::detail {
namespace {

constexpr std::size_t kQuoteKept = 1024;  // bytes kept of each end of a long quote

}  // namespace

std::string_view TokenName(Token token) {
  switch (token) {
    case Token::kBeginArray:
      return "'['";
    case Token::kEndArray:
      return "']'";
    case Token::kBeginObject:
      return "'{'";
    case Token::kEndObject:
      return "'}'";
    case Token::kColon:
      return "':'";
    case Token::kComma:
      return "','";
    case Token::kString:
      return "string literal";
    case Token::kNumber:
      return "number literal";
    case Token::kTrue:
      return "true literal";
    case Token::kFalse:
      return "false literal";
    case Token::kNull:
      return "null literal";
    case Token::kEnd:
      return "end of input";
    case Token::kError:
      return "<parse error>";
  }
  return "";
}

void Quote::Clear() {
  head_.clear();
  tail_.clear();
  length_ = 0;
  trimmed_ = false;
}

void Quote::AppendByte(unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char escaped[] = {'<', 'U', '+', '0', '0', kHex[c >> 4], kHex[c & 0xF], '>'};
  const char plain[] = {static_cast<char>(c)};
  std::string_view piece = c <= 0x1F ? std::string_view(escaped, sizeof escaped)
                                     : std::string_view(plain, sizeof plain);
  length_ += piece.size();
  if (head_.size() < kQuoteKept) head_ += piece;
  tail_ += piece;
  if (tail_.size() > 2 * kQuoteKept) {
    tail_.erase(0, tail_.size() - kQuoteKept);
    trimmed_ = true;
  }
}

void Quote::Append(const char* begin, const char* end) {
  // Of a long stretch only its ends are looked at; the middle is counted.
  if (static_cast<std::size_t>(end - begin) > 8 * kQuoteKept) {
    Append(begin, begin + 2 * kQuoteKept);
    for (const char* p = begin + 2 * kQuoteKept; p < end - 2 * kQuoteKept; ++p) {
      length_ += static_cast<unsigned char>(*p) <= 0x1F ? 8 : 1;
    }
    tail_.clear();
    trimmed_ = true;
    begin = end - 2 * kQuoteKept;
  }
  for (const char* p = begin; p < end; ++p) AppendByte(static_cast<unsigned char>(*p));
}

}  // namespace ravlin::json::detail
