#include "server/connection_pool.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "base/format.h"
#include "sys/parallel.h"

namespace ravlin::server {
namespace {

using Steady = std::chrono::steady_clock;

// How long CloseAll waits for the uses it cancelled.
constexpr std::chrono::seconds kCloseWait{1};

// Closes clients side by side: each close stops an ssh child and waits for it.
void CloseClients(std::vector<std::shared_ptr<EngineClient>> clients) {
  if (clients.empty()) return;
  sys::ForEachParallel(
      clients.size(), [&](std::size_t i) { clients[i].reset(); },
      std::min<std::size_t>(clients.size(), 16));
}

}  // namespace

// What cuts one use short: its deadline, the caller's stop or CloseAll.
struct ConnectionPool::Cut {
  std::stop_source source;
  std::atomic<bool> timed_out{false};
};

std::size_t KeepableClients() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  constexpr rlim_t kReserve = kReservedDescriptors + kSetUpsInFlight * kDescriptorsPerClient;
  // An unlimited limit is not a promise of the kernel's: a million at most.
  const rlim_t soft = std::min<rlim_t>(limit.rlim_cur, rlim_t{1} << 20);
  if (soft <= kReserve + kDescriptorsPerClient) return 1;
  return static_cast<std::size_t>((soft - kReserve) / kDescriptorsPerClient);
}

ConnectionPool::ConnectionPool(Settings settings, PoolOptions options)
    : ConnectionPool(
          [settings =
               [&] {
                 settings.request_timeout = std::min(settings.request_timeout, options.deadline);
                 settings.greet_in_one_exchange = true;
                 settings.ssh_keepalive = true;  // a frozen peer ends the kept child
                 return settings;
               }()](const std::string& server, std::stop_token stop) {
            return New(server, settings, std::move(stop));
          },
          options) {}

ConnectionPool::ConnectionPool(ClientMaker make, PoolOptions options)
    : make_(std::move(make)),
      options_(options),
      bound_(options.max_open > 0 ? options.max_open : KeepableClients()) {}

ConnectionPool::~ConnectionPool() { CloseAll(); }

std::size_t ConnectionPool::Open() const {
  std::lock_guard lock(mu_);
  std::size_t idle = 0;
  for (const auto& [server, kept] : kept_) idle += kept.client != nullptr;
  return idle + held_;
}

std::uint64_t ConnectionPool::Made() const {
  std::lock_guard lock(mu_);
  return made_;
}

std::size_t ConnectionPool::Unkept() const {
  std::lock_guard lock(mu_);
  return unkept_.size();
}

std::shared_ptr<EngineClient> ConnectionPool::TakeKept(const std::string& server) {
  std::lock_guard lock(mu_);
  auto it = kept_.find(server);
  if (it == kept_.end() || !it->second.client) return nullptr;
  ++held_;
  return std::move(it->second.client);  // the place stays the server's
}

base::Result<std::shared_ptr<EngineClient>> ConnectionPool::Make(const std::string& server,
                                                                 const std::shared_ptr<Cut>& cut) {
  {
    std::lock_guard lock(mu_);
    ++held_;
    ++made_;
  }
  auto made = make_(server, cut->source.get_token());
  if (!made) Release(nullptr);
  return made;
}

void ConnectionPool::Release(std::shared_ptr<EngineClient> client) {
  client.reset();  // the last owner: closes its connection
  std::lock_guard lock(mu_);
  --held_;
  changed_.notify_all();
}

void ConnectionPool::Unplace(const std::string& server, std::uint64_t epoch) {
  std::lock_guard lock(mu_);
  if (epoch != epoch_) return;
  if (auto it = kept_.find(server); it != kept_.end() && !it->second.client) kept_.erase(it);
}

void ConnectionPool::Keep(const std::string& server, std::shared_ptr<EngineClient> client,
                          std::uint64_t epoch, bool placed) {
  std::unique_lock lock(mu_);
  auto it = kept_.find(server);
  bool keep = false;
  if (epoch != epoch_) {
    // Closed since the use began.
  } else if (it != kept_.end()) {
    // Its own place back; a place another use of the server holds is not ours.
    keep = placed && !it->second.client;
  } else if (kept_.size() < bound_) {
    it = kept_.emplace(server, Kept{}).first;
    unkept_.erase(server);
    keep = true;
  } else {
    unkept_.insert(server);
  }
  if (!keep) {
    lock.unlock();
    Release(std::move(client));
    return;
  }
  it->second = Kept{std::move(client), Steady::now()};
  --held_;
  ++changes_;
  changed_.notify_all();
}

base::Status ConnectionPool::Use(const std::string& server, std::stop_token stop, const Ask& ask) {
  auto cut = std::make_shared<Cut>();
  std::stop_callback outer(stop, [cut] { cut->source.request_stop(); });
  std::uint64_t epoch;
  {
    std::lock_guard lock(mu_);
    if (!watcher_.joinable()) {
      watcher_ = std::jthread([this](std::stop_token st) { Watch(st); });
    }
    deadlines_.emplace(Steady::now() + options_.deadline, cut);
    cuts_.insert(cut);
    ++in_use_;
    ++changes_;
    epoch = epoch_;
    changed_.notify_all();
  }

  base::Status result;
  std::shared_ptr<EngineClient> client = TakeKept(server);
  const bool placed = client != nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!client) {
      auto made = Make(server, cut);
      if (!made) {
        result = base::Fail(made.error());
        break;
      }
      client = std::move(*made);
    }
    {
      std::stop_callback cancel(cut->source.get_token(), [client] { client->Cancel(); });
      result = ask(*client);
    }
    if (result) break;
    Release(std::move(client));
    client = nullptr;
    // A kept client that fails may only have lost its connection: one more try anew.
    if (!placed || attempt > 0 || cut->source.stop_requested()) break;
  }
  if (!result && cut->timed_out) {
    result = base::Fail(
        base::ErrorKind::kTimeout,
        fmt::format("no answer from {} within {}", server, base::DurationText(options_.deadline)));
  }
  if (client && !cut->source.stop_requested()) {
    Keep(server, std::move(client), epoch, placed);
  } else {
    if (client) Release(std::move(client));  // it may have been cancelled
    if (placed) Unplace(server, epoch);
  }

  std::lock_guard lock(mu_);
  for (auto it = deadlines_.begin(); it != deadlines_.end(); ++it) {
    if (it->second == cut) {
      deadlines_.erase(it);
      break;
    }
  }
  cuts_.erase(cut);
  --in_use_;
  changed_.notify_all();
  return result;
}

void ConnectionPool::CloseAll() {
  std::vector<std::shared_ptr<EngineClient>> closing;
  std::vector<std::shared_ptr<Cut>> running;
  {
    std::lock_guard lock(mu_);
    ++epoch_;
    for (auto& [server, kept] : kept_) {
      if (kept.client) closing.push_back(std::move(kept.client));
    }
    kept_.clear();
    unkept_.clear();
    running.assign(cuts_.begin(), cuts_.end());
  }
  for (const auto& cut : running) cut->source.request_stop();
  CloseClients(std::move(closing));
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, kCloseWait, [&] { return in_use_ == 0; });
}

void ConnectionPool::Watch(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    const auto now = Steady::now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      std::shared_ptr<Cut> cut = std::move(deadlines_.begin()->second);
      deadlines_.erase(deadlines_.begin());
      cut->timed_out = true;
      lock.unlock();
      cut->source.request_stop();  // cancels its client: the child is killed here
      lock.lock();
    }
    // The kept clients idle too long go; the next to go sets the wake-up.
    std::vector<std::shared_ptr<EngineClient>> idle;
    auto until = deadlines_.empty() ? now + std::chrono::minutes(1) : deadlines_.begin()->first;
    for (auto it = kept_.begin(); it != kept_.end();) {
      const auto due = it->second.idle_since + options_.idle_timeout;
      if (it->second.client && due <= now) {
        idle.push_back(std::move(it->second.client));
        it = kept_.erase(it);
        continue;
      }
      if (it->second.client) until = std::min(until, due);
      ++it;
    }
    if (!idle.empty()) {
      lock.unlock();
      CloseClients(std::move(idle));  // stops their ssh children
      lock.lock();
      continue;
    }
    // Woken by a new deadline or kept client, by the stop, and in any case within a minute.
    const std::uint64_t seen = changes_;
    changed_.wait_until(lock, stop, until, [&] { return changes_ != seen; });
  }
}

}  // namespace ravlin::server
