// The pool's bookkeeping over clients that stand in for Engine clients: which
// are kept, reused, made anew and closed, and what cuts a use short. The real
// clients over ssh are in connection_pool_testbed_test.cpp.
#include "server/connection_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "server/error_details.h"

namespace ravlin::server {
namespace {

using namespace std::chrono_literals;

// What the stand-in clients saw, shared with the test.
struct Record {
  std::mutex mu;
  std::vector<std::string> made, closed;
};

class StandIn final : public EngineClient {
 public:
  StandIn(std::string server, std::shared_ptr<Record> record)
      : server_(std::move(server)), record_(std::move(record)) {}
  ~StandIn() override {
    std::lock_guard lock(record_->mu);
    record_->closed.push_back(server_);
  }
  base::Result<EngineInfo> SystemInfo() override { return EngineInfo{}; }
  base::Result<std::vector<Service>> ServiceList(const std::string&) override {
    return std::vector<Service>{};
  }
  void Cancel() override {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    cv_.notify_all();
  }
  // Blocks until cancelled (never for longer than the test's limit).
  bool WaitCancelled() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return cancelled_; });
  }

 private:
  std::string server_;
  std::shared_ptr<Record> record_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;
};

ClientMaker Maker(std::shared_ptr<Record> record) {
  return [record](const std::string& server,
                  std::stop_token) -> base::Result<std::shared_ptr<EngineClient>> {
    std::lock_guard lock(record->mu);
    record->made.push_back(server);
    return std::shared_ptr<EngineClient>(std::make_shared<StandIn>(server, record));
  };
}

base::Status Ok(EngineClient&) { return {}; }

// Past the bound the first clients stay for good: a cycle over more servers
// than fit reuses them every time and dials only the rest.
TEST(ConnectionPoolTest, AKeptClientIsReusedAndPastTheBoundTheKeptSetStays) {
  auto record = std::make_shared<Record>();
  ConnectionPool pool(Maker(record), {.max_open = 3});
  EXPECT_EQ(pool.Bound(), 3u);
  for (const char* s : {"a", "b", "c", "a", "b", "a"}) ASSERT_TRUE(pool.Use(s, {}, Ok)) << s;
  EXPECT_EQ(record->made, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(record->closed.empty());
  EXPECT_EQ(pool.Open(), 3u);
  EXPECT_EQ(pool.Unkept(), 0u);

  for (int round = 0; round < 3; ++round) {
    for (const char* s : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(pool.Use(s, {}, Ok)) << s;
  }
  // d and e are made for each use and closed after it; a, b and c never again.
  EXPECT_EQ(record->closed, (std::vector<std::string>{"d", "e", "d", "e", "d", "e"}));
  EXPECT_EQ(pool.Open(), 3u);
  EXPECT_EQ(pool.Made(), 9u);
  EXPECT_EQ(pool.Unkept(), 2u);

  pool.CloseAll();
  EXPECT_EQ(pool.Open(), 0u);
  EXPECT_EQ(pool.Unkept(), 0u);
  EXPECT_EQ(record->closed.size(), 9u);
  ASSERT_TRUE(pool.Use("e", {}, Ok));  // made anew after the close, and kept
  EXPECT_EQ(pool.Made(), 10u);
  EXPECT_EQ(pool.Open(), 1u);
}

// The watcher closes a kept client once it has been idle for the idle time; one
// in use is not idle.
TEST(ConnectionPoolTest, AKeptClientIdleForTheIdleTimeIsClosed) {
  auto record = std::make_shared<Record>();
  ConnectionPool pool(Maker(record), {.idle_timeout = 200ms});
  ASSERT_TRUE(pool.Use("a", {}, Ok));
  ASSERT_TRUE(pool.Use("b", {}, [](EngineClient&) -> base::Status {
    std::this_thread::sleep_for(400ms);  // longer than the idle time, in use
    return {};
  }));
  {
    std::lock_guard lock(record->mu);
    EXPECT_EQ(record->closed, std::vector<std::string>{"a"});
  }
  for (int i = 0; i < 100 && pool.Open() > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pool.Open(), 0u);
  std::lock_guard lock(record->mu);
  EXPECT_EQ(record->closed, (std::vector<std::string>{"a", "b"}));
}

TEST(ConnectionPoolTest, AFailingKeptClientIsMadeAnewOnceWithinTheUse) {
  auto record = std::make_shared<Record>();
  ConnectionPool pool(Maker(record));
  ASSERT_TRUE(pool.Use("a", {}, Ok));
  int asked = 0;
  // The kept connection has died: the first ask fails, the one on a new client passes.
  auto status = pool.Use("a", {}, [&](EngineClient&) -> base::Status {
    return ++asked == 1 ? base::Status(base::Fail("connection closed")) : base::Status();
  });
  EXPECT_TRUE(status);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(record->made.size(), 2u);
  EXPECT_EQ(record->closed.size(), 1u);
  EXPECT_EQ(pool.Open(), 1u);

  // Failing on the new client too: the second error is the answer, nothing is kept.
  asked = 0;
  status = pool.Use("a", {}, [&](EngineClient&) -> base::Status {
    return base::Fail(base::ErrorKind::kOther, kEngineAnswer, "try " + std::to_string(++asked));
  });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "try 2");
  EXPECT_TRUE(status.error().Is(kEngineAnswer));
  EXPECT_EQ(pool.Open(), 0u);

  // A client made for the use is not made again when it fails.
  asked = 0;
  status = pool.Use("a", {}, [&](EngineClient&) -> base::Status {
    ++asked;
    return base::Fail("refused");
  });
  EXPECT_FALSE(status);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(record->made.size(), 4u);
}

TEST(ConnectionPoolTest, AMakerThatFailsKeepsNothing) {
  ConnectionPool pool([](const std::string& server,
                         std::stop_token) -> base::Result<std::shared_ptr<EngineClient>> {
    return base::Fail(base::ErrorKind::kNotFound, kNoSuchServer, "unknown server " + server);
  });
  auto status = pool.Use("x", {}, Ok);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Is(kNoSuchServer));
  EXPECT_EQ(pool.Open(), 0u);
}

TEST(ConnectionPoolTest, PastTheDeadlineTheClientIsCancelledAndTheKindIsTimeout) {
  auto record = std::make_shared<Record>();
  ConnectionPool pool(Maker(record), {.deadline = 200ms});
  bool cancelled = false;
  auto status = pool.Use("slow", {}, [&](EngineClient& c) -> base::Status {
    cancelled = static_cast<StandIn&>(c).WaitCancelled();
    return base::Fail("read |0: file already closed");
  });
  EXPECT_TRUE(cancelled);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "no answer from slow within 200ms");
  EXPECT_EQ(status.error().kind, base::ErrorKind::kTimeout);
  EXPECT_EQ(record->made.size(), 1u);  // not made again after the deadline
  EXPECT_EQ(record->closed.size(), 1u);
  EXPECT_EQ(pool.Open(), 0u);

  // The maker is cut short too.
  ConnectionPool making(
      [](const std::string&, std::stop_token stop) -> base::Result<std::shared_ptr<EngineClient>> {
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        cv.wait_for(lock, stop, 20s, [] { return false; });
        return base::Fail("cancelled");
      },
      {.deadline = 100ms});
  status = making.Use("slow", {}, Ok);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, base::ErrorKind::kTimeout);
}

TEST(ConnectionPoolTest, TheCallersStopAndCloseAllCutUsesShort) {
  auto record = std::make_shared<Record>();
  ConnectionPool pool(Maker(record));
  ASSERT_TRUE(pool.Use("idle", {}, Ok));

  std::stop_source stop;
  std::optional<base::Status> stopped, closed;
  std::jthread by_stop([&] {
    stopped = pool.Use("a", stop.get_token(), [](EngineClient& c) -> base::Status {
      static_cast<StandIn&>(c).WaitCancelled();
      return base::Fail("cancelled");
    });
  });
  std::jthread by_close([&] {
    closed = pool.Use("b", {}, [](EngineClient& c) -> base::Status {
      static_cast<StandIn&>(c).WaitCancelled();
      return base::Fail("cancelled");
    });
  });
  while (pool.Open() < 3) std::this_thread::sleep_for(1ms);
  stop.request_stop();
  by_stop.join();
  ASSERT_TRUE(stopped.has_value());
  EXPECT_FALSE(*stopped);
  EXPECT_NE(stopped->error().kind, base::ErrorKind::kTimeout);

  pool.CloseAll();  // cancels the use that runs
  EXPECT_EQ(pool.Open(), 0u);
  by_close.join();
  ASSERT_TRUE(closed.has_value());
  EXPECT_FALSE(*closed);
  EXPECT_EQ(pool.Open(), 0u);
  EXPECT_EQ(record->closed.size(), 3u);
}

}  // namespace
}  // namespace ravlin::server
