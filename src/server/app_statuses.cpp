/*
 * Polls several servers at once and turns the labels of their services into stacks. The calling
 * thread makes one client per distinct server and starts a thread for it; each thread puts its
 * answer in a shared queue, which the calling thread empties until the plan is over. An error or a
 * stop returns early, and the destructor of the worker set then cancels and joins what still runs.
 */
#include "server/app_statuses.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "base/format.h"
#include "base/log.h"
#include "server/round_plan.h"
#include "server/stack.h"

namespace ravlin::server {
namespace {

base::Error Stopped() { return base::Error{"stopped before every server answered"}; }

// Null means the label is absent; an empty label still gives a pointer, which is valid only as
// long as the service is.
const std::string* Label(const Service& service, const std::string& key) {
  auto it = service.spec_labels.find(key);
  return it == service.spec_labels.end() ? nullptr : &it->second;
}

std::string StackOf(const Service& service) {
  const std::string* ns = Label(service, kStackNamespaceLabel);
  return ns ? *ns : std::string();
}

ServiceSummary Summary(const Service& service) {
  return {service.name, service.image, service.global, service.running_tasks,
          service.desired_tasks};
}

// One server's answer, as its thread hands it over.
struct Answer {
  std::string server;
  base::Result<ServerStacks> stacks;
};

// The answers of the per-server threads, taken in the order they come.
class Answers {
 public:
  void Put(Answer answer) {
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
    }
    // Notified after the lock is released, so the woken taker need not wait for the mutex.
    ready_.notify_one();
  }

  // Nothing once stop is requested.
  std::optional<Answer> Take(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The wait gives the condition's final value, so an answer already queued is still taken after
    // a stop; only an empty queue then gives nothing.
    if (!ready_.wait(lock, stop, [&] { return !answers_.empty(); })) return std::nullopt;
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<Answer> answers_;
};

// The per-server threads: when the call ends, however it ends, every one is asked
// to stop (which cancels its request) and then joined.
class Workers {
 public:
  ~Workers() {
    // All are asked before the first join, so the requests wind down together rather than one
    // after another.
    for (auto& thread : threads_) thread.request_stop();
    for (auto& thread : threads_) thread.join();
  }

  void Start(std::string server, std::shared_ptr<EngineClient> client, Answers& answers) {
    threads_.emplace_back(
        [&answers, server = std::move(server), client = std::move(client)](std::stop_token stop) {
          // Cancel runs on the thread that asks for the stop, or right here if the stop came
          // first, so it may overlap the read below. The callback is destroyed before the client
          // it uses, which the lambda co-owns.
          std::stop_callback cancel(stop, [&] { client->Cancel(); });
          answers.Put({server, ReadServerStacks(*client)});
        });
  }

 private:
  std::vector<std::jthread> threads_;
};

}  // namespace

ServerStacks detail::StacksFromServices(const std::vector<Service>& services) {
  ServerStacks stacks;
  for (const Service& service : services) {
    const std::string name = StackOf(service);
    const std::string* version = Label(service, fmt::format("tessaly.{}.version", name));
    if (!version) continue;
    DeployedStack stack;
    // Must be worked out before the entry is stored below. With versions 1.0.0 and then 2.0.0, the
    // second service finds the name taken, so the final entry says 2.0.0 and is not deployed.
    stack.deployed = !stacks.contains(name);
    stack.version = *version;
    if (const auto* chaos = Label(service, fmt::format("tessaly.{}.chaos", name))) {
      stack.chaos = *chaos;
    }
    if (const auto* chaos_version = Label(service, fmt::format("tessaly.{}.chaos-version", name))) {
      stack.chaos_version = *chaos_version;
    }
    const auto* auto_update = Label(service, fmt::format("tessaly.{}.autoupdate", name));
    stack.auto_update = auto_update ? *auto_update : "false";
    // Replaces the whole entry, merging nothing from an earlier one. Services are therefore added
    // in a second pass, which also catches those listed before the service with the version label.
    stacks[name] = std::move(stack);
  }
  // Every service of a stack that has an entry, with or without labels of its own.
  for (const Service& service : services) {
    auto it = stacks.find(StackOf(service));
    if (it != stacks.end()) it->second.services.push_back(Summary(service));
  }
  return stacks;
}

base::Result<ServerStacks> ReadServerStacks(EngineClient& client) {
  auto services = GetAllDeployedServices(client);
  if (!services) return base::Fail(services.error());
  return detail::StacksFromServices(*services);
}

std::string detail::FormatAppStatuses(const AppStatuses& statuses) {
  std::string out;
  for (const auto& [server, stacks] : statuses) {
    for (const auto& [name, stack] : stacks) {
      if (!out.empty()) out += "; ";
      // Servers with no stack count too: with s1 and an empty s2, the stack web of s1 still prints
      // as s1/web.
      if (statuses.size() > 1) out += server + "/";
      out += name + ":";
      auto field = [&](std::string_view key, const std::optional<std::string>& value) {
        if (value) fmt::format_to(std::back_inserter(out), " {}={}", key, base::QuoteText(*value));
      };
      field("status", stack.deployed ? std::optional<std::string>("deployed") : std::nullopt);
      // A version is printed even when empty, while an absent chaos label leaves its field out.
      field("version", stack.version);
      field("chaos", stack.chaos);
      field("chaosVersion", stack.chaos_version);
      field("autoUpdate", stack.auto_update);
    }
  }
  return out;
}

base::Result<AppStatuses> GetAppStatuses(const std::vector<std::string>& servers,
                                         const Settings& settings, std::stop_token stop) {
  return detail::CollectAppStatuses(
      servers,
      [&settings](const std::string& server, std::stop_token cut) {
        return New(server, settings, std::move(cut));
      },
      stop);
}

namespace detail {

base::Result<AppStatuses> CollectAppStatuses(const std::vector<std::string>& servers,
                                             const ClientMaker& make_client, std::stop_token stop) {
  std::unordered_set<std::string> distinct;
  for (const std::string& server : servers) distinct.insert(server);

  // Every service list asked at once, in the set's order; the clients for them are
  // made here, one after another.
  RoundPlan plan;
  plan.waiting.assign(distinct.begin(), distinct.end());

  Answers answers;  // outlives the threads, which are joined first
  Workers workers;
  for (const std::string& server : plan.Take()) {
    if (stop.stop_requested()) return base::Fail(Stopped());
    auto cl = make_client(server, stop);  // a stop ends a client's set-up too
    // Returning here also cancels and joins the threads already started for earlier servers.
    if (!cl) return base::Fail(cl.error());
    workers.Start(server, std::move(*cl), answers);
  }

  AppStatuses statuses;
  while (!plan.Over()) {
    auto answer = answers.Take(stop);
    if (!answer) return base::Fail(Stopped());
    if (!answer->stacks) return base::Fail(answer->stacks.error());
    plan.Answered(answer->server);
    statuses[answer->server] = std::move(*answer->stacks);
  }

  // The text is built only when it will be logged, as that walks every stack.
  if (base::log::Enabled(base::log::Level::kDebug)) {
    base::log::Debug("retrieved app statuses: " + detail::FormatAppStatuses(statuses));
  }
  return statuses;
}

}  // namespace detail

}  // namespace ravlin::server
