/*
 * Pins down ParseHTTPDate with two tables, one of inputs with the Unix seconds they must give and
 * one of inputs with the exact error text. Each test loops over its table and prints the input
 * when a row fails. Many accepted rows vary one moment, 1136214245, so the effect of a zone or a
 * shorter hour shows as a difference from it. The refused rows compare whole messages, so a change
 * of wording or quoting in the parser has to be made here as well.
 */
#include "http/date.h"

#include <gtest/gtest.h>

#include <string>

namespace ravlin::http {
namespace {

TEST(ParseHTTPDate, Accepts) {
  std::pair<std::string, std::int64_t> cases[] = {
      {"Mon, 02 Jan 2006 15:04:05 GMT", 1136214245},
      {"Mon, 02 Jan 2006 15:04:05 UTC", 1136214245},
      // Zone abbreviations count as offset zero; GMT with hours is the exception.
      {"Mon, 02 Jan 2006 15:04:05 MST", 1136214245},
      {"Mon, 02 Jan 2006 15:04:05 CEST", 1136214245},
      {"Mon, 02 Jan 2006 15:04:05 GMT+2", 1136214245 - 7200},
      {"Mon, 02 Jan 2006 15:04:05 GMT-11", 1136214245 + 11 * 3600},
      // Names without regard to case, the weekday unchecked, blanks repeated,
      // a one-digit hour, a fraction of a second.
      {"fri, 02 JAN 2006 15:04:05 GMT", 1136214245},
      {"Mon,  02 Jan  2006 15:04:05   GMT", 1136214245},
      {"Mon, 02 Jan 2006 5:04:05 GMT", 1136214245 - 10 * 3600},
      {"Mon, 02 Jan 2006 15:04:05.999 GMT", 1136214245},
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
      {"Sun, 20 Dec 2026 04:00:00 GMT", 1797739200},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseHTTPDate(text);
    // The assertion ends the test at the first refused input, since *got below needs a value.
    // error() is evaluated only when the assertion fails, that is, when there is an error to
    // print.
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Text();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(ParseHTTPDate, Refuses) {
  // The middle shared by the "cannot parse" messages; the range and extra-text messages do not
  // quote the layout and are written out in full. Raw strings keep the quotes and backslashes of
  // the expected text as they are, so \xc3 there is four characters, while in the last input it is
  // one byte.
  const std::string as = R"( as "Mon, 02 Jan 2006 15:04:05 MST": cannot parse )";
  std::pair<std::string, std::string> cases[] = {
      {"", R"(parsing time "")" + as + R"("" as "Mon")"},
      {"yesterday", R"(parsing time "yesterday")" + as + R"("yesterday" as "Mon")"},
      {"Monday, 02-Jan-06 15:04:05 GMT", R"(parsing time "Monday, 02-Jan-06 15:04:05 GMT")" + as +
                                             R"("day, 02-Jan-06 15:04:05 GMT" as ", ")"},
      {"Mon Jan  2 15:04:05 2006",
       R"(parsing time "Mon Jan  2 15:04:05 2006")" + as + R"(" Jan  2 15:04:05 2006" as ", ")"},
      {"Mon, 2 Jan 2006 15:04:05 GMT", R"(parsing time "Mon, 2 Jan 2006 15:04:05 GMT")" + as +
                                           R"("2 Jan 2006 15:04:05 GMT" as "02")"},
      {"Mon, 02 Jan 06 15:04:05 GMT",
       R"(parsing time "Mon, 02 Jan 06 15:04:05 GMT")" + as + R"("06 15:04:05 GMT" as "2006")"},
      {"Mon, 02 Jan 2006 15:04:05 gmt",
       R"(parsing time "Mon, 02 Jan 2006 15:04:05 gmt")" + as + R"("gmt" as "MST")"},
      {"Mon, 02 Jan 2006 15:4:05 GMT",
       R"(parsing time "Mon, 02 Jan 2006 15:4:05 GMT")" + as + R"("4:05 GMT" as "04")"},
      {"Mon, 02 Jan 2006 15:04:05",
       R"(parsing time "Mon, 02 Jan 2006 15:04:05")" + as + R"("" as "MST")"},
      {"Mon, 02 Jan 2006 24:00:00 GMT",
       R"(parsing time "Mon, 02 Jan 2006 24:00:00 GMT": hour out of range)"},
      {"Mon, 02 Jan 2006 15:60:05 GMT",
       R"(parsing time "Mon, 02 Jan 2006 15:60:05 GMT": minute out of range)"},
      {"Mon, 02 Jan 2006 15:04:60 GMT",
       R"(parsing time "Mon, 02 Jan 2006 15:04:60 GMT": second out of range)"},
      {"Mon, 29 Feb 2006 15:04:05 GMT",
       R"(parsing time "Mon, 29 Feb 2006 15:04:05 GMT": day out of range)"},
      {"Mon, 00 Jan 2006 15:04:05 GMT",
       R"(parsing time "Mon, 00 Jan 2006 15:04:05 GMT": day out of range)"},
      {"Mon, 02 Jan 2006 15:04:05 GMT junk",
       R"(parsing time "Mon, 02 Jan 2006 15:04:05 GMT junk": extra text: " junk")"},
      {"Mon, 02 Jan 2006 15:04:05 GMT+13",
       R"(parsing time "Mon, 02 Jan 2006 15:04:05 GMT+13": extra text: "+13")"},
      {"\"M\xC3\xA9n\"", R"(parsing time "\"M\xc3\xa9n\"")" + as + R"("\"M\xc3\xa9n\"" as "Mon")"},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseHTTPDate(text);
    // Has to stop the test here, because error() is read on the next line and exists only for a
    // refused input.
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().Text(), want) << text;
  }
}

}  // namespace
}  // namespace ravlin::http
