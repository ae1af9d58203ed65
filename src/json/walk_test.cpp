/*
 * Checks Walk against nlohmann's own SAX parser: one text goes through both, each side writes its
 * events as lines of text, and the lists and error messages must be equal. Texts are walked whole
 * and again in small pieces, so a token may be split at a piece's end. The inputs are hand-written
 * cases, a sample document cut and randomly damaged, and long values whose quotes get shortened.
 * The remaining tests run Walk alone, for its limits, a stop by the handler, the default handling
 * of unsigned integers and text after the value.
 */
#include "json/walk.h"

#include <gtest/gtest.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace ravlin::json {
namespace {

using namespace std::string_literals;

// A number as nlohmann reports it: an integer that fits, else the text of a double.
std::string NumberEvent(const std::string& text) {
  // Without a point or exponent the text is an integer if it fits 64 bits. from_chars reports an
  // error on overflow, so 18446744073709551615 gives "uint ..." while 18446744073709551616 falls
  // through to "float ...". "-0" parses as signed and gives "int 0".
  if (text.find_first_of(".eE") == std::string::npos) {
    std::int64_t i = 0;
    std::uint64_t u = 0;
    const char* end = text.data() + text.size();
    if (text[0] == '-' && std::from_chars(text.data(), end, i).ec == std::errc()) {
      return "int " + std::to_string(i);
    }
    if (text[0] != '-' && std::from_chars(text.data(), end, u).ec == std::errc()) {
      return "uint " + std::to_string(u);
    }
  }
  return "float " + text;
}

// Writes down every event as one line of text.
class Recorder final : public Handler {
 public:
  std::vector<std::string> events;
  // The event that brings the count to this number is still recorded, and the walk ends after it.
  std::size_t stop_after = kUnlimited;

  void Value(Type type, std::string* text) override {
    switch (type) {
      case Type::kNull:
        return Add("null");
      case Type::kBool:
        return Add("bool " + *text);
      case Type::kNumber:  // a non-negative integer comes as Unsigned
        // The odd wording matches no line NlohmannRecorder writes, so a non-negative integer that
        // fits but arrives through Value instead of Unsigned makes the comparison fail.
        return Add(NumberEvent(*text).starts_with("uint ") ? "unsigned as a Value " + *text
                                                             : NumberEvent(*text));
      case Type::kString:
        return Add("string " + *text);
      case Type::kObject:
        return Add("{");
      case Type::kArray:
        return Add("[");
    }
  }
  void Unsigned(std::uint64_t value) override { Add("uint " + std::to_string(value)); }
  void Key(std::string& key) override { Add("key " + key); }
  void End() override { Add("end"); }

 private:
  void Add(std::string e) {
    events.push_back(std::move(e));
    if (events.size() >= stop_after) Stop();
  }
};

// The same for nlohmann's parser, with its error message.
class NlohmannRecorder {
 public:
  using Json = nlohmann::json;
  std::vector<std::string> events;
  std::string error;

  bool null() { return Add("null"); }
  bool boolean(bool v) { return Add(v ? "bool true" : "bool false"); }
  bool number_integer(Json::number_integer_t v) { return Add("int " + std::to_string(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return Add("uint " + std::to_string(v)); }
  // Keeps the text and drops the double, because the walk hands over only the text of such a
  // number.
  bool number_float(Json::number_float_t, const std::string& text) { return Add("float " + text); }
  bool string(std::string& v) { return Add("string " + v); }
  bool binary(Json::binary_t&) { return Add("binary"); }
  bool start_object(std::size_t) { return Add("{"); }
  bool key(std::string& v) { return Add("key " + v); }
  // Objects and arrays both close with "end", since Handler::End does not say which of the two it
  // closes.
  bool end_object() { return Add("end"); }
  bool start_array(std::size_t) { return Add("["); }
  bool end_array() { return Add("end"); }
  // Takes the base exception, so a syntax error and a number overflow such as 1e999 both land
  // here. Returning false ends the parse as refused.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }

 private:
  bool Add(std::string e) {
    // True tells nlohmann to go on; this side never stops early.
    events.push_back(std::move(e));
    return true;
  }
};

// How the walk reports a long message: its ends around "...".
std::string Shortened(const std::string& text) {
  // 488 is 2 * 240 + 8, the same bound as in walk.cpp, written out again here; a change to kKeep
  // there has to be made here too. A text of 489 ASCII bytes becomes 240 + 3 + 240 = 483. The
  // loops below move each cut off UTF-8 continuation bytes, so a character astride a cut is left
  // out whole.
  if (text.size() <= 488) return text;
  std::size_t head = 240, tail = text.size() - 240;
  while (head > 0 && (static_cast<unsigned char>(text[head]) & 0xC0) == 0x80) --head;
  while (tail < text.size() && (static_cast<unsigned char>(text[tail]) & 0xC0) == 0x80) ++tail;
  return text.substr(0, head) + "..." + text.substr(tail);
}

// The text in pieces of the given sizes, in turn.
class PieceSource final : public Source {
 public:
  // sizes must not be empty, as it is the divisor in Next, and must hold no zero: an empty piece
  // would read as the end of the text.
  PieceSource(std::string text, std::vector<std::size_t> sizes)
      : text_(std::move(text)), sizes_(std::move(sizes)) {}
  std::string_view Next() override {
    if (at_ >= text_.size()) return {};
    // The sizes are used in rotation, and the last piece is cut to what is left. turn_ goes up
    // only when a piece is given, not on the call that reports the end, which is why PiecesGiven
    // can return it.
    std::size_t n = std::min(sizes_[turn_++ % sizes_.size()], text_.size() - at_);
    // Each piece in a buffer of its own that the next one overwrites, as a
    // socket's reader does.
    buffer_.assign(text_, at_, n);
    at_ += n;
    return buffer_;
  }

 private:
  std::string text_, buffer_;
  std::vector<std::size_t> sizes_;
  std::size_t at_ = 0, turn_ = 0;

 public:
  std::size_t PiecesGiven() const { return turn_; }
};

struct Result {
  std::vector<std::string> events;
  std::string error;  // "" when accepted
};

Result WalkIn(Source& source, const Limits& limits = {}) {
  Recorder r;
  auto walked = Walk(source, r, limits);
  // A refusal for depth, length or a stop has an empty message and would look like acceptance
  // here, so tests of those call Walk directly and look at the reason.
  return {r.events, walked ? "" : walked.error().message};
}

// The walk accepts what nlohmann accepts, with the same events, and refuses the
// rest with nlohmann's words, whole or in pieces.
void ExpectSameAsNlohmann(const std::string& text, std::mt19937* random = nullptr) {
  // nlohmann's strict flag is the opposite of allow_trailing. The ASSERT macros below return from
  // this function only; the calling test goes on with its next text.
  for (bool trailing : {false, true}) {
    NlohmannRecorder full;
    bool accepted = nlohmann::json::sax_parse(text.begin(), text.end(), &full,
                                              nlohmann::json::input_format_t::json, !trailing);
    Result want{full.events, accepted ? "" : Shortened(full.error)};
    if (accepted && !trailing && text.find('\0') != std::string::npos) {
      // nlohmann ends the text at a NUL after the value; the walk refuses it.
      std::size_t nul = text.find('\0');
      std::size_t line_start = text.rfind('\n', nul);
      line_start = line_start == std::string::npos ? 0 : line_start + 1;
      want.error = "syntax error at line " +
                   std::to_string(1 + std::count(text.begin(), text.begin() + nul, '\n')) +
                   ", column " + std::to_string(nul - line_start + 1) +
                   ": NUL byte after the JSON value";
    }
    Limits limits;
    limits.allow_trailing = trailing;
    StringSource whole(text);
    Result got = WalkIn(whole, limits);
    // A refused text's events up to the refusal are the walk's own business.
    if (!want.error.empty()) got.events = want.events = {};
    ASSERT_EQ(got.error, want.error) << testing::PrintToString(text) << " trailing " << trailing;
    ASSERT_EQ(got.events, want.events) << testing::PrintToString(text);
    // One byte at a time puts a boundary inside every longer token; with a generator, three sizes
    // of up to 7, 3 and 40 bytes take turns.
    std::vector<std::size_t> sizes = {1};
    if (random) sizes = {1 + (*random)() % 7, 1 + (*random)() % 3, 1 + (*random)() % 40};
    PieceSource pieces(text, sizes);
    Result split = WalkIn(pieces, limits);
    if (!want.error.empty()) split.events = {};
    ASSERT_EQ(split.error, want.error) << testing::PrintToString(text) << " in pieces";
    ASSERT_EQ(split.events, want.events) << testing::PrintToString(text) << " in pieces";
  }
}

const std::string kSample = R"( {"a": [1, -0, 0.5, -2.5e-3, 1E+2, 18446744073709551615,
  18446744073709551616, -9223372036854775808, -9223372036854775809, true, false, null],
  "s\u00e9": "x\"\\\/\b\f\n\r\t\u0000\ud83d\ude00\u00E9y", "e": {}, "f": [], "g": [[{}]],
  "h": {"i": {"j": "k"}}, "caf\u00e9": "\u2028", "t": "caf)" "\xC3\xA9" R"( \u00e9"} )";

TEST(Walk, AgreesWithNlohmann) {
  // The s suffix on texts with a NUL keeps their full length; a plain literal would end at the NUL
  // when converted to std::string.
  const std::string cases[] = {
      "", " ", "{}", "[]", "null", "1", "-", "01", "1.", ".5", "1e", "1e+", "-a", "\"", "\"\\x\"",
      "\"\\", "\"\\u12\"", "\"\\u12", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"",
      "\"\\ud800\\", "\"\\ud800\\x", "\"\\ud800\\u12", "\"a\nb\"", "\"a\x1f\"", "[1,]", "{,}",
      "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{\"a\":1,2}", "{1:2}", "{1e999:1}", "[1 2]",
      "[1 2\n]", "{\"a\": 1 2\n}", "1 2\n", "[1,2\nx", "{\"a\":1 \"b\":2}", "tru", "nulls",
      "[tru]", "[\"a\", tru]", "\"a\"   [{}, x", "[true,false,null]", "{} x", "{}{}", "1 2",
      "[1]\n\n  x", "[\"a\"] \x01", "\"\x7f\"", "[\"\xC3\xA9\"]", "\t\r\n{}\t", "\f{}",
      "[[[[]]]]", "[[[[]]]", "{\"a\":{\"b\":[1,{\"c\":null}]}}", "-0.0e-0", "1e999", "-1e999",
      "1e-999", "[-]", "[+1]", "[0x1]", "[1.0e]", "{\"a\" : 1 , \"b\" : [ ] }",
      "\xEF\xBB\xBF{}", "\xEF\xBB{}", "\xEF", "\xEF\xBB\xBF", "\xEF\xBB\xBF x",
      "[\"\xFF\"]", "[\"\xC3\"]", "[\"\xC3x\"]", "[\"\xE0\x80\x80\"]", "[\"\xED\xA0\x80\"]",
      "[\"\xF4\x90\x80\x80\"]", "[\"\xF0\x9F\xA4\xB7\"]", "[\xFF]", "\"\xC3", "[1]\0"s,
      "[1]\n\0 x"s, "[\0]"s, "{\"a\0\": 1}"s, "[1]\n", "x", "[1}", "{\"a\":1]", "[:", "{:",
      "{\"a\" 1}", "{\"a\":1,\"b\"", "[\"" + std::string(600, 'x') + "\" x",
      "[\"" + std::string(600, 'x') + "\x01", "[\"\xC3\xA9" + std::string(300, 'x'), kSample,
  };
  for (const std::string& text : cases) ExpectSameAsNlohmann(text);
}

TEST(Walk, AgreesWithNlohmannOnDamagedDocuments) {
  // The fixed seed, with plain remainders instead of library distributions, gives the same texts
  // on every run, so a failure can be repeated.
  std::mt19937 random(7);
  const std::string inserts = "{}[]:,\"\\ 0123456789.eE+-tfnrul\n\x01\xC3\xFF";
  // Cuts run from the empty text to the whole sample, ending it inside every kind of token it
  // holds.
  for (std::size_t cut = 0; cut <= kSample.size(); ++cut) {
    ExpectSameAsNlohmann(kSample.substr(0, cut), &random);
  }
  for (int n = 0; n < 20000; ++n) {
    std::string text = kSample;
    for (int edits = 1 + random() % 3; edits > 0; --edits) {
      // At most three bytes are erased from a much longer sample, so the size is never zero here.
      std::size_t at = random() % text.size();
      char c = inserts[random() % inserts.size()];
      switch (random() % 3) {
        case 0:
          text.erase(at, 1);
          break;
        case 1:
          text.insert(at, 1, c);
          break;
        default:
          text[at] = c;
      }
    }
    ExpectSameAsNlohmann(text, &random);
  }
}

// Long texts are refused with the ends of what nlohmann would quote, wherever
// the pieces end.
TEST(Walk, LongQuotesKeepTheirEnds) {
  // The lengths go beyond the 1024 bytes Quote keeps of each end, and 100000 also beyond the 8192
  // above which Append only counts the middle. Each newline is quoted as eight bytes, so 3000 of
  // them make 24000. The last case takes the number overflow message instead of a quote.
  const std::string cases[] = {
      "[\"" + std::string(100000, 'x'),
      "{\"a\": \"" + std::string(5000, 'y') + "\\q\"}",
      "[\"a\"" + std::string(100000, ' ') + "x",
      "[\"a\"" + std::string(3000, '\n') + ",\x01",
      "[\"" + std::string(3000, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(3000, 'z'),
      "[" + std::string(2000, '1') + "e999]",
  };
  std::mt19937 random(11);
  for (const std::string& text : cases) ExpectSameAsNlohmann(text, &random);
}

TEST(Walk, Limits) {
  struct Case {
    std::string text;
    std::size_t depth, value;
    // nullopt means the text is accepted.
    std::optional<Refusal> want;
  };
  const std::size_t k = 1000;
  // The third nested container is allowed at depth 3 and the fourth refused, even when empty. An
  // escape counts as its six written bytes: 992 + 6 + 2 quotes is exactly 1000, and one more x is
  // too long. The unterminated string is refused for its length, not its syntax, so the limit
  // applies before the string's end is seen.
  const Case cases[] = {
      {"[[[]]]", 3, k, std::nullopt},
      {"[[[[]]]]", 3, k, Refusal::kTooDeep},
      {"[{\"a\":{}}]", 3, k, std::nullopt},
      {"[{\"a\":{\"b\":[]}}]", 3, k, Refusal::kTooDeep},
      // A string with its quotes, a key, a number: as written.
      {"[\"" + std::string(k - 2, 'x') + "\"]", 9, k, std::nullopt},
      {"[\"" + std::string(k - 1, 'x') + "\"]", 9, k, Refusal::kValueTooLong},
      {"[\"" + std::string(k - 8, 'x') + "\\u00e9\"]", 9, k, std::nullopt},
      {"[\"" + std::string(k - 7, 'x') + "\\u00e9\"]", 9, k, Refusal::kValueTooLong},
      {"{\"" + std::string(k - 1, 'x') + "\":1}", 9, k, Refusal::kValueTooLong},
      {"[0." + std::string(k - 2, '1') + "]", 9, k, std::nullopt},
      {"[0." + std::string(k - 1, '1') + "]", 9, k, Refusal::kValueTooLong},
      {"[" + std::string(k + 1, '1') + "]", 9, k, Refusal::kValueTooLong},
      {"[1." + std::string(k, '1') + "]", 9, k, Refusal::kValueTooLong},
      {"[\"" + std::string(10 * k, 'x'), 9, k, Refusal::kValueTooLong},
      // Blanks and structure between values are no value, however long.
      {"[" + std::string(10 * k, ' ') + "]", 9, k, std::nullopt},
      {"[" + std::string(10 * k, '\n') + "\"a\"" + std::string(10 * k, '\t') + "]", 9, k,
       std::nullopt},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.text.size()}) {
      PieceSource source(c.text, {piece});
      Recorder r;
      auto walked = Walk(source, r, {.max_depth = c.depth, .max_value_bytes = c.value});
      std::optional<Refusal> got;
      if (!walked) got = walked.error().why;
      EXPECT_EQ(got, c.want) << c.text.substr(0, 40) << " in pieces of " << piece;
    }
  }
  // Limits hold for what is open at once and for one value, not for totals: about 300000 bytes
  // pass with a depth of 2 and 16 bytes a value.
  std::string objects = "[{}";
  for (int i = 0; i < 100000; ++i) objects += ",{}";
  objects += "]";
  StringSource source(objects);
  Recorder r;
  ASSERT_TRUE(Walk(source, r, {.max_depth = 2, .max_value_bytes = 16}));
  // Two events for the outer array, and two for each of the 1 + 100000 objects.
  EXPECT_EQ(r.events.size(), 2 + 2 * 100001u);
}

TEST(Walk, AHandlerStopsTheWalk) {
  StringSource source(R"([1, {"a": 2}, "x", 3])");
  Recorder r;
  r.stop_after = 4;  // "[", 1, "{", key a
  auto walked = Walk(source, r);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().why, Refusal::kStopped);
  // The exact list also shows that nothing was sent after the stop: the 2 belonging to key "a" is
  // missing.
  EXPECT_EQ(r.events, (std::vector<std::string>{"[", "uint 1", "{", "key a"}));
}

// A handler that does not ask for unsigned integers gets them as values, as written.
TEST(Walk, UnsignedIntegersAreValuesByDefault) {
  // Unsigned is not overridden, so the base class turns 0 and 18446744073709551615 back into text
  // and passes them to Value; the other numbers reach Value directly.
  class Numbers final : public Handler {
   public:
    std::vector<std::string> seen;
    void Value(Type type, std::string* text) override {
      if (type == Type::kNumber) seen.push_back(*text);
    }
    void Key(std::string&) override {}
    void End() override {}
  } numbers;
  StringSource source("[0, 18446744073709551615, 18446744073709551616, -1, 1.5, 2e3]");
  ASSERT_TRUE(Walk(source, numbers));
  EXPECT_EQ(numbers.seen, (std::vector<std::string>{"0", "18446744073709551615",
                                                    "18446744073709551616", "-1", "1.5", "2e3"}));
}

TEST(Walk, TrailingTextIsNotReadWhenAllowed) {
  // The first piece holds exactly the whole value. A walk that looked past it would ask for a
  // second piece, and on an open socket that request could wait forever.
  PieceSource source("{} and then a socket that never closes", {2});
  Recorder r;
  ASSERT_TRUE(Walk(source, r, {.allow_trailing = true}));
  EXPECT_EQ(r.events, (std::vector<std::string>{"{", "end"}));
  EXPECT_EQ(source.PiecesGiven(), 1u);
}

}  // namespace
}  // namespace ravlin::json
