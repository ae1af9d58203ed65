// The tokens of a JSON text as it arrives, with what an error message needs of
// them: the position and the quote that nlohmann's lexer would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/walk.h"

namespace ravlin::json::detail {

enum class Token {
  kBeginArray,
  kEndArray,
  kBeginObject,
  kEndObject,
  kColon,
  kComma,
  kString,
  kNumber,
  kTrue,
  kFalse,
  kNull,
  kEnd,    // the end of the text, or a NUL byte
  kError,  // a token that is none (its words in ErrorMessage), or one past the limit
};

// "'['", "string literal", ... as nlohmann names a token.
std::string_view TokenName(Token token);

// The bytes since a token started, with control characters written "<U+001F>";
// of a long one only its ends are kept.
class Quote {
 public:
  void Clear();
  void Append(const char* begin, const char* end);
  bool Whole() const { return !trimmed_; }
  const std::string& Head() const { return head_; }
  const std::string& Tail() const { return tail_; }  // all of it while Whole()
  std::uint64_t Length() const { return length_; }

 private:
  void AppendByte(unsigned char c);
  std::string head_, tail_;
  std::uint64_t length_ = 0;
  bool trimmed_ = false;
};

class Lexer {
 public:
  Lexer(Source& source, std::size_t max_value_bytes);

  // The next token, blanks before it skipped.
  Token Next();
  // A kString's decoded text, a kNumber's text as written.
  std::string& Text() { return text_; }
  // A kNumber that nlohmann reads as a double and finds too large for one.
  bool NumberOverflows() const;
  // A kNumber that nlohmann reads as an unsigned integer: its value.
  std::optional<std::uint64_t> NumberUnsigned() const;
  // kError for a string or number longer than the limit.
  bool TooLong() const { return too_long_; }
  // kEnd for a NUL byte rather than the end of the text.
  bool EndedAtNul() const { return ended_at_nul_; }
  // kError's words, as nlohmann's lexer has them.
  const char* ErrorMessage() const { return error_; }

  // Of the token just read: " at line L, column C" as nlohmann counts, and what
  // its message quotes as "last read".
  std::string Position() const;
  Quote LastRead() const;

 private:
  bool Refill();
  void Account(const char* begin, const char* end);
  int Get();
  int Peek();
  void StartToken(const char* at);
  std::uint64_t Offset(const char* at) const { return base_ + static_cast<std::uint64_t>(at - begin_); }
  Token Fail(const char* message);
  Token FailTooLong();
  bool SkipBom();
  Token Literal(std::string_view word, Token token);
  Token Number();
  Token String();
  Token Escape(std::size_t& raw);
  Token Utf8(unsigned char lead, std::size_t& raw);

  Source& source_;
  std::size_t max_value_;
  const char* begin_ = nullptr;  // the current piece
  const char* p_ = nullptr;      // its next byte
  const char* end_ = nullptr;
  bool exhausted_ = false;  // the source gave its last piece
  std::uint64_t base_ = 0;  // offset of the current piece in the text
  // Newlines between tokens so far (inside one only the byte it fails at).
  std::uint64_t lines_ = 0;
  std::uint64_t line_start_ = 0;
  std::uint64_t token_start_ = 0;  // where nlohmann's quote starts: the last string or number
  Quote quote_;                    // its bytes in the pieces before the current one
  bool started_ = false;           // past the byte order mark
  bool eof_read_ = false;          // the token's last read met the end
  bool newline_after_number_ = false;
  bool newline_in_token_ = false;  // the token's last read was a newline
  bool too_long_ = false;
  bool ended_at_nul_ = false;
  const char* error_ = "";
  std::string text_;
};

}  // namespace ravlin::json::detail
