#include "server/engine_json.h"

#include <fmt/format.h>

#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <streambuf>

namespace ravlin::server {

namespace {

using Json = nlohmann::json;

std::string Mib(std::uint64_t bytes) { return fmt::format("{} MiB", bytes >> 20); }

// Counts what the parser holds at once: the bytes since the start of the last text,
// number or literal (it keeps them raw for its messages, and a text decoded too).
class HeldBytes {
 public:
  // False once the count passes the limit.
  bool Feed(std::string_view piece) {
    for (char c : piece) {
      switch (state_) {
        case State::kText:
          if (c == '\\') {
            state_ = State::kEscape;
          } else if (c == '"') {
            state_ = State::kBetween;
          }
          break;
        case State::kEscape:
          state_ = State::kText;
          break;
        case State::kBetween:
        case State::kBare:
          if (c == '"') {
            state_ = State::kText;
            held_ = 0;
          } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' ||
                     c == '[' || c == ']' || c == '{' || c == '}') {
            state_ = State::kBetween;
          } else if (state_ == State::kBetween) {
            state_ = State::kBare;
            held_ = 0;
          }
          break;
      }
      if (++held_ > kMaxAnswerValueBytes) return false;
    }
    return true;
  }

 private:
  enum class State { kBetween, kText, kEscape, kBare };
  State state_ = State::kBetween;
  std::size_t held_ = 0;
};

// Thrown through the parser to stop it at once: a syntax error in its place would
// first copy the long value into its message.
struct ValueTooLong {};

// The parser's input: pieces of the source, each measured before the parser sees it.
class SourceBuf final : public std::streambuf {
 public:
  explicit SourceBuf(BodySource& source) : source_(source) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::string_view piece = source_.Next();
    if (piece.empty()) return traits_type::eof();
    if (!held_.Feed(piece)) throw ValueTooLong{};
    char* p = const_cast<char*>(piece.data());
    setg(p, p, p + piece.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  BodySource& source_;
  HeldBytes held_;
};

// A syntax error quotes what the parser read last, which may be a long value: the
// message keeps its start and its end.
std::string Shortened(std::string_view text) {
  constexpr std::size_t kKeep = 240;
  if (text.size() <= 2 * kKeep + 8) return std::string(text);
  std::size_t head = kKeep, tail = text.size() - kKeep;
  while (head > 0 && (static_cast<unsigned char>(text[head]) & 0xC0) == 0x80) --head;
  while (tail < text.size() && (static_cast<unsigned char>(text[tail]) & 0xC0) == 0x80) ++tail;
  return std::string(text.substr(0, head)) + "..." + std::string(text.substr(tail));
}

// nlohmann's SAX interface over a JsonHandler, with the nesting limit.
class Sax {
 public:
  Sax(JsonHandler& handler, std::string_view server) : handler_(handler), server_(server) {}

  std::optional<base::Error> error;

  bool null() { return Scalar(JsonType::kNull); }
  bool boolean(bool) { return Scalar(JsonType::kBool); }
  bool number_integer(Json::number_integer_t) { return Scalar(JsonType::kNumber); }
  bool number_unsigned(Json::number_unsigned_t value) {
    handler_.Unsigned(value);
    return true;
  }
  bool number_float(Json::number_float_t, const std::string&) { return Scalar(JsonType::kNumber); }
  bool string(std::string& text) {
    handler_.Value(JsonType::kString, &text);
    return true;
  }
  bool binary(Json::binary_t&) { return true; }  // not in JSON text
  bool start_object(std::size_t) { return Open(JsonType::kObject); }
  bool key(std::string& key) {
    handler_.Key(key);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(JsonType::kArray); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = base::Error{Shortened(ex.what())};
    return false;
  }

 private:
  bool Scalar(JsonType type) {
    handler_.Value(type, nullptr);
    return true;
  }
  bool Open(JsonType type) {
    if (++depth_ > kMaxAnswerDepth) {
      error = base::Error{AnswerTooDeep(server_)};
      return false;
    }
    handler_.Value(type, nullptr);
    return true;
  }
  bool Close() {
    --depth_;
    handler_.End();
    return true;
  }

  JsonHandler& handler_;
  std::string_view server_;
  std::size_t depth_ = 0;
};

}  // namespace

std::string AnswerTooLarge(std::string_view server) {
  return fmt::format("the answer from {} is larger than {}", server, Mib(kMaxAnswerBytes));
}

std::string AnswerTooDeep(std::string_view server) {
  return fmt::format("the answer from {} nests deeper than {} levels", server, kMaxAnswerDepth);
}

std::string AnswerValueTooLarge(std::string_view server) {
  return fmt::format("the answer from {} holds a value longer than {}", server,
                     Mib(kMaxAnswerValueBytes));
}

base::Status WalkJson(BodySource& source, JsonHandler& handler, std::string_view server) {
  SourceBuf buf(source);
  std::istream in(&buf);
  Sax sax(handler, server);
  bool ok = false;
  try {
    ok = Json::sax_parse(in, &sax, Json::input_format_t::json, /*strict=*/true);
  } catch (const ValueTooLong&) {
    return base::Fail(AnswerValueTooLarge(server));
  } catch (const std::exception& e) {  // allocation failures and the like
    return base::Fail(e.what());
  }
  if (sax.error) return base::Fail(*sax.error);
  if (!ok) return base::Fail("invalid JSON");
  return {};
}

}  // namespace ravlin::server
