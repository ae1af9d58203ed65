/*
 * Pins down how a recipe catalogue is written to JSON and read back. The encoder tests compare its
 * text with a literal and with an independent rendering built on nlohmann's dump, and check that
 * the pieces given to a sink join up to the whole. The decoder tests cover key matching, null and
 * missing values, exact error messages, damaged UTF-8, and very deep or large input. Most of them
 * go through MustDecode or DecodeError, which turn the decoder's result into a value that can be
 * compared directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "base/utf8.h"
#include "catalogue/recipe.h"

namespace ravlin::catalogue {
namespace {

// EXPECT rather than ASSERT lets the helper return a value, so after a failed decode the caller
// goes on with whatever the decoder left in c.
RecipeCatalogue MustDecode(std::string_view json, Trailing trailing = Trailing::kRefuse) {
  RecipeCatalogue c;
  auto s = DecodeCatalogue(json, c, trailing);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().Text());
  return c;
}

// An unexpected success yields a marker text, so it shows up as an ordinary mismatch against the
// wanted message.
std::string DecodeError(std::string_view json) {
  RecipeCatalogue c;
  auto s = DecodeCatalogue(json, c);
  if (s) return "(decoded)";
  return s.error().Text();
}

// The cache text of a document: decoded by the reading rules, encoded again.
std::string Rewritten(std::string_view json) { return EncodeCatalogue(MustDecode(json)); }

TEST(EncodeCatalogue, LayoutEscapesAndNullVersusEmpty) {
  RecipeCatalogue c;
  RecipeMeta& web = c["web"];
  web.name = "<b> & \"q\" \\ \t\n\r\b\f\x01\x7f";
  // Three bytes are invalid here: the lone FF, and E2 82, which lacks its third byte. The expected
  // text has one U+FFFD for each of them, three in all.
  web.description = "line\u2028para\u2029end \xF0\x9F\xA4\xB7 bad\xFF\xE2\x82!";
  web.features.status = -3;
  web.features.image.url = "https://x.example/?a=1&b=2";
  // Three list entries: a map with one version, an empty map, and a version with no services. The
  // empty ones must come out as {} and keep their places.
  web.versions = RecipeVersions{
      {{"1.2.0+5.4", {{"db", {"postgres", "15"}}, {"app", {"nginx", "1.25"}}}}},
      {},
      {{"0.9.0", {}}},
  };
  // A list that is present but empty is written as [], unlike the absent one of the next record,
  // which is written as null.
  c["blank"].versions = RecipeVersions{};
  c["Zed"];  // versions absent
  // Records come out in the table's order, so Zed precedes blank because capitals sort before
  // small letters, and app precedes db although it was inserted second. The raw literal is
  // interrupted where the output holds real bytes, since escapes such as \x7f are not processed
  // inside it.
  const std::string want = R"({
    "Zed": {
        "category": "",
        "default_branch": "",
        "description": "",
        "features": {
            "backups": "",
            "email": "",
            "healthcheck": "",
            "image": {
                "image": "",
                "rating": "",
                "source": "",
                "url": ""
            },
            "status": 0,
            "tests": "",
            "sso": ""
        },
        "icon": "",
        "name": "",
        "repository": "",
        "ssh_url": "",
        "versions": null,
        "website": ""
    },
    "blank": {
        "category": "",
        "default_branch": "",
        "description": "",
        "features": {
            "backups": "",
            "email": "",
            "healthcheck": "",
            "image": {
                "image": "",
                "rating": "",
                "source": "",
                "url": ""
            },
            "status": 0,
            "tests": "",
            "sso": ""
        },
        "icon": "",
        "name": "",
        "repository": "",
        "ssh_url": "",
        "versions": [],
        "website": ""
    },
    "web": {
        "category": "",
        "default_branch": "",
        "description": "line\u2028para\u2029end )"
                           "\xF0\x9F\xA4\xB7 bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"
                           R"(",
        "features": {
            "backups": "",
            "email": "",
            "healthcheck": "",
            "image": {
                "image": "",
                "rating": "",
                "source": "",
                "url": "https://x.example/?a=1\u0026b=2"
            },
            "status": -3,
            "tests": "",
            "sso": ""
        },
        "icon": "",
        "name": "\u003cb\u003e \u0026 \"q\" \\ \t\n\r\b\f\u0001)"
                           "\x7f"
                           R"(",
        "repository": "",
        "ssh_url": "",
        "versions": [
            {
                "1.2.0+5.4": {
                    "app": {
                        "image": "nginx",
                        "tag": "1.25"
                    },
                    "db": {
                        "image": "postgres",
                        "tag": "15"
                    }
                }
            },
            {},
            {
                "0.9.0": {}
            }
        ],
        "website": ""
    }
})";
  EXPECT_EQ(EncodeCatalogue(c), want);
  EXPECT_EQ(EncodeCatalogue({}), "{}");
}

// nlohmann's dump(4) of the records in table order, with <, >, &, U+2028 and
// U+2029 escaped afterwards.
std::string IndentedDumpWithHtmlEscapes(const RecipeCatalogue& c) {
  using Ordered = nlohmann::ordered_json;
  // ordered_json keeps insertion order, so the order of the initializers below is the order
  // expected in the file. The plain json type would sort the keys and put sso before status.
  Ordered doc = Ordered::object();
  for (const auto& [name, m] : c) {
    Ordered image = {{"image", m.features.image.image},
                     {"rating", m.features.image.rating},
                     {"source", m.features.image.source},
                     {"url", m.features.image.url}};
    Ordered features = {{"backups", m.features.backups},
                        {"email", m.features.email},
                        {"healthcheck", m.features.healthcheck},
                        {"image", image},
                        {"status", m.features.status},
                        {"tests", m.features.tests},
                        {"sso", m.features.sso}};
    // Stays null when the record has no version list; a present list replaces it with an array,
    // even if empty.
    Ordered versions = nullptr;
    if (m.versions) {
      versions = Ordered::array();
      for (const auto& map : *m.versions) {
        // A default-constructed value would dump as null, so the empty object is made explicitly
        // to get {} for a map without versions. The same holds for the services below.
        Ordered entry = Ordered::object();
        for (const auto& [v, services] : map) {
          Ordered s = Ordered::object();
          for (const auto& [svc, meta] : services)
            s[svc] = {{"image", meta.image}, {"tag", meta.tag}};
          entry[v] = s;
        }
        versions.push_back(entry);
      }
    }
    doc[name] = {{"category", m.category},
                 {"default_branch", m.default_branch},
                 {"description", m.description},
                 {"features", features},
                 {"icon", m.icon},
                 {"name", m.name},
                 {"repository", m.repository},
                 {"ssh_url", m.sshurl},
                 {"versions", versions},
                 {"website", m.website}};
  }
  // By default dump throws on invalid UTF-8, so this helper takes only catalogues whose texts are
  // valid.
  std::string dumped = doc.dump(4);
  std::string want;
  for (size_t i = 0; i < dumped.size(); ++i) {
    std::string_view rest(dumped.data() + i, dumped.size() - i);
    // JSON's own punctuation has none of these three characters, so replacing them in the finished
    // dump touches only the contents of strings.
    if (dumped[i] == '<') {
      want += "\\u003c";
    } else if (dumped[i] == '>') {
      want += "\\u003e";
    } else if (dumped[i] == '&') {
      want += "\\u0026";
    } else if (rest.starts_with("\u2028") || rest.starts_with("\u2029")) {
      want += rest.starts_with("\u2028") ? "\\u2028" : "\\u2029";
      // Both separators take three bytes in UTF-8; this skips two and the loop's own step skips
      // the third.
      i += 2;
    } else {
      want += dumped[i];
    }
  }
  return want;
}

// The layout is that dump's, in pieces of about 64 KiB however long a text.
TEST(EncodeCatalogue, MatchesIndentedDumpWithHtmlEscapes) {
  RecipeCatalogue small = MustDecode(R"({
    "b": {"name": "<x>", "website": "a&b", "versions": [{"2.0.0": {"s": {"image": "i", "tag": "t"}}}, {}]},
    "a": {"description": "\u2028\u2029 \u00e9", "features": {"status": 7, "image": {"url": "u"}}}
  })");
  // Long texts whose characters and escapes fall on every side of each cut.
  RecipeCatalogue large = small;
  std::string text;
  const std::string parts[] = {"x", "\u00e9", "\u2028", "<", "\U0001F937", "\n", "\u20ac"};
  // The index advances once in thirteen steps, giving runs of equal parts: i from 0 to 12 adds x,
  // 13 to 25 adds é. The parts are one to four bytes long, and the text outgrows several 64 KiB
  // slices.
  for (std::size_t i = 0; text.size() < 300'000; ++i) text += parts[(i * 7 + i / 13) % 7];
  large["long"].description = text;
  // The ends are moved to character boundaries so that the substring stays valid UTF-8. At about
  // 70,000 bytes it is longer than one slice of 65,536, which makes a version key, and not just a
  // value, go through the slicing.
  std::size_t from = base::CharacterBoundary(text, 1000);
  std::size_t to = base::CharacterBoundary(text, 71'000);
  large["long"].versions = RecipeVersions{{{text.substr(from, to - from), {}}}};
  for (const RecipeCatalogue* c : {&small, &large}) {
    std::string whole = EncodeCatalogue(*c);
    EXPECT_EQ(whole, IndentedDumpWithHtmlEscapes(*c));
    std::string joined;
    std::size_t largest = 0;
    EncodeCatalogue(*c, [&](std::string_view piece) {
      joined += piece;
      largest = std::max(largest, piece.size());
    });
    EXPECT_EQ(joined, whole);
    // The seventh share leaves room for text already buffered when the slice is added.
    EXPECT_LE(largest, (64u << 10) * 7);  // a slice of 64 KiB, each byte escaped at most 6 ways
    // The size must agree with the real output, escapes and indentation included.
    EXPECT_EQ(EncodedSize(*c), whole.size());
  }
  // Invalid UTF-8 becomes U+FFFD, wherever the cuts fall.
  RecipeCatalogue broken, repaired;
  std::string bad;
  // Every fifth step adds a three-byte character cut short; the others add a valid é, a stray FF
  // and a z. Over 200,000 bytes this spans several slices.
  for (std::size_t i = 0; bad.size() < 200'000; ++i)
    bad += i % 5 == 0 ? "\xE2\x82" : "\xC3\xA9\xFFz";
  broken["r"].description = bad;
  repaired["r"].description = base::ToValidUtf8(bad);
  // One side is repaired slice by slice while encoding, the other was repaired whole beforehand. A
  // cut through a character would add replacement characters to the first side only.
  EXPECT_EQ(EncodeCatalogue(broken), EncodeCatalogue(repaired));
}

TEST(DecodeCatalogue, ReadingRules) {
  RecipeCatalogue c = MustDecode(R"({
    "gitea": {
      "NAME": "Gitea", "Default_Branch": "main", "unknown": {"deep": [[[{"x": 1}]]]},
      "features": {"Status": 3, "sso": null, "bac\u212Aups": "yes", "\u017Fso": "no",
                   "image": {"URL": "https://img", "extra": true}},
      "versions": [{"1.0.0": {"app": {"Image": "gitea", "TAG": "1.0", "x": null}}},
                   {"0.9.0": {"app": {}}, "0.8.0": null}, null],
      "website": null, "icon": "i", "icon": "j"
    },
    "absent": {},
    "null": {"versions": null},
    "empty": {"versions": []},
    "nothing": null
  })");
  // A record whose value is null still counts, so all five names are present.
  ASSERT_EQ(c.size(), 5u);
  const RecipeMeta& g = c.at("gitea");
  EXPECT_EQ(g.name, "Gitea");
  EXPECT_EQ(g.default_branch, "main");
  EXPECT_EQ(g.icon, "j");  // the last of two wins
  EXPECT_EQ(g.website, "");
  EXPECT_EQ(g.features.status, 3);
  EXPECT_EQ(g.features.backups, "yes");  // the Kelvin sign folds to k
  // The earlier "sso": null does not stop the later spelling from setting the field.
  EXPECT_EQ(g.features.sso, "no");       // the long s folds to s
  EXPECT_EQ(g.features.image.url, "https://img");
  ASSERT_TRUE(g.versions.has_value());
  ASSERT_EQ(g.versions->size(), 3u);
  EXPECT_EQ((*g.versions)[0].at("1.0.0").at("app"), (ServiceMeta{"gitea", "1.0"}));
  // A version whose value is null is kept as a key, so 0.9.0 and 0.8.0 make two.
  EXPECT_EQ((*g.versions)[1].size(), 2u);
  // A null list entry keeps its place as an empty map, which is why the list has three entries.
  EXPECT_TRUE((*g.versions)[2].empty());
  // A missing list and a null one both read as absent, while [] reads as present and empty. The
  // encoder keeps the same distinction.
  EXPECT_FALSE(c.at("absent").versions.has_value());
  EXPECT_FALSE(c.at("null").versions.has_value());
  ASSERT_TRUE(c.at("empty").versions.has_value());
  EXPECT_TRUE(c.at("empty").versions->empty());
  EXPECT_EQ(c.at("nothing"), RecipeMeta{});
}

TEST(DecodeCatalogue, RewriteDropsUnknownKeys) {
  RecipeCatalogue want;
  want["r"].name = "n";
  // Unknown keys are dropped at the record level and inside features alike.
  EXPECT_EQ(Rewritten(R"({"r": {"name": "n", "secret": "s", "features": {"x": 1}}})"),
            EncodeCatalogue(want));
}

TEST(DecodeCatalogue, WrongTypesFailTheRead) {
  const std::string kType = "[json.exception.type_error.302] ";
  // The path in parentheses is a JSON Pointer to the offending value, with list positions as
  // numbers, and is left out when the top-level value itself is wrong. Pointer syntax writes ~ as
  // ~0 and / as ~1, so the name a/b~ appears as a~1b~0. The number 9223372036854775808 is one
  // above the int64 maximum, so it is reported as out of range rather than as a wrong type.
  std::pair<std::string, std::string> cases[] = {
      {"[]", kType + "type must be object, but is array"},
      {R"("x")", kType + "type must be object, but is string"},
      {"12", kType + "type must be object, but is number"},
      {"null", kType + "type must be object, but is null"},
      {R"({"a": true})", kType + "(/a) type must be object, but is boolean"},
      {R"({"a": {"name": {}}})", kType + "(/a/name) type must be string, but is object"},
      {R"({"a": {"name": 1}})", kType + "(/a/name) type must be string, but is number"},
      {R"({"a": {"features": {"status": "1"}}})",
       kType + "(/a/features/status) type must be number, but is string"},
      {R"({"a": {"features": {"status": 1.5}}})",
       kType + "(/a/features/status) type must be integer, but is 1.5"},
      {R"({"a": {"features": {"status": 9223372036854775808}}})",
       "[json.exception.out_of_range.406] (/a/features/status) number 9223372036854775808 does "
       "not fit in a signed 64-bit integer"},
      {R"({"a": {"features": []}})", kType + "(/a/features) type must be object, but is array"},
      {R"({"a": {"versions": {}}})", kType + "(/a/versions) type must be array, but is object"},
      {R"({"a": {"versions": [{}, "1.0"]}})",
       kType + "(/a/versions/1) type must be object, but is string"},
      {R"({"a/b~": {"versions": [{"1.0": {"app": {"tag": 5}}}]}})",
       kType + "(/a~1b~0/versions/0/1.0/app/tag) type must be string, but is number"},
  };
  for (const auto& [json, message] : cases) EXPECT_EQ(DecodeError(json), message) << json;
}

TEST(DecodeCatalogue, BrokenDocuments) {
  // Columns count from 1, and an unexpected end is reported one past the last character: the
  // second text has 18 characters and fails at column 19. In the third, the stray x is the
  // eleventh character.
  std::pair<std::string, std::string> cases[] = {
      {"",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {R"({"a": {"name": "x")",
       "[json.exception.parse_error.101] parse error at line 1, column 19: syntax error while "
       "parsing object - unexpected end of input; expected '}'"},
      {R"({"a": {}} x)",
       "[json.exception.parse_error.101] parse error at line 1, column 11: "
       "syntax error while parsing value - invalid literal; last read: "
       "'\"a\": {}} x'; expected end of input"},
  };
  for (const auto& [json, message] : cases) EXPECT_EQ(DecodeError(json), message) << json;
  // A cache file is JSON to its last byte: a NUL ends the text for nlohmann, not for us.
  using namespace std::string_literals;
  // The s suffix keeps the bytes after an embedded NUL, which a plain literal converted to
  // std::string would lose. A NUL after the complete value gets a message of its own; one before
  // that point gets nlohmann's message.
  const std::pair<std::string, std::string> nul_cases[] = {
      {"{\"a\": {}}\n\0 garbage"s,
       "syntax error at line 2, column 1: NUL byte after the JSON value"},
      {"{\"a\": {}}\0"s, "syntax error at line 1, column 10: NUL byte after the JSON value"},
      {"{\"a\": \0{}}"s,
       "[json.exception.parse_error.101] parse error at line 1, column 7: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"{\"a\0\": {}}"s,
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
       "parsing object key - invalid string: control character U+0000 (NUL) must be escaped to "
       "\\u0000; last read: '\"a<U+0000>'; expected string literal"},
  };
  for (const auto& [json, message] : nul_cases) EXPECT_EQ(DecodeError(json), message) << json;
  // With trailing text ignored, the same NUL is no error.
  EXPECT_EQ(MustDecode("{\"a\": {}}\n\0 garbage"s, Trailing::kIgnore).size(), 1u);
  // A web document is read up to the end of its first value.
  EXPECT_EQ(MustDecode(R"({"a": {}} x)", Trailing::kIgnore).size(), 1u);
}

TEST(DecodeCatalogue, InvalidUtf8BecomesReplacementCharacters) {
  RecipeCatalogue c = MustDecode("{\"r\xFF\": {\"name\": \"a\xE2\x82z\xED\xA0\x80\"}}");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c.begin()->first, "r\uFFFD");
  // Each invalid byte becomes one U+FFFD: two for the unfinished E2 82 and three for ED A0 80,
  // which encodes a surrogate and is therefore not valid UTF-8.
  EXPECT_EQ(c.begin()->second.name, "a\uFFFD\uFFFDz\uFFFD\uFFFD\uFFFD");
  // Outside a text it stays a syntax error.
  EXPECT_NE(DecodeError("{\"r\": \xFF}").find("parse_error"), std::string::npos);

  // A long document is repaired a piece at a time: as if it had been repaired whole.
  std::string doc = "{";
  // The run of x grows from 0 to 96 and starts again, which shifts the damaged bytes against any
  // fixed piece size.
  for (int i = 0; doc.size() < 300'000; ++i) {
    doc += "\"r" + std::to_string(i) + "\xE2\x82\": {\"name\": \"" + std::string(i % 97, 'x') +
           "\xC3\xA9\xFF\xF0\x9F\xA4\xB7\x80\"},\n";
  }
  // Drops the final comma and newline before closing the object.
  std::string whole = doc.substr(0, doc.size() - 2) + "}";
  EXPECT_EQ(MustDecode(whole), MustDecode(base::ToValidUtf8(whole)));
  // Keeps the comma, so another member follows. Its value is valid UTF-8 but no JSON value, and
  // the message must be the same, position included, as for a text repaired beforehand.
  std::string broken = doc + "\"late\": \xC3\xA9}";
  EXPECT_EQ(DecodeError(broken), DecodeError(base::ToValidUtf8(broken)));
  EXPECT_NE(DecodeError(broken).find("parse_error"), std::string::npos);
}

TEST(DecodeCatalogue, DeepNestingCannotExhaustTheStack) {
  // Recursion would need a stack frame for each of the two million levels.
  const size_t depth = 2'000'000;
  std::string deep = R"({"r": {"unknown": )" + std::string(depth, '[') + std::string(depth, ']') +
                     R"(, "name": "n"}})";
  EXPECT_EQ(MustDecode(deep).at("r").name, "n");
  // The brackets are never closed, yet the type error is the one reported: the first [ already
  // shows that name is not a string.
  std::string wrong = R"({"r": {"name": )" + std::string(depth, '[');
  EXPECT_EQ(DecodeError(wrong),
            "[json.exception.type_error.302] (/r/name) type must be string, but is array");
  // The syntax error lies inside the value of an unknown key, which must still be valid JSON
  // although its contents are dropped.
  std::string open = R"({"r": {"x": )" + std::string(depth, '{');
  EXPECT_NE(DecodeError(open).find("parse_error"), std::string::npos);
}

TEST(DecodeCatalogue, FiftyMegabytes) {
  std::string doc = "{";
  const std::string versions = R"([{"1.0.0": {"app": {"image": "x", "tag": "1"}}}])";
  size_t n = 0;
  // The limit is 52,428,800 bytes; at about 4,100 bytes a record that makes nearly 12,800 records.
  while (doc.size() < 50u << 20) {
    if (n > 0) doc += ',';
    doc += "\"recipe" + std::to_string(n++) + R"(": {"description": ")" + std::string(4000, 'd') +
           R"(", "versions": )" + versions + "}";
  }
  doc += "}";
  RecipeCatalogue c = MustDecode(doc);
  EXPECT_EQ(c.size(), n);
  EXPECT_EQ(c.at("recipe7").versions->front().at("1.0.0").at("app").tag, "1");
}

TEST(GetRecipeCatalogueVersions, MapsInListOrder) {
  RecipeCatalogue c = MustDecode(R"({"r": {"versions": [{"2.0.0": {}}, {"1.0.0": {}, "1.1.0": {}},
                                          {"2.0.0": {}}]}, "none": {}})");
  // Versions follow the list, not their own order, and a repeated one is kept: 2.0.0 comes first
  // and again last.
  EXPECT_EQ(GetRecipeCatalogueVersions("r", c),
            (std::vector<std::string>{"2.0.0", "1.0.0", "1.1.0", "2.0.0"}));
  // A recipe without versions and an unknown name both give an empty list, not an error.
  EXPECT_TRUE(GetRecipeCatalogueVersions("none", c).empty());
  EXPECT_TRUE(GetRecipeCatalogueVersions("missing", c).empty());
}

}  // namespace
}  // namespace ravlin::catalogue
