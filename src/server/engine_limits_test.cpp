// An Engine's answers that no real Engine sends, at the sizes that once took
// gigabytes: each is read in a child process whose peak memory is the measure.
#include <gtest/gtest.h>

#include <thread>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "server/app_statuses.h"
#include "server/client.h"
#include "server/engine_decode.h"
#include "server/test_streaming_engine.h"
#include "server/test_util.h"
#include "server/unix_socket.h"
#include "support/child_peak.h"

namespace ravlin::server {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1u << 20;
// The engines in these tests answer without looking at the filter; it only has to be a filter
// ServiceList can send.
const std::string kFilter = R"({"label":{"com.docker.stack.namespace":true}})";

// A length is announced ahead of the body, so a body over the limit can be refused before it is
// read. Without one the client learns the size only by reading.
StreamedAnswer Streamed(BodyPieces body, std::optional<std::uint64_t> length = std::nullopt) {
  return {"200 OK", std::move(body), length};
}

// body in pieces of 64 KiB; copies of the answer share it.
StreamedAnswer Whole(std::string body) {
  auto text = std::make_shared<const std::string>(std::move(body));
  // The position is shared along with the text, so an answer made here gives its body once: a
  // second request served from the same answer would find it at its end. Tests that serve several
  // requests call Whole for each.
  auto at = std::make_shared<std::size_t>(0);
  return Streamed(
      [text, at](std::string& piece) {
        if (*at >= text->size()) return false;
        // substr stops at the end of the text, so the last piece may be short: 150 KiB goes out as
        // 64, 64 and 22 KiB, and the next call returns false.
        piece = text->substr(*at, 64u << 10);
        *at += piece.size();
        return true;
      },
      text->size());
}

class EngineLimits : public ::testing::Test {
 protected:
  EngineHttpClient Client() {
    EngineHttpSettings s;
    s.dial = UnixSocketDialer(socket_);
    // A fixed version spares the ping, so the first request an engine sees is the one under test.
    // RefusedAnswerLeavesTheClientUsable counts requests and depends on this.
    s.api_version = "1.41";
    // The client sets one deadline for the whole exchange, body included, so answers of hundreds
    // of MiB get twice the default minute.
    s.request_timeout = 120s;
    return EngineHttpClient(std::move(s));
  }
  // The service list read in a child: "every service" when each one sent came
  // back with its labels, else what came.
  testsupport::ChildPeak ServiceListInChild(const StreamedAnswer& answer,
                                            const std::shared_ptr<long>& sent) {
    // The engine runs in the same child as the client: the count it keeps in sent can be compared
    // here, and the measured peak covers both sides. An error is returned as its text, which lets
    // the caller compare every outcome as one string.
    return testsupport::PeakInChild([&] {
      StreamingEngine engine(socket_, [&](const std::string&) { return answer; });
      auto services = Client().ServiceList(kFilter);
      if (!services) return services.error().Text();
      // Services are numbered from 0: after 3 sent, the last is web2. The count together with the
      // last one's labels shows that the list was read to its end.
      std::string last = "web" + std::to_string(*sent - 1);
      bool all = static_cast<long>(services->size()) == *sent &&
                 services->back().spec_labels.at("com.docker.stack.namespace") == last &&
                 services->back().spec_labels.at("tessaly." + last + ".version") == "1.2.0+5.4";
      return all ? std::string("every service") : std::to_string(services->size()) + " services";
    });
  }

  // dir_ must stay above socket_, whose initializer uses it: members are initialized in the order
  // they are declared.
  TempDir dir_;
  std::string socket_ = dir_.Sub("e.sock");
};

TEST_F(EngineLimits, PeakMemoryStaysUnderTwiceTheAnswer) {
  if (!testsupport::kPeaksMeasurable) {
    GTEST_SKIP() << "hundreds of MiB through a sanitizer: minutes, and its peak is the sanitizer's";
  }
  const std::string large =
      "reading the service list: the answer from default is larger than "
      "256 MiB";
  struct Case {
    std::string name;
    StreamedAnswer answer;
    std::size_t mib;  // the answer's size, or as much as is read of it
    std::string want;
  };
  // Shared by the generator of the 200 MiB list and the check in ServiceListInChild; the other
  // cases expect an error and never get to compare it.
  auto sent = std::make_shared<long>(0);
  // The chunked case counts 256 MiB because reading stops at the body limit; the announced one
  // counts 1 because its header is enough to refuse it. In the last case the opening is 25 bytes
  // and the x's are 1048576 - 64 = 1048512, so the input ends after column 1048537 and the error
  // is at 1048538. With its quote that text is 1048513 bytes, still under the value limit, so the
  // syntax error is what gets reported.
  const Case cases[] = {
      // Small objects by the million: a document tree of them took five times the answer.
      {"200 MiB list", Streamed(ServiceList(200, 100, sent)), 200, "every service"},
      {"50 MiB of [", Streamed(Repeated("[", 50)), 50,
       "reading the service list: the answer from default nests deeper than 64 levels"},
      {"300 MiB chunked", Streamed(Repeated(R"("0123456789abcdef",)", 300, "[", "0]")), 256, large},
      {"300 MiB announced", Streamed(Repeated(" ", 300), 300 * kMiB), 1, large},
      {"a text of 100 MiB",
       Streamed(Repeated("x", 100, R"([{"Spec":{"Labels":{"a":")", R"("}}}])")), 100,
       "reading the service list: the answer from default holds a value longer than 1 MiB"},
      // The parser quotes the value it was reading: the message keeps its ends.
      {"a text just under the limit, cut off",
       Whole(R"([{"Spec":{"Labels":{"a":")" + std::string(kMiB - 64, 'x')), 1,
       "reading the service list: [json.exception.parse_error.101] parse error at line 1, "
       "column 1048538: syntax error while parsing value - invalid string: missing closing "
       "quote; last read: '\"" +
           std::string(81, 'x') + "..." + std::string(239, 'x') + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Binding a unix socket fails when its path already exists, so a file left by the case before
    // has to go first. Nothing happens when there is none.
    std::filesystem::remove(socket_);
    auto peak = ServiceListInChild(c.answer, sent);
    ASSERT_TRUE(peak.ran);
    EXPECT_EQ(peak.said, c.want);
    // Twice the answer plus 8 MiB for the process itself: 408 MiB for the 200 MiB list, but only
    // 10 MiB for the announced answer, which fails if its body is read into memory.
    EXPECT_LT(peak.bytes, 2 * c.mib * kMiB + 8 * kMiB) << peak.bytes / kMiB << " MiB";
  }
}

// Labels nobody reads are dropped as they are read: four answers of 64 MiB of them at
// once, as four servers send them, stay far under what the answers weigh together.
TEST_F(EngineLimits, FourAnswersOfUnreadLabelsAtOnce) {
  if (!testsupport::kPeaksMeasurable) {
    GTEST_SKIP() << "hundreds of MiB through a sanitizer: minutes, and its peak is the sanitizer's";
  }
  struct Case {
    std::string name;
    std::size_t labels;  // a service
    std::string want;
  };
  // The second case asks for more labels than 64 MiB can hold, so the whole answer is one service
  // and passes the limit on a service's labels.
  const Case cases[] = {
      {"a thousand labels a service", 1000, "every service, 4 times"},
      {"all in one service", std::size_t{1} << 40,
       "reading the service list: the answer from default holds a service whose labels pass "
       "16 MiB, 4 times"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All four engines and clients live in one child, so the peak is that of the four answers
    // together.
    auto peak = testsupport::PeakInChild([&] {
      constexpr int kServers = 4;
      std::vector<std::shared_ptr<long>> sent;
      std::vector<std::unique_ptr<StreamingEngine>> engines;
      for (int i = 0; i < kServers; ++i) {
        sent.push_back(std::make_shared<long>(0));
        std::string path = dir_.Sub("l" + std::to_string(i) + ".sock");
        std::filesystem::remove(path);
        // The lambda holds its own copy of the counter's pointer: sent grows in this loop, and a
        // reference into it could dangle.
        engines.push_back(
            std::make_unique<StreamingEngine>(path, [&c, count = sent.back()](const std::string&) {
              return Streamed(LabelledServiceList(64, c.labels, count));
            }));
      }
      // Sized before the threads start: each one writes only its own element, so no lock is
      // needed.
      std::vector<std::string> said(kServers);
      {
        // The jthreads join when this block ends, so said is complete before it is compared below.
        // The engines are declared outside and outlive the readers.
        std::vector<std::jthread> readers;
        for (int i = 0; i < kServers; ++i) {
          readers.emplace_back([&, i] {
            EngineHttpSettings s;
            s.dial = UnixSocketDialer(dir_.Sub("l" + std::to_string(i) + ".sock"));
            s.api_version = "1.41";
            s.request_timeout = 120s;
            auto services = EngineHttpClient(std::move(s)).ServiceList(kFilter);
            if (!services) {
              said[i] = services.error().Text();
              return;
            }
            std::string last = "web" + std::to_string(*sent[i] - 1);
            const auto& labels = services->back().spec_labels;
            // Exactly two labels may remain of all those sent with a service: the rest must have
            // been dropped while reading.
            bool all = static_cast<long>(services->size()) == *sent[i] && labels.size() == 2 &&
                       labels.at("com.docker.stack.namespace") == last &&
                       labels.at("tessaly." + last + ".version") == "1.2.0+5.4";
            said[i] = all ? "every service" : std::to_string(services->size()) + " services";
          });
        }
      }
      // Servers that disagree give a text with both outcomes, which matches no expected one and
      // shows the difference in the failure.
      for (const std::string& one : said) {
        if (one != said[0]) return one + " beside " + said[0];
      }
      return said[0] + ", 4 times";
    });
    ASSERT_TRUE(peak.ran);
    EXPECT_EQ(peak.said, c.want);
    EXPECT_LT(peak.bytes, 512u * 1000 * 1000) << peak.bytes / kMiB << " MiB";
    // Goes into gtest's report, so the figure can be followed even while the test passes.
    RecordProperty(c.name + " peak MiB", std::to_string(peak.bytes / kMiB));
  }
}

// Valid answers whose stretches between values are long: the limit is for one
// text or number.
TEST_F(EngineLimits, LongStretchesBetweenValuesAreRead) {
  // 600001 empty objects make about 1.8 MB without a single text or number, more than the 1 MiB
  // allowed for one value. A walk that counted structure towards that limit would refuse them.
  std::string objects = "[{}";
  for (int i = 0; i < 600000; ++i) objects += ",{}";
  objects += "]";
  // Each run of 1100000 blanks is also longer than 1 MiB (1048576), one before the only object and
  // one after it.
  const std::pair<std::string, std::size_t> cases[] = {
      {"[" + std::string(1100000, ' ') + R"({"Spec":{}})" + std::string(1100000, '\n') + "]", 1},
      {objects, 600001},
  };
  for (const auto& [body, services] : cases) {
    std::filesystem::remove(socket_);
    StreamingEngine engine(socket_, [&](const std::string&) { return Whole(body); });
    auto list = Client().ServiceList(kFilter);
    ASSERT_TRUE(list) << list.error().Text();
    EXPECT_EQ(list->size(), services);
  }
}

// A refused answer is not retried and its connection is closed, so the same client has to dial
// again for its next request and must not meet leftovers of the first body.
TEST_F(EngineLimits, RefusedAnswerLeavesTheClientUsable) {
  int requests = 0;
  StreamingEngine engine(socket_, [&](const std::string&) {
    // The walk refuses at the 65th bracket, with most of this 1 MiB still to come.
    return ++requests == 1 ? Streamed(Repeated("[", 1)) : Whole(R"([{"Spec":{}}])");
  });
  auto cl = Client();
  auto refused = cl.ServiceList(kFilter);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "reading the service list: the answer from default nests deeper than 64 levels");
  EXPECT_EQ(cl.IdleConnections(), 0u);  // closed in the middle of the answer
  auto next = cl.ServiceList(kFilter);
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(next->size(), 1u);
}

TEST_F(EngineLimits, ErrorsNameTheServer) {
  // One level over the limit of 64 and otherwise valid JSON, so depth is the only reason to refuse
  // it.
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  // Read by the engine at each request, so changing it moves the failure from the system
  // information to the service list without a new engine.
  bool deep_info = true;
  StreamingEngine engine(socket_, [&](const std::string& line) {
    bool info = line.ends_with("/info");
    return Whole(info && !deep_info ? R"({"Swarm":{"LocalNodeState":"active"}})" : deep);
  });
  Settings settings;
  settings.docker_config_dir = dir_.Sub("docker");
  settings.local_socket = socket_;
  settings.api_version = "1.41";
  auto cl = New("default", settings);
  ASSERT_FALSE(cl);
  EXPECT_EQ(cl.error().Text(),
            "reading the system information: the answer from default nests deeper than 64 levels");

  // The information now decodes, which lets the next call get as far as the service list and fail
  // there.
  deep_info = false;
  auto statuses = GetAppStatuses({"default"}, settings);
  ASSERT_FALSE(statuses);
  EXPECT_EQ(statuses.error().Text(),
            "reading the service list: the answer from default nests deeper than 64 levels");

  EngineHttpSettings s;  // as New makes it for a named server
  s.dial = UnixSocketDialer(socket_);
  s.api_version = "1.41";
  // The name appears only in error texts; the connection still goes to socket_.
  s.server = "tb-swarm1";
  auto services = EngineHttpClient(std::move(s)).ServiceList(kFilter);
  ASSERT_FALSE(services);
  EXPECT_EQ(services.error().Text(),
            "reading the service list: the answer from tb-swarm1 nests deeper than 64 levels");
}

// The resident size now, as the kernel counts it.
std::size_t ResidentBytes() {
  // The line gives kB after its label: substr(6) drops "VmRSS:", stoul skips the blanks and stops
  // at the unit, so 2048 kB gives 2097152 bytes.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// An error answer of 100 MiB: a bounded head is read, and its message is cut
// where its text is made; what stays after the request is small.
TEST_F(EngineLimits, ErrorBodiesAreReadToABoundAndTheirMessageCut) {
  if (!testsupport::kPeaksMeasurable) {
    GTEST_SKIP() << "a peak through a sanitizer is the sanitizer's";
  }
  const std::string daemon = "Error response from daemon: ";
  struct Case {
    std::string name;
    StreamedAnswer answer;
    std::string want;
  };
  // Only the first 64 KiB are kept, so the JSON of the first case is cut off and its raw text
  // becomes the message: 12 bytes of opening and 4084 x's make 4096, then the ellipsis. In the
  // second case é takes 2 bytes, so 2048 of them fill the limit exactly.
  const Case cases[] = {
      {"a message of 100 MiB",
       {"500 Internal Server Error", Repeated("x", 100, R"({"message":")", R"("})"), std::nullopt},
       daemon + R"({"message":")" + std::string(kMaxErrorText - 12, 'x') + "…"},
      {"a text of 100 MiB",
       {"500 Internal Server Error", Repeated("é", 100), std::nullopt},
       daemon +
           [] {
             std::string cut;
             while (cut.size() + 2 <= kMaxErrorText) cut += "é";
             return cut;
           }() +
           "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(socket_);
    auto peak = testsupport::PeakInChild([&] {
      // Taken before the engine and the client exist, so that only what the request leaves behind
      // is counted.
      const std::size_t start = ResidentBytes();
      StreamingEngine engine(socket_, [&](const std::string&) { return c.answer; });
      auto services = Client().ServiceList(kFilter);
      if (services) return std::string("a list");
      // The error is what a round keeps: measured while it is held.
      const std::size_t held = ResidentBytes() - std::min(start, ResidentBytes());
      // A child hands back one string, so the size goes first and the parent splits at the first
      // space; the error text has spaces of its own.
      return std::to_string(held) + " " + services.error().Text();
    });
    ASSERT_TRUE(peak.ran);
    const std::size_t space = peak.said.find(' ');
    ASSERT_NE(space, std::string::npos) << peak.said;
    EXPECT_EQ(peak.said.substr(space + 1), c.want);
    // The peak bounds what is held while reading, the figure below what stays with the error
    // afterwards. Both are far below the 100 MiB sent.
    EXPECT_LT(peak.bytes, 16 * kMiB) << peak.bytes / kMiB << " MiB";
    EXPECT_LT(std::stoul(peak.said.substr(0, space)), 8 * kMiB) << peak.said.substr(0, space);
  }
}

}  // namespace
}  // namespace ravlin::server
