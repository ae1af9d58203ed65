// The follower of one open log view: a client of its own (one ssh child, never
// the live view's kept connection) that asks each service of the stack for the
// lines since the newest one seen, a round at a time, each round one message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "dashboard/log_view.h"
#include "server/engine.h"
#include "tui/messages.h"

namespace ravlin::dashboard {

// After a round that could not reach the server, the next waits at least this long.
inline constexpr std::chrono::milliseconds kRetryWait{2000};

using LogClientMaker =
    std::function<base::Result<std::shared_ptr<server::EngineClient>>(std::stop_token)>;

struct LogFollowSettings {
  std::string server;
  std::string stack;
  std::size_t tail = 200;                   // lines of each service at the start
  std::chrono::milliseconds interval{500};  // from the start of a round to the next
  LogClientMaker connect;                   // e.g. server::New(server, settings, stop)
};

// One round's lines, merged by time, and whether it reached the server.
struct LogBatchMsg {
  int view = 0;  // the view it belongs to: a closed view's are dropped
  std::vector<ViewLine> lines;
  std::optional<base::Error> failure;  // the round failed: the server in the watch's words
  bool closed = false;                 // the follower was closed; no round follows
};

class LogFollower {
 public:
  explicit LogFollower(LogFollowSettings settings, int view = 0);
  ~LogFollower();
  LogFollower(const LogFollower&) = delete;
  LogFollower& operator=(const LogFollower&) = delete;

  // Waits until the interval since the last round's start has passed (the first
  // round at once), then reads the stack's services and each one's new lines.
  // One thread at a time; a stop or Close cuts it short.
  LogBatchMsg Round(std::stop_token stop);
  // From any thread: the request in flight ends at once, its ssh child stopped,
  // and every later round returns closed. A stop requested of a round's token
  // (the loop ending) closes the follower too.
  void Close();
  bool Closed() const;
  int View() const { return view_; }

 private:
  struct Followed {
    SinceCursor cursor;
    std::optional<server::LogSettings> settings;
    bool unreadable = false;  // its driver keeps nothing: asked no more
    bool asked = false;       // its tail has been read
    std::string last_error;   // said once, until it changes
  };
  bool Wait(std::stop_token stop);
  void Drop();
  std::vector<ViewLine> Service(server::EngineClient& client, const std::string& name, Followed& f);

  const LogFollowSettings settings_;
  const int view_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  bool closed_ = false;
  std::stop_source closing_;  // a dial in progress ends with Close
  std::shared_ptr<server::EngineClient> client_;
  std::optional<std::chrono::steady_clock::time_point> last_start_;
  bool failed_ = false;  // the last round could not make a client
  std::map<std::string, Followed> services_;
  bool said_not_deployed_ = false;
};

// The command of one round, answering Msg(LogBatchMsg); the owner issues the
// next on each message that is not closed.
template <class Msg>
tui::Cmd<Msg> FollowRound(std::shared_ptr<LogFollower> follower) {
  return tui::Cmd<Msg>(
      [f = std::move(follower)](std::stop_token stop) -> Msg { return Msg(f->Round(stop)); });
}

// The service filter of one stack.
std::string StackFilter(const std::string& stack);

}  // namespace ravlin::dashboard
