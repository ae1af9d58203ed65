/*
 * Feeds the same texts to ScanJson and to nlohmann's sax_parse and requires the same verdict and,
 * for accepted texts, the same list of events. One recorder class serves both parsers, so a
 * difference between two lists comes from the parsers. A fixed table covers chosen edge cases,
 * then a seeded loop cuts short and damages one dense sample document.
 */
#include "catalogue/recipe_json_scan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"

namespace ravlin::catalogue {
namespace {

// Writes down every event, from either parser, as one line of text.
class Recorder final : public JsonEvents {
 public:
  std::vector<std::string> events;

  bool null() override { return Add("null"); }
  bool boolean(bool v) override { return Add(v ? "true" : "false"); }
  bool number_integer(std::int64_t v) override { return Add("int " + std::to_string(v)); }
  bool number_unsigned(std::uint64_t v) override { return Add("uint " + std::to_string(v)); }
  // Compares the number's spelling; the converted double is not recorded.
  bool number_float(double, const std::string& text) override { return Add("float " + text); }
  bool string(std::string& v) override { return Add("string " + base::GoQuote(v)); }
  bool start_object(std::size_t) override { return Add("{"); }
  bool key(std::string& v) override { return Add("key " + base::GoQuote(v)); }
  bool end_object() override { return Add("}"); }
  bool start_array(std::size_t) override { return Add("["); }
  bool end_array() override { return Add("]"); }
  // Not part of JsonEvents, but nlohmann's SAX interface requires it even when the input is JSON
  // text.
  bool binary(nlohmann::json::binary_t&) { return Add("binary"); }
  // Returning false makes sax_parse return false, which is how a syntax error reaches the
  // comparison.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // Returns true so that neither parser is stopped by its handler.
  bool Add(std::string e) {
    events.push_back(std::move(e));
    return true;
  }
};

// The scanner accepts exactly what nlohmann accepts, with the same events.
void ExpectSameAsNlohmann(const std::string& text) {
  for (bool trailing : {false, true}) {
    Recorder full;
    // The last argument means strict, the opposite sense of ScanJson's allow_trailing, hence the
    // negation.
    bool accepted = nlohmann::json::sax_parse(text.begin(), text.end(), &full,
                                              nlohmann::json::input_format_t::json, !trailing);
    Recorder fast;
    ScanResult scanned = ScanJson(text, fast, trailing);
    ASSERT_EQ(scanned == ScanResult::kDone, accepted)
        << base::GoQuote(text) << (trailing ? " (trailing allowed)" : "");
    // Events seen before a rejection are not compared, only the verdict is.
    if (accepted) {
      ASSERT_EQ(fast.events, full.events) << base::GoQuote(text);
    }
  }
}

// The long numbers sit on both sides of the integer limits: 18446744073709551615 is the largest
// uint64 and -9223372036854775808 the smallest int64, so their neighbours fit neither type.
const std::string kSample = R"( {"a": [1, -0, 0.5, -2.5e-3, 1E+2, 18446744073709551615,
  18446744073709551616, -9223372036854775808, -9223372036854775809, true, false, null],
  "s\u00e9": "x\"\\\/\b\f\n\r\t\u0000\ud83d\ude00\u00E9y", "e": {}, "f": [], "g": [[{}]],
  "h": {"i": {"j": "k"}}, "caf\u00e9": "\u2028"} )";

TEST(ScanJson, AgreesWithNlohmann) {
  std::string cases[] = {
      "",
      " ",
      "{}",
      "[]",
      "null",
      "1",
      "-",
      "01",
      "1.",
      ".5",
      "1e",
      "-a",
      "\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"a\nb\"",
      "[1,]",
      "{,}",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\":1,}",
      "[1 2]",
      "{\"a\":1 \"b\":2}",
      "tru",
      "nulls",
      "[true,false,null]",
      "{} x",
      "{}{}",
      "1 2",
      "\"\x7f\"",
      "[\"\xC3\xA9\"]",
      "\t\r\n{}\t",
      "\f{}",
      "[[[[]]]]",
      "[[[[]]]",
      "{\"a\":{\"b\":[1,{\"c\":null}]}}",
      "-0.0e-0",
      "1e999",
      "[-]",
      "[+1]",
      "[0x1]",
      "[1.0e]",
      "{\"a\" : 1 , \"b\" : [ ] }",
      kSample,
  };
  for (const std::string& text : cases) ExpectSameAsNlohmann(text);
}

TEST(ScanJson, AgreesWithNlohmannOnDamagedDocuments) {
  // A fixed seed repeats the same damage on every run, so a failure can be reproduced.
  std::mt19937 random(7);
  const std::string inserts = "{}[]:,\"\\ 0123456789.eE+-tfnrul\n";
  // The bound is inclusive, so both the empty text and the whole sample are tried.
  for (size_t cut = 0; cut <= kSample.size(); ++cut) ExpectSameAsNlohmann(kSample.substr(0, cut));
  for (int n = 0; n < 20000; ++n) {
    std::string text = kSample;
    for (int edits = 1 + random() % 3; edits > 0; --edits) {
      // The modulo needs a non-empty text, and at most three single-byte erasures cannot empty the
      // sample.
      size_t at = random() % text.size();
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
    ExpectSameAsNlohmann(text);
  }
}

}  // namespace
}  // namespace ravlin::catalogue
