// The reading rules of the Engine's answers, as a whole-document reader applies
// them, kept by the streaming one.
#include "server/engine_decode.h"

#include <gtest/gtest.h>

namespace ravlin::server {
namespace {

using Labels = std::map<std::string, std::string>;

// Labels that are kept, written short in the cases: $a, $b and $c are labels of the
// stack "" (a service with no namespace), $ns the namespace.
const std::pair<std::string_view, std::string_view> kShort[] = {
    {"$a", "tessaly..version"},
    {"$b", "tessaly..chaos"},
    {"$c", "tessaly..autoupdate"},
    {"$ns", "com.docker.stack.namespace"},
};

std::string Long(std::string text) {
  if (text.size() > 4096) return text;  // the long texts of the limits have no labels to spell
  for (auto [from, to] : kShort) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// The labels of each service, or the error.
std::string Services(const std::string& json) {
  const std::string text = Long(json);
  StringSource source(text);
  auto services = DecodeServices(source, "tb-swarm1");
  if (!services) return "error: " + services.error().Text();
  std::string out;
  for (const Service& s : *services) {
    out += "[";
    for (const auto& [k, v] : s.spec_labels) out += k + "=" + v + ";";
    out += "]";
  }
  return out;
}

TEST(DecodeServices, ReadingRules) {
  const std::string deep63 = std::string(62, '[') + std::string(62, ']');
  // With its quotes and what follows up to the next value, just under the limit.
  const std::string text = std::string((1u << 20) - 8, 't');
  std::string objects = "[{}", many = "[]";
  for (int i = 0; i < 400000; ++i) objects += ",{}", many += "[]";
  objects += "]";
  const std::pair<std::string, std::string> cases[] = {
      {"null", ""},
      {"[]", ""},
      {R"([{"ID":"a"},{"Spec":{"Labels":null}},{"Spec":"x"}])", "[][][]"},
      {R"([{"spec":{"labels":{"$a":"1"}},"Spec":{"Labels":{"$b":"2"}}}])", "[$b=2;]"},
      {R"([{"Spec":{"Labels":{"$a":"1"}},"SPEC":{}}])", "[]"},  // the last Spec counts
      {R"([{"Spec":{"Labels":{"$a":"1"},"labels":{"$c":"3"}}}])", "[$c=3;]"},
      {R"([{"Spec":{"Labels":{"$a":1,"$a":"x"}}}])", "[$a=x;]"},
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
      {R"([{"Spec":{"Labels":{"tessaly..version":")" + text + R"("}}}])",
       "[tessaly..version=" + text + ";]"},
      {R"([{"Spec":{"Labels":{"a":")" + text + R"(tttttttt"}}}])",
       "error: the answer from tb-swarm1 holds a value longer than 1 MiB"},
      // The limit is for one text or number: blanks and structure between values are none.
      {"[" + std::string(1100000, ' ') + "]", ""},
      {"[" + std::string(1100000, '\n') + R"({"Spec":{"Labels":{"tessaly..version":"1"}}})" +
           std::string(1100000, '\t') + "]",
       "[tessaly..version=1;]"},
      {objects, many},
      {"[" + std::string((1u << 20) + 1, '1') + "]",
       "error: the answer from tb-swarm1 holds a value longer than 1 MiB"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(Services(json), Long(want)) << json.substr(0, 80);
  }
}

// Of the labels only those read later are kept: the namespace, and the labels of its
// stack that are read; the stack is known once the service's labels are read whole.
TEST(DecodeServices, KeepsTheLabelsThatAreRead) {
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"Spec":{"Labels":{"$ns":"web","tessaly.web.version":"1","tessaly.web.chaos":"c",)"
       R"("tessaly.web.chaos-version":"v","tessaly.web.autoupdate":"true","tessaly.web.x":"y",)"
       R"("tessaly.db.version":"2","org.example":"z","tessaly.web":"w"}}}])",
       "[$ns=web;tessaly.web.autoupdate=true;tessaly.web.chaos=c;tessaly.web.chaos-version=v;"
       "tessaly.web.version=1;]"},
      // The namespace after the stack's labels; of two, the last one counts.
      {R"([{"Spec":{"Labels":{"tessaly.a.version":"1","tessaly.b.version":"2","$ns":"a",)"
       R"("$ns":"b"}}}])",
       "[$ns=b;tessaly.b.version=2;]"},
      {R"([{"Spec":{"Labels":{"tessaly.a.version":"1","$ns":"a","tessaly.a.version":"3"}}}])",
       "[$ns=a;tessaly.a.version=3;]"},
      // A stack named with dots, and no namespace: the stack "".
      {R"([{"Spec":{"Labels":{"$ns":"a.b","tessaly.a.b.version":"1","tessaly.a.version":"2"}}}])",
       "[$ns=a.b;tessaly.a.b.version=1;]"},
      {R"([{"Spec":{"Labels":{"$a":"1","tessaly.x.version":"2","tessaly.version":"3"}}}])",
       "[$a=1;]"},
      // A label no one reads still has to be a text.
      {R"([{"Spec":{"Labels":{"$ns":"web","org.example":{}}}}])",
       "error: cannot decode Spec.Labels: the value of org.example is not a text"},
  };
  for (const auto& [json, want] : cases) EXPECT_EQ(Services(json), Long(want)) << json;

  // What one service's labels hold while they are read is bounded, read or not.
  for (const char* key : {R"("k)", R"("tessaly.s)"}) {
    std::string json = R"([{"Spec":{"Labels":{)";
    for (int i = 0; json.size() < kMaxServiceLabelBytes; ++i) {
      json += (i ? "," : "") + std::string(key) + std::to_string(i) + R"(.version":"v")";
    }
    EXPECT_EQ(Services(json + "}}}]"),
              "error: the answer from tb-swarm1 holds a service whose labels pass 16 MiB");
  }
}

// Each service's name, image, mode and task counts, or the error.
std::string Summaries(const std::string& json) {
  StringSource source(json);
  auto services = DecodeServices(source, "tb-swarm1");
  if (!services) return "error: " + services.error().Text();
  std::string out;
  auto count = [](const std::optional<std::uint64_t>& n) {
    return n ? std::to_string(*n) : std::string("-");
  };
  for (const Service& s : *services) {
    out += "[" + s.name + "|" + s.image + "|" + (s.global ? "global" : "") + "|" +
           count(s.running_tasks) + "/" + count(s.desired_tasks) + "]";
  }
  return out;
}

// An Engine 1.41 answer to the list with status=true, as captured (a global service and
// a replicated one with a task short added).
constexpr const char* kCapturedList =
    R"([{"ID":"2uvivj1b85ux9udfhdoueyuod","Version":{"Index":15},)"
    R"("CreatedAt":"2026-12-20T17:28:07.541400285Z","UpdatedAt":"2026-12-20T17:28:07.541400285Z",)"
    R"("Spec":{"Name":"solo_app","Labels":{"com.docker.stack.namespace":"solo",)"
    R"("tessaly.solo.autoupdate":"false","tessaly.solo.version":"0.1.0"},"TaskTemplate":)"
    R"({"ContainerSpec":{"Image":"busybox:latest","Init":false,"DNSConfig":{},)"
    R"("Isolation":"default"},"Resources":{"Limits":{},"Reservations":{}},"Placement":{},)"
    R"("ForceUpdate":0,"Runtime":"container"},"Mode":{"Replicated":{"Replicas":3}},)"
    R"("EndpointSpec":{"Mode":"vip"}},"Endpoint":{"Spec":{}},)"
    R"("ServiceStatus":{"RunningTasks":2,"DesiredTasks":3,"CompletedTasks":0}},)"
    R"({"ID":"uzvhwrk29ksyzxer6t30w0lny","Version":{"Index":11},)"
    R"("Spec":{"Name":"solo_agent","Labels":{"com.docker.stack.namespace":"solo"},)"
    R"("TaskTemplate":{"ContainerSpec":{"Image":"prom/node-exporter:v1.7.0@sha256:4cb2b9019f1e",)"
    R"("Init":false},"ForceUpdate":0},"Mode":{"Global":{}},"EndpointSpec":{"Mode":"vip"}},)"
    R"("Endpoint":{"Spec":{}},"ServiceStatus":{"RunningTasks":1,"DesiredTasks":1,)"
    R"("CompletedTasks":0}}])";

TEST(DecodeServices, NameImageModeAndTaskCounts) {
  const std::string text = std::string((1u << 20) - 8, 'n');
  const std::pair<std::string, std::string> cases[] = {
      {kCapturedList,
       "[solo_app|busybox:latest||2/3]"
       "[solo_agent|prom/node-exporter:v1.7.0@sha256:4cb2b9019f1e|global|1/1]"},
      // An Engine that was not asked for the counts (before 1.41) does not send them.
      {R"([{"Spec":{"Name":"a","Mode":{"Replicated":{"Replicas":1}}}}])", "[a|||-/-]"},
      {R"([{"spec":{"name":"a","tasktemplate":{"containerspec":{"image":"i"}},"mode":)"
       R"({"global":{}}},"servicestatus":{"runningtasks":0,"desiredtasks":0}}])",
       "[a|i|global|0/0]"},
      // The last member of a name counts, for a Spec as for what is inside it.
      {R"([{"Spec":{"Name":"a","TaskTemplate":{"ContainerSpec":{"Image":"i"}}},"Spec":{"Name":"b"}}])",
       "[b|||-/-]"},
      {R"([{"Spec":{"TaskTemplate":{"ContainerSpec":{"Image":"i"}},"TaskTemplate":{}}}])",
       "[|||-/-]"},
      {R"([{"Spec":{"Mode":{"Global":{}},"Mode":{"Replicated":{}}}}])", "[|||-/-]"},
      {R"([{"ServiceStatus":{"RunningTasks":1,"DesiredTasks":2},"ServiceStatus":{}}])", "[|||-/-]"},
      {R"([{"ServiceStatus":{"RunningTasks":1,"RunningTasks":4,"DesiredTasks":5}}])", "[|||4/5]"},
      // Members of another type are left empty, and the list stays readable.
      {R"([{"Spec":{"Name":7,"TaskTemplate":{"ContainerSpec":{"Image":["i"]}},"Mode":{"Global":null}},)"
       R"("ServiceStatus":{"RunningTasks":-1,"DesiredTasks":2.0}}])",
       "[|||-/-]"},
      {R"([{"Spec":{"Mode":{"Global":true}},"ServiceStatus":{"RunningTasks":"1","DesiredTasks":)"
       R"(18446744073709551616}}])",
       "[|||-/-]"},
      {R"([{"ServiceStatus":{"RunningTasks":18446744073709551615,"DesiredTasks":0}}])",
       "[|||18446744073709551615/0]"},
      // Only where they belong: a Name or Image elsewhere is not the service's.
      {R"([{"Name":"x","Image":"y","Spec":{"Labels":{"Name":"z"},"ContainerSpec":{"Image":"w"}}}])",
       "[|||-/-]"},
      // A name holds to the same limit as every value.
      {R"([{"Spec":{"Name":")" + text + R"("}}])", "[" + text + "|||-/-]"},
      {R"([{"Spec":{"Name":")" + text + R"(nnnnnnnn"}}])",
       "error: the answer from tb-swarm1 holds a value longer than 1 MiB"},
      // A failing service still fails the list.
      {R"([{"Spec":{"Name":"a","Labels":{"k":1}}}])",
       "error: cannot decode Spec.Labels: the value of k is not a text"},
  };
  for (const auto& [json, want] : cases) EXPECT_EQ(Summaries(json), want) << json.substr(0, 100);

  // Beside the labels, which read as before.
  EXPECT_EQ(Services(kCapturedList),
            "[com.docker.stack.namespace=solo;tessaly.solo.autoupdate=false;"
            "tessaly.solo.version=0.1.0;][com.docker.stack.namespace=solo;]");
}

// Services that take a few bytes each would take many times the answer once decoded.
TEST(DecodeServices, AtMostSoManyServices) {
  auto list = [](std::size_t n) {
    std::string json = "[";
    for (std::size_t i = 0; i < n; ++i) json += i ? R"(,{"a":0})" : R"({"a":0})";
    return json + "]";
  };
  const std::string at_most = list(kMaxAnswerServices), too_many = list(kMaxAnswerServices + 1);
  StringSource most(at_most);
  auto services = DecodeServices(most, "tb-swarm1");
  ASSERT_TRUE(services) << services.error().Text();
  EXPECT_EQ(services->size(), kMaxAnswerServices);

  StringSource one_more(too_many);
  services = DecodeServices(one_more, "tb-swarm1");
  ASSERT_FALSE(services);
  EXPECT_EQ(services.error().Text(), "the answer from tb-swarm1 lists more than 1048576 services");
  EXPECT_EQ(services.error().kind, base::ErrorKind::kResourceExhausted);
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
    EXPECT_EQ(info ? info->swarm_local_node_state : "error: " + info.error().Text(), want) << json;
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
