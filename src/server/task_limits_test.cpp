// Task lists that no real Engine sends, at the sizes where what is kept of them
// would matter: each is read in a child process whose peak memory is the measure.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/engine_http.h"
#include "server/task_decode.h"
#include "server/test_streaming_engine.h"
#include "server/test_util.h"
#include "server/unix_socket.h"
#include "support/child_peak.h"

namespace ravlin::server {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1u << 20;

class TaskLimits : public ::testing::Test {
 protected:
  // The task list read in a child: how many tasks came and the longest text kept, or the error.
  testsupport::ChildPeak TaskListInChild(const BodyPieces& body) {
    return testsupport::PeakInChild([&] {
      StreamingEngine engine(socket_, [&](const std::string&) {
        return StreamedAnswer{"200 OK", body, std::nullopt};
      });
      EngineHttpSettings s;
      s.dial = UnixSocketDialer(socket_);
      s.api_version = "1.41";
      s.request_timeout = 120s;
      EngineHttpClient cl(std::move(s));
      auto tasks = cl.TaskList(StackTasksFilter("web"));
      if (!tasks) return tasks.error().Text();
      std::size_t longest = 0;
      for (const Task& t : *tasks) longest = std::max({longest, t.err.size(), t.message.size()});
      return std::to_string(tasks->size()) + " tasks, texts of at most " + std::to_string(longest) +
             " bytes";
    });
  }

  TempDir dir_;
  std::string socket_ = dir_.Sub("e.sock");
};

// The tasks a body holds: each copy of `task` in it, and the "{}" that ends it.
std::size_t TasksIn(const BodyPieces& body, const std::string& task) {
  std::size_t n = 1;
  for (std::string piece; body(piece); piece.clear()) {
    for (auto at = piece.find(task); at != std::string::npos; at = piece.find(task, at + 1)) ++n;
  }
  return n;
}

TEST_F(TaskLimits, PeakMemoryStaysWithinWhatIsKept) {
  if (!testsupport::kPeaksMeasurable) {
    GTEST_SKIP() << "hundreds of MiB through a sanitizer: minutes, and its peak is the sanitizer's";
  }
  const std::string long_task =
      R"({"ServiceID":"s","Status":{"Err":")" + std::string(kMiB - 64, 'x') + R"("}},)";
  const std::string small =
      R"({"ID":"589pzm55y2n0yi23615eherc9","ServiceID":"vq24jymvpulormmb2az74xflh",)"
      R"("Status":{"Timestamp":"2027-01-01T20:47:17.341301714Z","State":"rejected",)"
      R"("Message":"preparing","Err":"No such image: sha256:0000"}},)";
  auto kept = [](std::size_t tasks, std::size_t longest) {
    return std::to_string(tasks) + " tasks, texts of at most " + std::to_string(longest) + " bytes";
  };
  const std::size_t small_err = std::string("No such image: sha256:0000").size();
  struct Case {
    std::string name;
    std::string task;
    std::size_t mib;       // the answer's size
    std::size_t peak_mib;  // the most its reading may take
    std::string want;      // with "" for every task kept
    std::size_t longest;
  };
  const Case cases[] = {
      // Each text just under the value limit, kept at 1,000 characters (the last "…", 3 bytes).
      {"100 MiB of long errors", long_task, 100, 8, "", kMaxTaskText - 1 + 3},
      // Small tasks by the hundred thousand: what is kept of each is about its size.
      {"30 MiB of small tasks", small, 30, 2 * 30 + 8, "", small_err},
      {"60 MiB of small tasks", small, 60, 2 * 60 + 8,
       "reading the task list: the answer from default lists more than 262144 tasks", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(socket_);
    auto peak = TaskListInChild(Repeated(c.task, c.mib, "[", "{}]"));
    ASSERT_TRUE(peak.ran);
    const std::string want =
        c.want.empty() ? kept(TasksIn(Repeated(c.task, c.mib, "[", "{}]"), c.task), c.longest)
                       : c.want;
    EXPECT_EQ(peak.said, want);
    EXPECT_LT(peak.bytes, c.peak_mib * kMiB) << peak.bytes / kMiB << " MiB";
  }
}

}  // namespace
}  // namespace ravlin::server
