#include "server/connection_pool.h"

#include <fmt/format.h>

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

ConnectionPool::ConnectionPool(Settings settings, PoolOptions options)
    : ConnectionPool(
          [settings =
               [&] {
                 settings.idle_timeout = std::max(settings.idle_timeout, options.idle_timeout);
                 return settings;
               }()](const std::string& server, std::stop_token stop) {
            return New(server, settings, std::move(stop));
          },
          options) {}

ConnectionPool::ConnectionPool(ClientMaker make, PoolOptions options)
    : make_(std::move(make)), options_(options) {}

ConnectionPool::~ConnectionPool() { CloseAll(); }

std::size_t ConnectionPool::Open() const {
  std::lock_guard lock(mu_);
  return kept_.size() + held_;
}

std::uint64_t ConnectionPool::Made() const {
  std::lock_guard lock(mu_);
  return made_;
}

std::vector<std::shared_ptr<EngineClient>> ConnectionPool::MakeRoom(std::size_t room) {
  std::vector<std::shared_ptr<EngineClient>> evicted;
  while (!kept_.empty() && kept_.size() + held_ + room > options_.max_open) {
    auto oldest = std::min_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
      return a.second.last_used < b.second.last_used;
    });
    evicted.push_back(std::move(oldest->second.client));
    kept_.erase(oldest);
  }
  return evicted;
}

std::shared_ptr<EngineClient> ConnectionPool::TakeKept(const std::string& server) {
  std::lock_guard lock(mu_);
  auto it = kept_.find(server);
  if (it == kept_.end()) return nullptr;
  auto client = std::move(it->second.client);
  kept_.erase(it);
  ++held_;
  return client;
}

base::Result<std::shared_ptr<EngineClient>> ConnectionPool::Make(const std::string& server,
                                                                 const std::shared_ptr<Cut>& cut) {
  std::vector<std::shared_ptr<EngineClient>> evicted;
  {
    std::lock_guard lock(mu_);
    evicted = MakeRoom(1);
    ++held_;  // reserved before the ssh child starts, so that no two makers pass the bound
    ++made_;
  }
  CloseClients(std::move(evicted));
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

void ConnectionPool::Keep(const std::string& server, std::shared_ptr<EngineClient> client,
                          std::uint64_t epoch) {
  std::unique_lock lock(mu_);
  if (epoch != epoch_ || kept_.contains(server)) {
    // Closed since the use began, or another use of the server kept its own.
    lock.unlock();
    Release(std::move(client));
    return;
  }
  kept_[server] = Kept{std::move(client), ++uses_};
  --held_;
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
    epoch = epoch_;
    changed_.notify_all();
  }

  base::Status result;
  std::shared_ptr<EngineClient> client = TakeKept(server);
  const bool had_kept = client != nullptr;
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
    if (!had_kept || attempt > 0 || cut->source.stop_requested()) break;
  }
  if (!result && cut->timed_out) {
    result = base::Fail(
        base::ErrorKind::kTimeout,
        fmt::format("no answer from {} within {}", server, base::DurationText(options_.deadline)));
  }
  if (client) {
    if (cut->source.stop_requested()) {
      Release(std::move(client));  // it may have been cancelled
    } else {
      Keep(server, std::move(client), epoch);
    }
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
    for (auto& [server, kept] : kept_) closing.push_back(std::move(kept.client));
    kept_.clear();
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
    // Woken by a new deadline, by the stop, and in any case within a minute.
    const auto until =
        deadlines_.empty() ? now + std::chrono::minutes(1) : deadlines_.begin()->first;
    const std::size_t count = deadlines_.size();
    changed_.wait_until(lock, stop, until, [&] {
      return deadlines_.size() != count ||
             (!deadlines_.empty() && deadlines_.begin()->first < until);
    });
  }
}

}  // namespace ravlin::server
