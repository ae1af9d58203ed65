// The threads of function commands: owned by the loop's Commands, stopped and
// joined when it ends, reaped once they have answered.
#include "tui/commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>

#include "sys/fd.h"

namespace ravlin::tui::detail {
namespace {

using namespace std::chrono_literals;

struct Answer {
  std::string text;
};

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pipe = sys::MakePipe(O_NONBLOCK);
    ASSERT_TRUE(pipe);
    wake_ = std::move(*pipe);
    queue_->Open(wake_.write.Get());
  }

  // The answers pushed so far, waiting on the wake pipe as the loop does.
  std::vector<std::string> Take(size_t want) {
    std::vector<std::string> got;
    for (int round = 0; round < 500 && got.size() < want; ++round) {
      pollfd p{wake_.read.Get(), POLLIN, 0};
      ::poll(&p, 1, 20);
      char buf[64];
      while (::read(wake_.read.Get(), buf, sizeof buf) > 0) {
      }
      for (auto& entry : queue_->TakeAll()) got.push_back(std::get<Answer>(entry).text);
    }
    return got;
  }

  sys::Pipe wake_;
  std::shared_ptr<MessageQueue<Answer>> queue_ = std::make_shared<MessageQueue<Answer>>();
};

// A long session's commands each leave no thread behind once answered.
TEST_F(CommandsTest, AnsweredCommandsAreReaped) {
  Commands<Answer> commands(queue_);
  for (int i = 0; i < 50; ++i) {
    commands.Start(Cmd<Answer>([i] { return Answer{std::to_string(i)}; }), Clock::now());
  }
  EXPECT_EQ(Take(50).size(), 50u);
  commands.Reap();
  EXPECT_EQ(commands.RunningCount(), 0u);
}

// The end of the loop stops a command that waits on its token, joins its thread,
// and drops its answer, which comes after the queue has closed.
TEST_F(CommandsTest, StopAllStopsAndJoinsAndTheLateAnswerIsDropped) {
  std::atomic<bool> saw_stop{false};
  std::atomic<bool> started{false};
  {
    Commands<Answer> commands(queue_);
    commands.Start(Cmd<Answer>([&](std::stop_token stop) {
                     started = true;
                     std::mutex mu;
                     std::condition_variable_any cv;
                     std::unique_lock lock(mu);
                     cv.wait(lock, stop, [] { return false; });  // nothing but the stop ends it
                     saw_stop = stop.stop_requested();
                     return Answer{"late"};
                   }),
                   Clock::now());
    while (!started) std::this_thread::yield();
    EXPECT_EQ(commands.RunningCount(), 1u);
    queue_->Close();
    commands.StopAll(std::chrono::hours(1));  // returns as soon as the command has
    EXPECT_EQ(commands.RunningCount(), 0u);
  }
  EXPECT_TRUE(saw_stop);
  EXPECT_TRUE(queue_->TakeAll().empty());
}

// Mapped commands hand the token on to the function they wrap.
TEST_F(CommandsTest, MappedCommandsKeepTheirStopToken) {
  std::atomic<bool> saw_stop{false};
  struct Inner {
    bool stopped;
  };
  Cmd<Inner> inner([&](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    saw_stop = true;
    return Inner{stop.stop_requested()};
  });
  Cmd<Answer> mapped = inner.Map<Answer>([](Inner i) { return Answer{i.stopped ? "y" : "n"}; });
  std::stop_source source;
  source.request_stop();
  EXPECT_EQ(mapped.Function()(source.get_token()).text, "y");
  EXPECT_TRUE(saw_stop);
}

}  // namespace
}  // namespace ravlin::tui::detail
