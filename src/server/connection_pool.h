// Engine clients kept open between rounds of the live view, one per server: a
// warm round costs a request or two per server and no ssh set-up. At most
// `max_open` are kept, the first that came: a fleet past the bound keeps that
// set for the whole watch and dials the others at each use (Unkept counts
// them). Each use has a deadline for its whole answer; a client whose kept
// connection has died is made anew once within the use; a kept client idle for
// the idle time is closed. One thread watches the deadlines and the idle time
// of all of them. Safe to use from many threads at once.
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

#include "base/error.h"
#include "server/client.h"
#include "server/engine.h"

namespace ravlin::server {

// Makes a server's client (ssh set-up, system information, swarm check); a stop
// cuts it short.
using ClientMaker = std::function<base::Result<std::shared_ptr<EngineClient>>(
    const std::string& server, std::stop_token stop)>;

// What one kept client holds (its ssh child's pipes and the like), and what the
// process keeps for everything else and for the set-ups in flight.
inline constexpr std::size_t kDescriptorsPerClient = 3;
inline constexpr std::size_t kReservedDescriptors = 64;
inline constexpr std::size_t kSetUpsInFlight = 64;

// The clients the process can keep: the soft descriptor limit, less the
// reserve, over what one client holds; at least one.
std::size_t KeepableClients();

struct PoolOptions {
  std::size_t max_open = 0;  // 0: KeepableClients() when the pool is made
  // For a server's whole answer: no request in it waits longer.
  std::chrono::milliseconds deadline{15000};
  // How long a kept client may stay idle: longer than the longest interval
  // between rounds.
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(10)};
};

class ConnectionPool {
 public:
  // Clients made by New with these settings: the ping and the information in
  // one exchange, no request longer than the deadline.
  explicit ConnectionPool(Settings settings, PoolOptions options = {});
  ConnectionPool(ClientMaker make, PoolOptions options = {});
  ~ConnectionPool();  // CloseAll
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  using Ask = std::function<base::Status(EngineClient&)>;

  // Runs `ask` on the server's kept client, made first when there is none, and
  // keeps the client when `ask` succeeds and there is room. A kept client whose `ask` fails is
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
  // How many clients are kept at most.
  std::size_t Bound() const { return bound_; }
  // Servers whose client found no room since the last CloseAll: each of their
  // uses dials anew.
  std::size_t Unkept() const;

 private:
  struct Cut;
  // A server's place among the kept: its client, or none while a use has it.
  struct Kept {
    std::shared_ptr<EngineClient> client;
    std::chrono::steady_clock::time_point idle_since;
  };

  base::Result<std::shared_ptr<EngineClient>> Make(const std::string& server,
                                                   const std::shared_ptr<Cut>& cut);
  std::shared_ptr<EngineClient> TakeKept(const std::string& server);
  // Puts a use's client back in its place (`placed`: the use took it from
  // there), or in a new one if there is room; else closes it.
  void Keep(const std::string& server, std::shared_ptr<EngineClient> client, std::uint64_t epoch,
            bool placed);
  // Gives up the place a use took, whose client failed.
  void Unplace(const std::string& server, std::uint64_t epoch);
  // Drops a client a use held (closing it unless someone else holds it too).
  void Release(std::shared_ptr<EngineClient> client);
  void Watch(std::stop_token stop);  // the deadlines and the idle time

  const ClientMaker make_;
  const PoolOptions options_;
  const std::size_t bound_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::map<std::string, Kept> kept_;
  std::size_t in_use_ = 0;  // uses that run
  std::size_t held_ = 0;    // clients they hold, or are making
  std::uint64_t made_ = 0;
  std::uint64_t changes_ = 0;  // of what the watcher waits for
  std::set<std::string> unkept_;
  std::uint64_t epoch_ = 0;  // counts the CloseAll calls: older clients are not kept
  std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<Cut>> deadlines_;
  std::set<std::shared_ptr<Cut>> cuts_;  // of the uses that run
  std::jthread watcher_;                 // started with the first use
};

}  // namespace ravlin::server
