/*
 * Builds the commands that do the live view's slow work and report back in one message. They
 * capture shared pointers and plain values, not the model, because they run after Update has
 * returned. Failures travel inside the message's result, and the generation, round or sequence
 * number goes back unchanged so that the receiver can tell a late answer from a current one.
 */
#include "dashboard/watch_commands.h"

#include <set>
#include <utility>

#include "catalogue/recipe.h"
#include "dashboard/status_poll.h"
#include "server/app_statuses.h"
#include "server/stack.h"

namespace ravlin::dashboard {
namespace {

// The set drops repeats and sorts: two apps of "wordpress" and one of "matrix" give "matrix",
// "wordpress".
std::vector<std::string> Recipes(const config::AppList& apps) {
  std::set<std::string> recipes;
  for (const auto& app : apps) recipes.emplace(app.recipe);
  return {recipes.begin(), recipes.end()};
}

base::Result<std::shared_ptr<const RecipeVersions>> Versions(
    const config::AppList& apps, const catalogue::RecipeCatalogue& read) {
  return std::make_shared<const RecipeVersions>(ReadRecipeVersions(Recipes(apps), read));
}

}  // namespace

Cmd AskServer(std::shared_ptr<server::ConnectionPool> connections, std::string server,
              int generation, int round, std::shared_ptr<const StacksByServer> shown) {
  return Cmd([connections = std::move(connections), server = std::move(server), generation, round,
              shown = std::move(shown)](std::stop_token stop) -> Msg {
    WatchAnswerMsg answer;
    answer.generation = generation;
    answer.round = round;
    answer.server = server;
    // The callback fills `answer` by reference and hands a failed listing back as its status, so
    // `used` covers both a missing client and a failed request.
    auto used = connections->Use(server, stop, [&](server::EngineClient& client) -> base::Status {
      auto services = server::GetAllDeployedServices(client);
      if (!services) return base::Fail(services.error());
      server::ServerStacks stacks = server::detail::StacksFromServices(*services);
      // The task list only for stacks that are short, in the same use: a failing
      // one costs the reasons, not the answer.
      const StacksByServer::mapped_type* stacks_shown = nullptr;
      // Null asks for the reasons of every short stack. A server missing from `shown` has no
      // stacks on screen, which is an empty entry and not null; it is static so that the pointer
      // outlives this block.
      if (shown) {
        static const StacksByServer::mapped_type kNone;
        auto it = shown->find(server);
        stacks_shown = it == shown->end() ? &kNone : &it->second;
      }
      answer.reasons = AskReasons(client, *services, stacks, stacks_shown, WatchClock::now());
      answer.stacks = std::move(stacks);
      return {};
    });
    // `stacks` starts out as an empty success: without this line a failed use would look like a
    // server with no stacks.
    if (!used) answer.stacks = base::Fail(used.error());
    answer.unkept = connections->Unkept();
    answer.kept_bound = connections->Bound();
    answer.time = WatchClock::now();
    return answer;
  });
}

Cmd ReadCatalogueCache(std::shared_ptr<const PollSettings> settings, SharedApps apps, int seq) {
  return Cmd([settings = std::move(settings), apps = std::move(apps), seq]() -> Msg {
    WatchCatalogueMsg msg;
    msg.seq = seq;
    catalogue::RecipeCatalogue read;
    // `full_read` stays false here, so a missing cache file doesn't count as a failure of the
    // catalogue.
    if (auto status = catalogue::ReadRecipeCatalogueFs(settings->catalogue, read); !status) {
      msg.read = base::Fail(status.error());
    } else {
      msg.read = Versions(*apps, read);
    }
    msg.time = WatchClock::now();
    return msg;
  });
}

Cmd ReadCatalogue(std::shared_ptr<const PollSettings> settings, SharedApps apps, int seq,
                  bool was_offline) {
  return Cmd([settings = std::move(settings), apps = std::move(apps), seq,
              was_offline](std::stop_token stop) -> Msg {
    WatchCatalogueMsg msg;
    msg.seq = seq;
    // Set whatever the outcome: only a full read clears `catalogue_reading`, and while that is set
    // no further read becomes due.
    msg.full_read = true;
    // The retry waits end with the loop; an outage is logged once.
    VersionsRead read = ReadVersions(settings->catalogue, Recipes(*apps), std::move(stop),
                                     {.was_offline = was_offline});
    msg.offline = read.offline;
    msg.read = std::move(read.versions);
    msg.time = WatchClock::now();
    return msg;
  });
}

Cmd CloseConnections(std::shared_ptr<server::ConnectionPool> connections) {
  return Cmd([connections = std::move(connections)]() -> Msg {
    // Closing comes before the message, since a new watch holds back its first round until that
    // message arrives.
    connections->CloseAll();
    return WatchClosedMsg{};
  });
}

}  // namespace ravlin::dashboard
