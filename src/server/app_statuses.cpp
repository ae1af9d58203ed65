#include "server/app_statuses.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "base/log.h"
#include "server/client.h"
#include "server/stack.h"

namespace ravlin::config {
namespace {

constexpr const char* kStackNamespaceLabel = "com.docker.stack.namespace";

// Results of the per-server threads. Room for one result per server, so no thread ever
// waits on it; shared with the threads, so that those still running when the call has
// returned early can finish and leave their result unread.
class ResultQueue {
 public:
  explicit ResultQueue(std::size_t capacity) : capacity_(capacity) {}

  void Put(stack::StackStatus result) {
    {
      std::lock_guard lock(mutex_);
      if (results_.size() >= capacity_) return;  // cannot happen: one result per server
      results_.push_back(std::move(result));
    }
    ready_.notify_one();
  }

  stack::StackStatus Take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !results_.empty(); });
    stack::StackStatus result = std::move(results_.front());
    results_.pop_front();
    return result;
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<stack::StackStatus> results_;
};

const std::string* Label(const engine::Service& service, const std::string& key) {
  auto it = service.SpecLabels.find(key);
  return it == service.SpecLabels.end() ? nullptr : &it->second;
}

void AddServices(const std::vector<engine::Service>& services, AppStatusMap& statuses) {
  for (const engine::Service& service : services) {
    std::map<std::string, std::string> entry;
    const std::string* ns = Label(service, kStackNamespaceLabel);
    const std::string name = ns ? *ns : std::string();
    if (!statuses.contains(name)) entry["status"] = "deployed";
    if (const auto* chaos = Label(service, fmt::format("tessaly.{}.chaos", name))) {
      entry["chaos"] = *chaos;
    }
    if (const auto* chaosVersion = Label(service, fmt::format("tessaly.{}.chaos-version", name))) {
      entry["chaosVersion"] = *chaosVersion;
    }
    const auto* autoUpdate = Label(service, fmt::format("tessaly.{}.autoupdate", name));
    entry["autoUpdate"] = autoUpdate ? *autoUpdate : "false";
    // Only a service with the version label speaks for its stack.
    if (const auto* version = Label(service, fmt::format("tessaly.{}.version", name))) {
      entry["version"] = *version;
      statuses[name] = std::move(entry);
    }
  }
}

}  // namespace

std::string FormatAppStatusMap(const AppStatusMap& statuses) {
  std::string out = "map[";
  bool firstStack = true;
  for (const auto& [name, entry] : statuses) {
    if (!firstStack) out += ' ';
    firstStack = false;
    out += name + ":map[";
    bool firstKey = true;
    for (const auto& [key, value] : entry) {
      if (!firstKey) out += ' ';
      firstKey = false;
      out += key + ':' + value;
    }
    out += ']';
  }
  return out + ']';
}

base::Result<AppStatusMap> GetAppStatuses(const std::vector<App>& apps) {
  AppStatusMap statuses;
  std::unordered_set<std::string> servers;
  for (const App& app : apps) servers.insert(app.Server);

  auto queue = std::make_shared<ResultQueue>(servers.size());
  for (const std::string& server : servers) {
    auto cl = client::New(server);
    if (!cl) return base::Fail(cl.error());
    // Detached: an early return must not wait for the servers already asked.
    std::thread([queue, cl = std::move(*cl), server] {
      queue->Put(stack::GetAllDeployedServices(*cl, server));
    }).detach();
  }

  for (std::size_t i = 0; i < servers.size(); ++i) {
    stack::StackStatus result = queue->Take();
    if (result.Err) return base::Fail(*result.Err);
    AddServices(result.Services, statuses);
  }

  if (base::log::Enabled(base::log::Level::kDebug)) {
    base::log::Debug("retrieved app statuses: " + FormatAppStatusMap(statuses));
  }
  return statuses;
}

}  // namespace ravlin::config
