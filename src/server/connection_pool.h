// Engine clients kept open between rounds of the live view, one per server: a
// warm round costs a request or two per server and no ssh set-up. At most
// `max_open` are kept (the least recently used closed first); each use has a
// deadline for its whole answer; a client whose kept connection has died is
// made anew once within the use. Safe to use from many threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "server/client.h"
#include "server/engine.h"

namespace ravlin::server {

// Makes a server's client (ssh set-up, system information, swarm check); a stop
// cuts it short.
using ClientMaker = std::function<base::Result<std::shared_ptr<EngineClient>>(
    const std::string& server, std::stop_token stop)>;

struct PoolOptions {
  std::size_t max_open = 64;
  std::chrono::milliseconds deadline{15000};  // for a server's whole answer
  // How long a kept client's connection may stay idle: longer than the longest
  // interval between rounds.
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(10)};
};

class ConnectionPool {
 public:
  // Clients made by New with these settings (and the options' idle time).
  explicit ConnectionPool(Settings settings, PoolOptions options = {});
  ConnectionPool(ClientMaker make, PoolOptions options = {});
  ~ConnectionPool();  // CloseAll
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  using Ask = std::function<base::Status(EngineClient&)>;

  // Runs `ask` on the server's kept client, made first when there is none, and
  // keeps the client when `ask` succeeds. A kept client whose `ask` fails is
  // closed and made anew, and asked once more; a new client that fails is
  // closed. Past the deadline (the whole use, both tries) the client is
  // cancelled (its ssh child killed and reaped) and the error is of kind
  // kTimeout. A stop, or CloseAll, cuts the use short the same way.
  base::Status Use(const std::string& server, std::stop_token stop, const Ask& ask);

  // Cancels the uses that run and closes every client, within about a second:
  // the uses that run are waited for that long at most.
  void CloseAll();

  // Clients open now: kept, or in use.
  std::size_t Open() const;
  // Clients made since the pool was made.
  std::uint64_t Made() const;

 private:
  struct Cut;
  struct Kept {
    std::shared_ptr<EngineClient> client;
    std::uint64_t last_used = 0;
  };

  base::Result<std::shared_ptr<EngineClient>> Make(const std::string& server,
                                                   const std::shared_ptr<Cut>& cut);
  std::shared_ptr<EngineClient> TakeKept(const std::string& server);
  void Keep(const std::string& server, std::shared_ptr<EngineClient> client, std::uint64_t epoch);
  // Drops a client a use held (closing it unless someone else holds it too).
  void Release(std::shared_ptr<EngineClient> client);
  // Takes out the least recently used kept clients until `room` more fit; the
  // caller closes them, outside the lock.
  std::vector<std::shared_ptr<EngineClient>> MakeRoom(std::size_t room);
  void Watch(std::stop_token stop);  // the deadline thread

  const ClientMaker make_;
  const PoolOptions options_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::map<std::string, Kept> kept_;
  std::size_t in_use_ = 0;  // uses that run
  std::size_t held_ = 0;    // clients they hold, or are making
  std::uint64_t uses_ = 0;
  std::uint64_t made_ = 0;
  std::uint64_t epoch_ = 0;  // counts the CloseAll calls: older clients are not kept
  std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<Cut>> deadlines_;
  std::set<std::shared_ptr<Cut>> cuts_;  // of the uses that run
  std::jthread watcher_;                 // started with the first use
};

}  // namespace ravlin::server
