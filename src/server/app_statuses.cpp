#include "server/app_statuses.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "base/format.h"
#include "base/log.h"
#include "server/client.h"
#include "server/stack.h"

namespace ravlin::server {
namespace {

constexpr const char* kStackNamespaceLabel = "com.docker.stack.namespace";

// Results of the per-server threads. Room for one result per server, so no thread ever
// waits on it; shared with the threads, so that those still running when the call has
// returned early can finish and leave their result unread.
class ResultQueue {
 public:
  explicit ResultQueue(std::size_t capacity) : capacity_(capacity) {}

  void Put(StackStatus result) {
    {
      std::lock_guard lock(mutex_);
      if (results_.size() >= capacity_) return;  // cannot happen: one result per server
      results_.push_back(std::move(result));
    }
    ready_.notify_one();
  }

  StackStatus Take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !results_.empty(); });
    StackStatus result = std::move(results_.front());
    results_.pop_front();
    return result;
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<StackStatus> results_;
};

const std::string* Label(const Service& service, const std::string& key) {
  auto it = service.SpecLabels.find(key);
  return it == service.SpecLabels.end() ? nullptr : &it->second;
}

// The services of one server's answer added to statuses, in the Engine's order.
void AddServices(const std::vector<Service>& services, AppStatuses& statuses) {
  for (const Service& service : services) {
    const std::string* ns = Label(service, kStackNamespaceLabel);
    const std::string name = ns ? *ns : std::string();
    // Only a service with the version label speaks for its stack.
    const std::string* version = Label(service, fmt::format("tessaly.{}.version", name));
    if (!version) continue;
    DeployedStack stack;
    if (!statuses.contains(name)) stack.status = "deployed";
    stack.version = *version;
    if (const auto* chaos = Label(service, fmt::format("tessaly.{}.chaos", name))) {
      stack.chaos = *chaos;
    }
    if (const auto* chaos_version = Label(service, fmt::format("tessaly.{}.chaos-version", name))) {
      stack.chaos_version = *chaos_version;
    }
    const auto* auto_update = Label(service, fmt::format("tessaly.{}.autoupdate", name));
    stack.auto_update = auto_update ? *auto_update : "false";
    statuses[name] = std::move(stack);
  }
}

}  // namespace

std::string FormatAppStatuses(const AppStatuses& statuses) {
  std::string out;
  for (const auto& [name, stack] : statuses) {
    if (!out.empty()) out += "; ";
    out += name + ":";
    auto field = [&](std::string_view key, const std::optional<std::string>& value) {
      if (value) fmt::format_to(std::back_inserter(out), " {}={}", key, base::GoQuote(*value));
    };
    field("status", stack.status);
    field("version", stack.version);
    field("chaos", stack.chaos);
    field("chaosVersion", stack.chaos_version);
    field("autoUpdate", stack.auto_update);
    field("updates", stack.updates);
  }
  return out;
}

base::Result<AppStatuses> GetAppStatuses(const std::vector<config::App>& apps,
                                         const Settings& settings) {
  AppStatuses statuses;
  std::unordered_set<std::string> servers;
  for (const config::App& app : apps) servers.insert(app.Server);

  auto queue = std::make_shared<ResultQueue>(servers.size());
  for (const std::string& server : servers) {
    auto cl = New(server, settings);
    if (!cl) return base::Fail(cl.error());
    // Detached: an early return must not wait for the servers already asked.
    std::thread([queue, cl = std::move(*cl), server] {
      queue->Put(GetAllDeployedServices(*cl, server));
    }).detach();
  }

  for (std::size_t i = 0; i < servers.size(); ++i) {
    StackStatus result = queue->Take();
    if (result.Err) return base::Fail(*result.Err);
    AddServices(result.Services, statuses);
  }

  if (base::log::Enabled(base::log::Level::kDebug)) {
    base::log::Debug("retrieved app statuses: " + FormatAppStatuses(statuses));
  }
  return statuses;
}

}  // namespace ravlin::server
