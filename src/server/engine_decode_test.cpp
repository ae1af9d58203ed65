// The reading rules of the Engine's answers, as a whole-document reader applies
// them, kept by the streaming one.
#include "server/engine_decode.h"

#include <gtest/gtest.h>

namespace ravlin::server {
namespace {

using Labels = std::map<std::string, std::string>;

// The labels of each service, or the error.
std::string Services(const std::string& json) {
  StringSource source(json);
  auto services = DecodeServices(source, "tb-swarm1");
  if (!services) return "error: " + services.error().Text();
  std::string out;
  for (const Service& s : *services) {
    out += "[";
    for (const auto& [k, v] : s.SpecLabels) out += k + "=" + v + ";";
    out += "]";
  }
  return out;
}

TEST(DecodeServices, ReadingRules) {
  const std::string deep63 = std::string(62, '[') + std::string(62, ']');
  // With its quotes and what follows up to the next value, just under the limit.
  const std::string text = std::string((1u << 20) - 8, 't');
  const std::pair<std::string, std::string> cases[] = {
      {"null", ""},
      {"[]", ""},
      {R"([{"ID":"a"},{"Spec":{"Labels":null}},{"Spec":"x"}])", "[][][]"},
      {R"([{"spec":{"labels":{"a":"1"}},"Spec":{"Labels":{"b":"2"}}}])", "[b=2;]"},
      {R"([{"Spec":{"Labels":{"a":"1"}},"SPEC":{}}])", "[]"},  // the last Spec counts
      {R"([{"Spec":{"Labels":{"a":"1"},"labels":{"c":"3"}}}])", "[c=3;]"},
      {R"([{"Spec":{"Labels":{"a":1,"a":"x"}}}])", "[a=x;]"},
      {R"([{"Spec":{"Labels":{"a":"x","a":{"n":"y"}}}}])",
       "error: cannot decode Spec.Labels: the value of a is not a text"},
      // The first key whose last value is no text, in the order the keys first came.
      {R"([{"Spec":{"Labels":{"b":"x","a":1,"b":[2]}}}])",
       "error: cannot decode Spec.Labels: the value of b is not a text"},
      {R"([{"Spec":{"Labels":"x"}}])", "error: cannot decode Spec.Labels: not an object"},
      {R"([{"Spec":{"Labels":[]}},{"Spec":{"Labels":{"a":"1"}}}])",
       "error: cannot decode Spec.Labels: not an object"},
      {R"([{},"x",{"Spec":{"Labels":"y"}}])", "error: cannot decode a service: not an object"},
      {R"({"Spec":{}})", "error: cannot decode the service list: not an array"},
      {R"(["x",)",
       "error: [json.exception.parse_error.101] parse error at line 1, column 6: syntax error "
       "while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"[] x",
       "error: [json.exception.parse_error.101] parse error at line 1, column 4: syntax error "
       "while parsing value - invalid literal; last read: '[] x'; expected end of input"},
      // A document tree is read whole before it is looked at: a syntax error wins.
      {R"([{"Spec":{"Labels":"x"}},)",
       "error: [json.exception.parse_error.101] parse error at line 1, column 26: syntax error "
       "while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {R"([{"Other":)" + deep63 + "}]", "[]"},
      {R"([{"Other":[)" + deep63 + "]}]",
       "error: the answer from tb-swarm1 nests deeper than 64 levels"},
      {R"([{"Spec":{"Labels":{"a":")" + text + R"("}}}])", "[a=" + text + ";]"},
      {R"([{"Spec":{"Labels":{"a":")" + text + R"(tttttttt"}}}])",
       "error: the answer from tb-swarm1 holds a value longer than 1 MiB"},
      {"[" + std::string(1u << 20, ' ') + "]",
       "error: the answer from tb-swarm1 holds a value longer than 1 MiB"},
  };
  for (const auto& [json, want] : cases) EXPECT_EQ(Services(json), want) << json.substr(0, 80);
}

TEST(DecodeInfo, ReadingRules) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"Swarm":{"LocalNodeState":"active"}})", "active"},
      {R"({"swarm":{"localnodestate":3},"Swarm":{"LocalNodeState":"inactive"}})", "inactive"},
      {R"({"Swarm":{"LocalNodeState":"active"},"SWARM":null})", ""},
      {R"({"Swarm":{"LocalNodeState":null}})", ""},
      {"{}", ""},
      {"null", "error: cannot decode the system information: not an object"},
      {R"({"Swarm":[]})", "error: cannot decode the system information: not an object"},
      {R"({"Swarm":{"LocalNodeState":{}}})",
       "error: cannot decode Swarm.LocalNodeState: not a text"},
  };
  for (const auto& [json, want] : cases) {
    StringSource source(json);
    auto info = DecodeInfo(source, "tb-swarm1");
    EXPECT_EQ(info ? info->SwarmLocalNodeState : "error: " + info.error().Text(), want) << json;
  }
}

TEST(ErrorMessage, MessageMemberElseTheBody) {
  EXPECT_EQ(ErrorMessage(R"({"message":"boom"})"), "boom");
  EXPECT_EQ(ErrorMessage(R"({"Message":"a","MESSAGE":"b"})"), "b");
  EXPECT_EQ(ErrorMessage(R"({"message":"a","message":1})"), R"({"message":"a","message":1})");
  EXPECT_EQ(ErrorMessage("page not found\r\n"), "page not found");
  EXPECT_EQ(ErrorMessage(std::string(100, '[')), std::string(100, '['));
}

}  // namespace
}  // namespace ravlin::server
