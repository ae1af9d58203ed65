#include "dashboard/watch_commands.h"

#include <set>
#include <utility>

#include "catalogue/catalogue.h"
#include "catalogue/recipe.h"
#include "dashboard/status_poll.h"
#include "server/app_statuses.h"

namespace ravlin::dashboard {
namespace {

std::vector<std::string> Recipes(const std::vector<config::App>& apps) {
  std::set<std::string> recipes;
  for (const auto& app : apps) recipes.insert(app.recipe);
  return {recipes.begin(), recipes.end()};
}

base::Result<std::shared_ptr<const RecipeVersions>> Versions(
    const std::vector<config::App>& apps, const catalogue::RecipeCatalogue& read) {
  return std::make_shared<const RecipeVersions>(ReadRecipeVersions(Recipes(apps), read));
}

// ReadRecipeCatalogue's steps, with the offline lines written only when the
// read before was not offline too.
base::Result<catalogue::RecipeCatalogue> ReadWatched(const catalogue::Settings& settings,
                                                     bool was_offline, bool& offline) {
  if (auto ensured = catalogue::EnsureCatalogue(settings); !ensured) {
    return base::Fail(ensured.error());
  }
  auto client = catalogue::CatalogueClient(settings);  // the HEAD and the GET share it
  bool from_cache = false;
  if (auto latest = catalogue::RecipeCatalogueFsIsLatest(settings, client); latest) {
    from_cache = *latest;
  } else if (latest.error().Is(catalogue::kOffline)) {
    offline = true;
    if (!was_offline) catalogue::LogCatalogueOffline(latest.error());
    from_cache = true;
  } else {
    return base::Fail(latest.error());
  }
  catalogue::RecipeCatalogue read;
  auto status = from_cache ? catalogue::ReadRecipeCatalogueFs(settings, read)
                           : catalogue::ReadRecipeCatalogueWeb(settings, client, read);
  if (!status) return base::Fail(status.error());
  return read;
}

}  // namespace

Cmd AskServer(std::shared_ptr<server::ConnectionPool> connections, std::string server,
              int generation, int round) {
  return Cmd([connections = std::move(connections), server = std::move(server), generation,
              round](std::stop_token stop) -> Msg {
    WatchAnswerMsg answer;
    answer.generation = generation;
    answer.round = round;
    answer.server = server;
    auto used = connections->Use(server, stop, [&](server::EngineClient& client) -> base::Status {
      auto stacks = server::ReadServerStacks(client);
      if (!stacks) return base::Fail(stacks.error());
      answer.stacks = std::move(*stacks);
      return {};
    });
    if (!used) answer.stacks = base::Fail(used.error());
    answer.time = WatchClock::now();
    return answer;
  });
}

Cmd ReadCatalogueCache(std::shared_ptr<const PollSettings> settings, AppList apps, int seq) {
  return Cmd([settings = std::move(settings), apps = std::move(apps), seq]() -> Msg {
    WatchCatalogueMsg msg;
    msg.seq = seq;
    catalogue::RecipeCatalogue read;
    if (auto status = catalogue::ReadRecipeCatalogueFs(settings->catalogue, read); !status) {
      msg.read = base::Fail(status.error());
    } else {
      msg.read = Versions(*apps, read);
    }
    msg.time = WatchClock::now();
    return msg;
  });
}

Cmd ReadCatalogue(std::shared_ptr<const PollSettings> settings, AppList apps, int seq,
                  bool was_offline) {
  return Cmd([settings = std::move(settings), apps = std::move(apps), seq,
              was_offline](std::stop_token stop) -> Msg {
    WatchCatalogueMsg msg;
    msg.seq = seq;
    msg.full_read = true;
    catalogue::Settings cut = settings->catalogue;
    cut.http.stop = stop;  // the retry waits end with the loop
    auto read = ReadWatched(cut, was_offline, msg.offline);
    if (!read) {
      msg.read = base::Fail(read.error());
    } else {
      msg.read = Versions(*apps, *read);
    }
    msg.time = WatchClock::now();
    return msg;
  });
}

Cmd CloseConnections(std::shared_ptr<server::ConnectionPool> connections) {
  return Cmd([connections = std::move(connections)]() -> Msg {
    connections->CloseAll();
    return WatchClosedMsg{};
  });
}

}  // namespace ravlin::dashboard
