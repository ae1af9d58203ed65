// The task list's answer read as the service list is, keeping a few bounded
// members per task; its filters; the Engine's times.
#include "server/task_decode.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/engine_decode.h"

namespace ravlin::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

std::string Time(const std::optional<Clock::time_point>& t) {
  if (!t) return "-";
  return std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch()).count());
}

// Each task as [service|state|err|message|ns since 1970|exit code], or the error.
std::string Tasks(const std::string& json) {
  StringSource source(json);
  auto tasks = DecodeTasks(source, "tb-health");
  if (!tasks) return "error: " + tasks.error().Text();
  std::string out;
  for (const Task& t : *tasks) {
    out += "[" + t.service_id + "|" + t.state + "|" + t.err + "|" + t.message + "|" +
           Time(t.timestamp) + "|" + (t.exit_code ? std::to_string(*t.exit_code) : "-") + "]";
  }
  return out;
}

// An Engine 1.41 task of a service whose command exits 3, as captured.
constexpr const char* kCapturedTask =
    R"([{"ID":"0i4817lp93gwz66j56i8tny7w","Version":{"Index":57},)"
    R"("CreatedAt":"2027-01-01T20:47:37.44195107Z","UpdatedAt":"2027-01-01T20:47:40.712306658Z",)"
    R"("Labels":{},"Spec":{"ContainerSpec":{"Image":"sha256:ca6ccf9726957f23a8",)"
    R"("Args":["sh","-c","exit 3"],"Init":false,"DNSConfig":{},"Isolation":"default"},)"
    R"("Resources":{"Limits":{},"Reservations":{}},"Placement":{},"ForceUpdate":0},)"
    R"("ServiceID":"13vwsl4i7rxghg9oepmvjww99","Slot":1,"NodeID":"b2gvf9ee30t5lfzi306brsclf",)"
    R"("Status":{"Timestamp":"2027-01-01T20:47:40.692979372Z","State":"failed",)"
    R"j("Message":"started","Err":"task: non-zero exit (3)","ContainerStatus":)j"
    R"({"ContainerID":"895ab0a831837d95","PID":0,"ExitCode":3},"PortStatus":{}},)"
    R"("DesiredState":"shutdown"}])";

TEST(DecodeTasks, ReadingRules) {
  const std::string t0 = "1798836437341301714";  // 2027-01-01T20:47:17.341301714Z
  const std::string text = std::string((1u << 20) - 8, 'e');
  const std::pair<std::string, std::string> cases[] = {
      {kCapturedTask,
       "[13vwsl4i7rxghg9oepmvjww99|failed|task: non-zero exit (3)|started|1798836460692979372|3]"},
      {"null", ""},
      {"[]", ""},
      {R"([{}])", "[||||-|-]"},
      {R"([{"servicestatus":1,"serviceid":"s","status":{"state":"pending","err":"no suitable node",)"
       R"("timestamp":"2027-01-01T20:47:17.341301714Z"}}])",
       "[s|pending|no suitable node||" + t0 + "|-]"},
      // The last member of a name counts; a later Status replaces the earlier one whole.
      {R"([{"ServiceID":"a","ServiceID":"b","Status":{"State":"failed","Err":"x"},)"
       R"("Status":{"State":"ready"}}])",
       "[b|ready|||-|-]"},
      {R"([{"Status":{"ContainerStatus":{"ExitCode":3},"ContainerStatus":{}}}])", "[||||-|-]"},
      // Only where they belong: a State or ExitCode elsewhere is not the task's.
      {R"([{"State":"running","ExitCode":1,"Spec":{"Status":{"State":"x"}},)"
       R"("Status":{"ExitCode":2,"Other":{"State":"y"}}}])",
       "[||||-|-]"},
      // Members of another type are left empty, and the list stays readable.
      {R"([{"ServiceID":1,"Status":{"State":["x"],"Err":null,"Message":{},"Timestamp":7,)"
       R"("ContainerStatus":{"ExitCode":"3"}}},{"ServiceID":"b"}])",
       "[||||-|-][b||||-|-]"},
      {R"([{"Status":"x"},{"Status":{"ContainerStatus":[1]}}])", "[||||-|-][||||-|-]"},
      // Exit codes are whole numbers of 64 bits; -1 is real (a container that never ran).
      {R"([{"Status":{"ContainerStatus":{"ExitCode":-1}}},{"Status":{"ContainerStatus":)"
       R"({"ExitCode":9223372036854775807}}},{"Status":{"ContainerStatus":{"ExitCode":)"
       R"(9223372036854775808}}},{"Status":{"ContainerStatus":{"ExitCode":1.5}}},)"
       R"({"Status":{"ContainerStatus":{"ExitCode":-9223372036854775809}}}])",
       "[||||-|-1][||||-|9223372036854775807][||||-|-][||||-|-][||||-|-]"},
      {R"([{"Status":{"Timestamp":"yesterday"}}])", "[||||-|-]"},
      {R"({"ServiceID":"a"})", "error: cannot decode the task list: not an array"},
      {R"([{},"x",{}])", "error: cannot decode a task: not an object"},
      {R"([{},)",
       "error: [json.exception.parse_error.101] parse error at line 1, column 5: syntax error "
       "while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      // Every value holds to the answer's limit, and a kept text is cut far below it.
      {R"([{"Status":{"Err":")" + text + R"(eeeeeeee"}}])",
       "error: the answer from tb-health holds a value longer than 1 MiB"},
      {R"([{"Status":{"Message":")" + text + R"("}}])",
       "[|||" + std::string(kMaxTaskText - 1, 'e') + "…|-|-]"},
      {"[" + std::string(65, '[') + std::string(65, ']') + "]",
       "error: the answer from tb-health nests deeper than 64 levels"},
  };
  for (const auto& [json, want] : cases) EXPECT_EQ(Tasks(json), want) << json.substr(0, 100);
}

TEST(DecodeTasks, AtMostSoManyTasks) {
  auto list = [](std::size_t n) {
    std::string json = "[";
    for (std::size_t i = 0; i < n; ++i) json += i ? ",{}" : "{}";
    return json + "]";
  };
  const std::string at_most = list(kMaxAnswerTasks), too_many = list(kMaxAnswerTasks + 1);
  StringSource most(at_most);
  auto tasks = DecodeTasks(most, "tb-health");
  ASSERT_TRUE(tasks) << tasks.error().Text();
  EXPECT_EQ(tasks->size(), kMaxAnswerTasks);
  StringSource one_more(too_many);
  tasks = DecodeTasks(one_more, "tb-health");
  ASSERT_FALSE(tasks);
  EXPECT_EQ(tasks.error().Text(), "the answer from tb-health lists more than 262144 tasks");
}

TEST(CutTaskText, AtMostSoManyCharacters) {
  const std::string ok(kMaxTaskText, 'x'), two_bytes = "é";
  std::string wide;
  for (std::size_t i = 0; i < kMaxTaskText; ++i) wide += two_bytes;
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {ok, ok},
      {ok + "y", std::string(kMaxTaskText - 1, 'x') + "…"},
      // Characters, not bytes: 1,000 of two bytes each stay whole, one more is cut.
      {wide, wide},
      {wide + "é", wide.substr(0, 2 * (kMaxTaskText - 1)) + "…"},
      // An invalid byte counts as one character and is left to the drawing to replace.
      {std::string(kMaxTaskText, '\xff') + "z", std::string(kMaxTaskText - 1, '\xff') + "…"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(CutTaskText(text), want) << text.size();
}

TEST(ParseTimestamp, TheEnginesTimes) {
  const std::pair<std::string, std::string> cases[] = {
      {"2027-01-01T20:47:17.341301714Z", "1798836437341301714"},
      {"2027-01-01T20:47:17Z", "1798836437000000000"},
      {"2027-01-01t20:47:17.5z", "1798836437500000000"},
      {"2027-01-01T21:47:17.341301714+01:00", "1798836437341301714"},
      {"2027-01-01T19:17:17.341301714-01:30", "1798836437341301714"},
      // Digits past nanoseconds are dropped, as Go's parser drops them.
      {"2027-01-01T20:47:17.3413017149999Z", "1798836437341301714"},
      {"1970-01-01T00:00:00Z", "0"},
      {"0001-01-01T00:00:00Z", "-"},  // Go's zero time: no time
      {"1969-12-31T23:59:59Z", "-"},
      {"2262-04-11T23:47:15Z", "9223372035000000000"},
      {"2262-04-11T23:47:16Z", "-"},  // about where the clock ends
      {"9999-12-31T23:59:59Z", "-"},
      {"", "-"},
      {"2027-01-01T20:47:17", "-"},
      {"2027-01-01T20:47:17.Z", "-"},
      {"2027-01-01 20:47:17Z", "-"},
      {"2027-02-30T20:47:17Z", "-"},
      {"2027-01-01T24:00:00Z", "-"},
      {"2027-01-01T20:47:17+0100", "-"},
      {"2027-01-01T20:47:17Zx", "-"},
      {"2027-1-01T20:47:17Z", "-"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Time(ParseTimestamp(text)), want) << text;
}

TEST(TaskFilters, AsTheEngineReadsThem) {
  EXPECT_EQ(StackTasksFilter("web"), R"({"label":{"com.docker.stack.namespace=web":true}})");
  EXPECT_EQ(StackTasksFilter("a\"b"), R"({"label":{"com.docker.stack.namespace=a\"b":true}})");
  const std::vector<std::string> ids = {"2ur3lp6xhfkd", "13vwsl4i7rxg"};
  EXPECT_EQ(ServiceTasksFilter(ids), R"({"service":{"13vwsl4i7rxg":true,"2ur3lp6xhfkd":true}})");
  // Each is a JSON document, whatever the name holds.
  EXPECT_TRUE(nlohmann::json::accept(StackTasksFilter("\xff\n")));
}

// The service list keeps each service's ID, by which its tasks name it.
TEST(DecodeServices, KeepsTheIdTasksNameTheServiceBy) {
  StringSource source(R"([{"ID":"13vwsl4i7rxg","Spec":{"Name":"crash_app"}},{"id":7},)"
                      R"({"Id":"a","ID":"b"}])");
  auto services = DecodeServices(source, "tb-health");
  ASSERT_TRUE(services) << services.error().Text();
  ASSERT_EQ(services->size(), 3u);
  EXPECT_EQ((*services)[0].id, "13vwsl4i7rxg");
  EXPECT_EQ((*services)[1].id, "");
  EXPECT_EQ((*services)[2].id, "b");
}

}  // namespace
}  // namespace ravlin::server
