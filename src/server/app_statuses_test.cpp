// The stacks of a service list, and the collection's threads: stopped, failed and
// cancelled polls with stand-in clients that block until cancelled (a real Engine
// cannot be made to hang on cue).
#include "server/app_statuses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "server/test_stacks.h"

namespace ravlin::server {
namespace {

using testing::UnorderedElementsAre;

Service Svc(std::string stack, std::map<std::string, std::string> labels, std::string name = "",
            std::string image = "", bool global = false,
            std::optional<std::uint64_t> running = std::nullopt,
            std::optional<std::uint64_t> desired = std::nullopt) {
  labels.emplace("com.docker.stack.namespace", std::move(stack));
  return {std::move(labels), std::move(name), std::move(image), global, running, desired};
}

TEST(StacksFromServices, TheRulesOfOneServer) {
  const std::vector<Service> services = {
      Svc("web", {}, "web_worker", "w:1", false, 1, 1),  // before the one that speaks
      Svc("web", {{"tessaly.web.version", "1.2.0+5.4"}}, "web_app", "nginx:1", false, 2, 3),
      Svc("plain", {{"tessaly.other.version", "9"}}, "plain_app"),
      Svc("multi", {{"tessaly.multi.version", "1.0.0"}, {"tessaly.multi.autoupdate", "TRUE"}},
          "multi_app", "m:1", true),
      Svc("multi", {{"tessaly.multi.version", "2.0.0"}, {"tessaly.multi.chaos", "yes"}}, "multi_db",
          "m:2", false, 0, std::nullopt),
      Svc("chaos",
          {{"tessaly.chaos.version", ""},
           {"tessaly.chaos.chaos", "true"},
           {"tessaly.chaos.chaos-version", "8f0e2c1+U"}},
          "chaos_app", "c:1", false, 0, 0),
  };
  ServerStacks want = {
      {"web",
       {.deployed = true,
        .version = "1.2.0+5.4",
        .auto_update = "false",
        .services = {{"web_worker", "w:1", false, 1, 1}, {"web_app", "nginx:1", false, 2, 3}}}},
      // The later versioned service replaces the entry, which then lacks "deployed";
      // texts stay as the labels wrote them.
      {"multi",
       {.deployed = false,
        .version = "2.0.0",
        .chaos = "yes",
        .auto_update = "false",
        .services = {{"multi_app", "m:1", true}, {"multi_db", "m:2", false, 0, std::nullopt}}}},
      // An empty version label is a version label.
      {"chaos",
       {.deployed = true,
        .version = "",
        .chaos = "true",
        .chaos_version = "8f0e2c1+U",
        .auto_update = "false",
        .services = {{"chaos_app", "c:1", false, 0, 0}}}},
  };
  EXPECT_EQ(detail::StacksFromServices(services), want);
  EXPECT_TRUE(detail::StacksFromServices({}).empty());
}

TEST(FormatAppStatuses, ServersNamedWhenTwoAnswer) {
  const DeployedStack web{.deployed = true, .version = "1.2.0", .auto_update = "false"};
  const DeployedStack multi{.version = "2.0", .chaos = "a \"b\"", .auto_update = "true"};
  EXPECT_EQ(detail::FormatAppStatuses({{"s1", {{"web", web}, {"multi", multi}}}}),
            "multi: version=\"2.0\" chaos=\"a \\\"b\\\"\" autoUpdate=\"true\"; web: "
            "status=\"deployed\" version=\"1.2.0\" autoUpdate=\"false\"");
  EXPECT_EQ(
      detail::FormatAppStatuses({{"s1", {{"web", web}}}, {"s2", {}}, {"s3", {{"web", multi}}}}),
      "s1/web: status=\"deployed\" version=\"1.2.0\" autoUpdate=\"false\"; s3/web: "
      "version=\"2.0\" chaos=\"a \\\"b\\\"\" autoUpdate=\"true\"");
  EXPECT_EQ(detail::FormatAppStatuses({}), "");
}

// A client whose service list answers at once, fails at once, or blocks until
// cancelled (or, should nobody cancel it, until a deadline long past any test).
class FakeClient final : public EngineClient {
 public:
  enum class Mode { kAnswer, kFail, kBlock };
  FakeClient(Mode mode, std::atomic<int>& cancels) : mode_(mode), cancels_(cancels) {}

  base::Result<EngineInfo> SystemInfo() override { return EngineInfo{"active"}; }
  base::Result<std::vector<Service>> ServiceList(const std::string&) override {
    if (mode_ == Mode::kFail) return base::Fail("boom");
    if (mode_ == Mode::kAnswer) {
      return std::vector<Service>{Svc("web", {{"tessaly.web.version", "1"}})};
    }
    std::unique_lock lock(mu_);
    entered_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return cancelled_; })) {
      return base::Fail("never cancelled");
    }
    return base::Fail("cancelled");
  }
  // Counts the cancels of blocking clients only: one that has answered may be
  // cancelled too, harmlessly, when the call ends before its worker is done.
  void Cancel() override {
    std::lock_guard lock(mu_);
    if (!cancelled_ && mode_ == Mode::kBlock) ++cancels_;
    cancelled_ = true;
    changed_.notify_all();
  }

  // Waits until the service list has been asked for.
  bool WaitEntered() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_; });
  }

 private:
  const Mode mode_;
  std::atomic<int>& cancels_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool cancelled_ = false;
};

using Mode = FakeClient::Mode;

// The clients made for a poll, watched from outside it: once the call has
// returned, no thread of it may still hold one.
struct Clients {
  std::map<std::string, Mode> modes;
  std::map<std::string, std::weak_ptr<FakeClient>> made;
  std::vector<std::string> order;
  std::atomic<int> cancels{0};
  // Called on the poll's thread with each client made.
  std::function<void(const std::string&, FakeClient&)> on_made = [](auto&, auto&) {};

  ClientMaker Maker() {
    return [this](const std::string& server,
                  std::stop_token) -> base::Result<std::shared_ptr<EngineClient>> {
      order.push_back(server);
      auto it = modes.find(server);
      if (it == modes.end()) return base::Fail("unknown server " + server);
      auto client = std::make_shared<FakeClient>(it->second, cancels);
      made[server] = client;
      on_made(server, *client);
      return std::shared_ptr<EngineClient>(client);
    };
  }
  bool AllReleased() const {
    for (const auto& [server, client] : made) {
      if (!client.expired()) return false;
    }
    return true;
  }
};

TEST(CollectAppStatuses, StopMidPollReturnsWithEveryThreadJoined) {
  Clients clients;
  clients.modes = {{"a", Mode::kBlock}, {"b", Mode::kBlock}, {"c", Mode::kAnswer}};
  std::stop_source stop;
  // The stop comes while both blocking lists are being asked: the call cannot
  // return before, so their clients are alive while this thread waits on them.
  std::vector<FakeClient*> blocking;
  std::jthread requester;
  clients.on_made = [&](const std::string& server, FakeClient& client) {
    if (server != "c") blocking.push_back(&client);
    if (blocking.size() == 2 && !requester.joinable()) {
      requester = std::jthread([&stop, a = blocking[0], b = blocking[1]] {
        if (a->WaitEntered() && b->WaitEntered()) stop.request_stop();
      });
    }
  };
  auto statuses =
      detail::CollectAppStatuses({"a", "b", "c", "a"}, clients.Maker(), stop.get_token());
  requester.join();
  ASSERT_TRUE(stop.stop_requested());
  ASSERT_FALSE(statuses);
  EXPECT_EQ(statuses.error().Text(), "stopped before every server answered");
  EXPECT_EQ(clients.cancels, 2);
  EXPECT_TRUE(clients.AllReleased()) << "a thread of the poll outlived it";
  EXPECT_THAT(clients.order, UnorderedElementsAre("a", "b", "c"));
}

TEST(CollectAppStatuses, FirstErrorCancelsTheOthers) {
  Clients clients;
  clients.modes = {{"a", Mode::kBlock}, {"b", Mode::kFail}, {"c", Mode::kBlock}};
  auto statuses = detail::CollectAppStatuses({"a", "b", "c"}, clients.Maker(), {});
  ASSERT_FALSE(statuses);
  EXPECT_EQ(statuses.error().Text(), "boom");
  EXPECT_EQ(clients.cancels, 2);
  EXPECT_TRUE(clients.AllReleased()) << "a thread of the poll outlived it";
}

TEST(CollectAppStatuses, ClientThatCannotBeMadeCancelsThoseStarted) {
  Clients clients;
  clients.modes = {{"a", Mode::kBlock}, {"b", Mode::kBlock}};  // "x" cannot be made
  auto statuses = detail::CollectAppStatuses({"a", "b", "x"}, clients.Maker(), {});
  ASSERT_FALSE(statuses);
  EXPECT_EQ(statuses.error().Text(), "unknown server x");
  EXPECT_EQ(clients.cancels, static_cast<int>(clients.made.size()));
  EXPECT_TRUE(clients.AllReleased()) << "a thread of the poll outlived it";
  // Servers after the failing one in the set's order are not asked.
  EXPECT_EQ(clients.order.back(), "x");
}

TEST(CollectAppStatuses, StoppedBeforeTheCallAsksNoServer) {
  Clients clients;
  clients.modes = {{"a", Mode::kAnswer}};
  std::stop_source stop;
  stop.request_stop();
  auto statuses = detail::CollectAppStatuses({"a"}, clients.Maker(), stop.get_token());
  ASSERT_FALSE(statuses);
  EXPECT_EQ(statuses.error().Text(), "stopped before every server answered");
  EXPECT_TRUE(clients.order.empty());
}

TEST(CollectAppStatuses, EveryServerAskedIsInTheAnswer) {
  Clients clients;
  clients.modes = {{"a", Mode::kAnswer}, {"b", Mode::kAnswer}};
  auto statuses = detail::CollectAppStatuses({"b", "a", "b"}, clients.Maker(), {});
  ASSERT_TRUE(statuses) << statuses.error().Text();
  const ServerStacks stacks = {
      {"web", {.deployed = true, .version = "1", .auto_update = "false", .services = {{"", ""}}}}};
  EXPECT_EQ(*statuses, (AppStatuses{{"a", stacks}, {"b", stacks}}));
  EXPECT_EQ(clients.order.size(), 2u);
  EXPECT_EQ(clients.cancels, 0);
  EXPECT_TRUE(clients.AllReleased());
}

}  // namespace
}  // namespace ravlin::server
