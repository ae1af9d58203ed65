/*
 * Checks tag parsing and ordering against tables of worked cases and against plainer statements of
 * the same rules. The tables fix the parsed fields, the exact error texts and the order of pairs.
 * Two randomised tests compare a fast path with its step-by-step counterpart: Parse's single
 * automaton pass with PatternMatches followed by PatternCounts, and NewerVersions::Count with a
 * loop over IsGreaterThan. A last test calls Parse from several threads at once.
 */
#include "versiontag/versiontag.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"

namespace ravlin::versiontag {
namespace {

// Builds the tag expected from Parse, deriving the missing flags from empty parts: "2", "0", ""
// sets missing_patch alone, while "123456", "", "" sets both. This works because Parse refuses an
// empty numeric part, so in a parsed tag an empty minor or patch means it was absent.
Tag Make(std::string major, std::string minor, std::string patch, std::string suffix = "",
         bool uses_v = false, std::string metadata = "") {
  Tag t;
  t.major = std::move(major);
  t.minor = std::move(minor);
  t.patch = std::move(patch);
  t.missing_minor = t.minor.empty() && t.patch.empty();
  t.missing_patch = t.patch.empty();
  t.suffix = std::move(suffix);
  t.uses_v = uses_v;
  t.metadata = std::move(metadata);
  return t;
}

// "123456" is one digit short of the commit hash pattern, which starts at seven. In
// "v1.2.3-rc1-beta+build-7" the "+" is split off before the first "-" is looked for, so the
// metadata keeps its own dash.
TEST(TagParse, Accepts) {
  struct Case {
    std::string tag;
    Tag want;
  } cases[] = {
      {"1.2.3", Make("1", "2", "3")},
      {"123456", Make("123456", "", "")},
      {"2.0", Make("2", "0", "")},
      {"01.2.3", Make("01", "2", "3")},
      {"1.2.3+4.5.6", Make("1", "2", "3", "", false, "4.5.6")},
      {"1.2.3-rc.1", Make("1", "2", "3", "rc.1")},
      {"v1.2.3-rc1-beta+build-7", Make("1", "2", "3", "rc1-beta", true, "build-7")},
      {"1.2.3+a+b", Make("1", "2", "3", "", false, "a")},
      {"1.2.0+5.4", Make("1", "2", "0", "", false, "5.4")},
      {"v2", Make("2", "", "", "", true)},
      {"9223372036854775807.0.0", Make("9223372036854775807", "0", "0")},
      {"1.2.3-", Make("1", "2", "3")},
      {"1.2.3+", Make("1", "2", "3")},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.tag);
    ASSERT_TRUE(got.has_value()) << c.tag << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.tag;
  }
}

TEST(TagParse, Refuses) {
  const std::string twenty_nines(20, '9');
  // In "-1.2.3" the dash at the front leaves an empty base, hence the empty major part. The byte
  // before "4.5" is written in octal because a hex escape would take the 4 as one more digit.
  struct Case {
    std::string tag;
    std::string message;
  } cases[] = {
      {"", "'' is not supported (^$)"},
      {"latest", "'latest' is not supported (^[a-zA-Z]+$)"},
      {"v", "'v' is not supported (^[a-zA-Z]+$)"},
      {"abcdef12", "'abcdef12' is not supported (^[a-f0-9]{7,40}$)"},
      // Matches the letters-only pattern too; the commit hash pattern comes first.
      {"abcdefab", "'abcdefab' is not supported (^[a-f0-9]{7,40}$)"},
      {"1234567", "'1234567' is not supported (^[a-f0-9]{7,40}$)"},
      {"${VERSION}", "'${VERSION}' is not supported (\\${.+})"},
      {"1.2.${X}", "'1.2.${X}' is not supported (\\${.+})"},
      {"1.2.3.4", "'1.2.3.4' is not supported (([0-9]+)\\.([0-9]+))"},
      {"1.2.3-4.5", "'1.2.3-4.5' is not supported (([0-9]+)\\.([0-9]+))"},
      // Only the text before the first "+" is counted and named.
      {"1.2-3.4+5.6", "'1.2-3.4' is not supported (([0-9]+)\\.([0-9]+))"},
      // "$" anchors at the very end only, not before a final newline.
      {"abcdef1\n", "couldn't parse major part of 'abcdef1\n': 'abcdef1\n'"},
      {"1.2.3.", "couldn't parse semver of '1.2.3."},
      {"1..2", "couldn't parse minor part of '1..2': ''"},
      {"V1.2.3", "couldn't parse major part of 'V1.2.3': 'V1'"},
      {"vv1.2.3", "couldn't parse major part of 'v1.2.3': 'v1'"},
      {"v1.x.3-rc1+meta", "couldn't parse minor part of '1.x.3': 'x'"},
      {"1." + twenty_nines,
       "couldn't parse minor part of '1." + twenty_nines + "': '" + twenty_nines + "'"},
      {"1.2.9223372036854775808",
       "couldn't parse patch part of '1.2.9223372036854775808': '9223372036854775808'"},
      {"-1.2.3", "couldn't parse major part of '': ''"},
      {"1.2.+3", "couldn't parse patch part of '1.2.': ''"},
      {"1.a.b", "couldn't parse minor part of '1.a.b': 'a'"},
      {"x.1.2", "couldn't parse major part of 'x.1.2': 'x'"},
      // A byte that is not UTF-8 is one character to the patterns, like any other.
      {"${\xff}", "'${\xff}' is not supported (\\${.+})"},
      {"1.2.3-\3774.5", "'1.2.3-\3774.5' is not supported (([0-9]+)\\.([0-9]+))"},
      {"1.2-\303\2513.4", "'1.2-\303\2513.4' is not supported (([0-9]+)\\.([0-9]+))"},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.tag);
    ASSERT_FALSE(got.has_value()) << c.tag;
    EXPECT_EQ(got.error().Text(), c.message) << c.tag;
  }
}

TEST(TagParse, PatternsSearchAnywhere) {
  // ParametrizedPattern is unanchored and its braces are literal.
  EXPECT_FALSE(detail::PatternMatches("a${b}c").has_value());
  EXPECT_TRUE(detail::PatternMatches("a${}c").has_value());
  EXPECT_TRUE(detail::PatternMatches("a{b}").has_value());
  // Forty hex digits are a hash; forty-one are not.
  EXPECT_FALSE(detail::PatternMatches(std::string(40, 'a')).has_value());
  // The last character is a digit so that the letters-only pattern does not refuse the text in
  // place of the hash pattern.
  EXPECT_TRUE(detail::PatternMatches(std::string(41, 'a') + "1").has_value());
  // Non-overlapping matches: 12.34 and 56.78.
  EXPECT_TRUE(detail::PatternCounts("12.3456").has_value());
  EXPECT_FALSE(detail::PatternCounts("12.34.56.78").has_value());
  EXPECT_TRUE(detail::PatternCounts("1.2.3+4.5.6.7").has_value());
}

// Parse makes steps one and two in a single automaton pass; it must refuse
// exactly what the two steps refuse, with the same message.
TEST(TagParse, RefusesWhatTheStepsRefuse) {
  // Characters the patterns tell apart: digits, separators, a letter that is a hex digit and one
  // that is not, the pieces of "${...}", a newline, which "." does not match, and a byte that is
  // not UTF-8.
  const std::string alphabet = "01.+-av${}\n\xff";
  std::mt19937 random(5);
  auto check = [](const std::string& tag) {
    base::Status steps = detail::PatternMatches(tag);
    if (steps) steps = detail::PatternCounts(tag);
    auto parsed = Parse(tag);
    // Parse can also fail later, on the numeric parts, with a "couldn't parse" message; that is no
    // refusal by a pattern, so the wording has to tell the two apart.
    bool refused = !parsed && parsed.error().Text().find("is not supported") != std::string::npos;
    ASSERT_EQ(refused, !steps.has_value()) << base::QuoteText(tag);
    if (refused) {
      ASSERT_EQ(parsed.error().Text(), steps.error().Text());
    }
  };
  std::string tag;
  // Every text of up to five characters, then random longer ones.
  std::vector<size_t> digits;
  for (size_t length = 0; length <= 5; ++length) {
    digits.assign(length, 0);
    for (;;) {
      tag.clear();
      for (size_t d : digits) tag += alphabet[d];
      check(tag);
      // Advances digits, which are indexes into alphabet, like a counter with its lowest place
      // first: with 12 characters, {11, 0} becomes {0, 1}. A carry out of the last place leaves i
      // at length and ends the loop; for length 0 that happens right after the empty tag is
      // checked.
      size_t i = 0;
      while (i < length && ++digits[i] == alphabet.size()) digits[i++] = 0;
      if (i == length) break;
    }
  }
  // Lengths 6 to 15 bring in the hash and dot rules: a hash has at least seven characters, and so
  // has the shortest text with two pairs, such as "1.1-1.1".
  for (int n = 0; n < 100000; ++n) {
    tag.assign(6 + random() % 10, ' ');
    for (char& c : tag) c = alphabet[random() % alphabet.size()];
    check(tag);
  }
}

TEST(ParseVersionPart, DigitsThatFit) {
  EXPECT_EQ(ParseVersionPart("007").value(), 7);
  EXPECT_EQ(ParseVersionPart("9223372036854775807").value(), INT64_MAX);
  // from_chars alone would read "-1", so it is the digit check ahead of it that refuses the sign.
  // The last text passes that check and is one more than int64 holds.
  for (std::string_view bad : {"", "+1", "-1", " 1", "1a", "9223372036854775808"}) {
    EXPECT_FALSE(ParseVersionPart(bad).has_value()) << bad;
  }
}

// "1.2" beats "5.6.7" because fewer parts win before the numbers are looked at. "1.10.0" against
// "1.9.0" rules out a plain text comparison, in which "10" sorts before "9".
TEST(IsGreaterThan, OrderingRules) {
  struct Case {
    std::string a, b;
    bool a_greater;
  } cases[] = {
      {"1.2.4", "1.2.3", true},   {"2.0.0", "1.9.9", true},      {"1.2.3", "1.2.3", false},
      {"1.2.3", "1.2", false},    {"1.2", "1.2.3", true},        {"1.2", "5.6.7", true},
      {"1", "9.9", true},         {"9.9", "1", false},           {"1", "9.9.9", true},
      {"1.10.0", "1.9.0", true},  {"1.9.0", "1.10.0", false},    {"01.2.3", "1.2.3", false},
      {"1.2.3", "01.2.3", false}, {"1.2.3-rc1", "1.2.3", false}, {"1.2.3", "1.2.3-rc1", false},
      {"v1.2.3", "1.2.3", false}, {"1.2.3", "v1.2.3", false},    {"1.3", "1.2", true},
      {"2", "1", true},           {"1.2.3+b", "1.2.3+a", false}, {"1.3.0", "1.2.9", true},
  };
  for (const auto& c : cases) {
    auto a = Parse(c.a);
    auto b = Parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(a->IsGreaterThan(*b), c.a_greater) << c.a << " > " << c.b;
  }
}

// "x" is not a digit run, so ComparePart falls back to PartValue, which gives 0 and ties with "0".
// The minor parts then decide, 1 against 0, before the patch 9 is reached.
TEST(IsGreaterThan, PartsThatDoNotConvertCountAsZero) {
  Tag a = Make("x", "1", "0");
  Tag b = Make("0", "0", "9");
  EXPECT_TRUE(a.IsGreaterThan(b));
  EXPECT_FALSE(b.IsGreaterThan(a));
}

// The count over parsed-once versions is the poll's rule applied version by
// version: parse, skip failures, skip the deployed text, ask IsGreaterThan.
TEST(NewerVersions, CountsWhatTheRuleCounts) {
  std::mt19937 random(11);
  auto part = [&] {
    return std::string(random() % 4 == 0 ? "0" : "") + std::to_string(random() % 4);
  };
  auto version = [&] {
    std::string v = random() % 5 == 0 ? "v" : "";
    v += part();
    // Adds at most two more parts, so "latest" is the one generated text that does not parse.
    for (unsigned n = random() % 3; n > 0; --n) (v += '.') += part();
    if (random() % 4 == 0) v += "-rc" + std::to_string(random() % 2);
    if (random() % 4 == 0) v += "+" + std::to_string(random() % 2);
    if (random() % 10 == 0) v = "latest";
    return v;
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> versions;
    for (unsigned n = random() % 12; n > 0; --n) versions.push_back(version());
    NewerVersions newer(versions);
    for (int d = 0; d < 5; ++d) {
      std::string text = d == 0 && !versions.empty() ? versions[0] : version();
      auto deployed = Parse(text);
      if (!deployed) continue;
      size_t want = 0;
      for (const auto& v : versions) {
        auto tag = Parse(v);
        // The check of tag comes first, as a failed parse has nothing to compare. Leaving out
        // equal texts follows the poll's rule but cannot change the sum, since they parse to equal
        // tags.
        want += tag && v != text && tag->IsGreaterThan(*deployed);
      }
      ASSERT_EQ(newer.Count(*deployed), want) << text << " against " << versions.size();
    }
  }
  auto deployed = Parse("1.2.0").value();
  EXPECT_EQ(NewerVersions({"1.2.0", "1.3.0", "2.0.0"}).Count(deployed), 2u);
  EXPECT_EQ(NewerVersions({"1.3.0", "latest", "1.3.0", "1.2"}).Count(deployed), 3u);
  EXPECT_EQ(NewerVersions({}).Count(deployed), 0u);
}

TEST(TagParse, SafeFromManyThreads) {
  std::vector<std::thread> threads;
  // One counter per thread: separate ints in a vector can be written at the same time without a
  // lock, and they are read after the joins.
  std::vector<int> wrong(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&wrong, i] {
      for (int n = 0; n < 2000; ++n) {
        auto ok = Parse("v1.2." + std::to_string(n));
        auto bad = Parse("abcdef" + std::to_string(10 + n % 80));
        if (!ok || ok->patch != std::to_string(n) || bad) ++wrong[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace ravlin::versiontag
