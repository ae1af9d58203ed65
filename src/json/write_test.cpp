/*
 * Pins the escapes of Quoted against literal texts, and the Writer's layout against nlohmann's own
 * dump of the same document.
 */
#include "json/write.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ravlin::json {
namespace {

TEST(Quoted, JsonEscapesSafeInHtml) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      // JSON has no \a or \v.
      {std::string("\a\v\x01\x1f", 4), R"("\u0007\u000b\u0001\u001f")"},
      {"<a href='x'>&amp;", R"("\u003ca href='x'\u003e\u0026amp;")"},
      {"x\u2028y\u2029z\u2027", "\"x\\u2028y\\u2029z\u2027\""},
      {"ok \xC3\xA9, bad \xFF\xC3", "\"ok \xC3\xA9, bad \xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Quoted(text), want) << text;
}

TEST(Writer, Dump4Layout) {
  std::string out;
  {
    // The document is far below 64 KiB, so all of it arrives when this scope ends and the writer
    // is destroyed; until then out stays empty.
    Writer w([&](std::string_view piece) { out += piece; });
    w.Open('{');
    w.TextField("a", "x");
    w.Key("empty");
    w.Open('{');
    w.Close('}');
    w.Key("list");
    w.Open('[');
    w.Item();
    w.Raw("1");
    w.Item();
    w.Open('[');
    w.Close(']');
    w.Close(']');
    w.Key("n");
    w.Raw("null");
    w.Close('}');
  }
  // The value of "list" becomes an array, not an object, because its first element is not a
  // string; ordered_json keeps the keys in the order written.
  nlohmann::ordered_json doc = {{"a", "x"},
                                {"empty", nlohmann::ordered_json::object()},
                                {"list", {1, nlohmann::ordered_json::array()}},
                                {"n", nullptr}};
  EXPECT_EQ(out, doc.dump(4));
}

}  // namespace
}  // namespace ravlin::json
