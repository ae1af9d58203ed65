// The live view's commands run here, each on the calling thread: the catalogue's reads
// against a web document in memory, or a web out of reach, and a server's answer from
// the pool of kept clients.
#include "dashboard/watch_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "dashboard/test_catalogue.h"
#include "dashboard/test_model.h"
#include "server/error_details.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace ravlin::dashboard {
namespace {

using testing::MakeApp;

// Serves as the cache file and as the web's document: one recipe with the single version 6.0.
constexpr const char* kDoc = R"({"wordpress": {"name": "wordpress", "versions": [{"6.0": {}}]}})";

struct Fixture {
  testsupport::TempDir dir;
  std::shared_ptr<PollSettings> settings = std::make_shared<PollSettings>();
  std::shared_ptr<testing::CatalogueWeb> web;  // out of reach until it serves
  SharedApps apps = std::make_shared<const config::AppList>(
      config::AppList{MakeApp("blog.example.org", "a", "wordpress")});

  // Leaves a readable cache file on disk while the web is still out of reach, so a full read has
  // something to fall back to. The directory is made before the file is written into it.
  Fixture() {
    auto& c = settings->catalogue;
    c.recipe_catalogue_url = "http://127.0.0.1:9/recipes.json";  // never dialled
    c.murn_dir = dir.Path();
    c.catalogue_dir = dir.Sub("catalogue");
    c.recipes_json = dir.Sub("catalogue/recipes.json");
    // Waits between retries return at once, which keeps the offline reads quick.
    c.http.sleep = [](std::chrono::seconds) {};
    ::mkdir(c.catalogue_dir.c_str(), 0755);
    std::ofstream(c.recipes_json) << kDoc;
    web = testing::UseWeb(c);
  }

  // Runs the command's function directly, without a loop; std::get throws if the message is of
  // another type.
  WatchCatalogueMsg Read(const Cmd& cmd) {
    Msg msg = cmd.Function()();
    return std::get<WatchCatalogueMsg>(std::move(msg));
  }
};

// Counts lines that contain the text, not occurrences: a line with it twice adds one.
size_t Count(const testsupport::LogCapture& log, std::string_view text) {
  size_t n = 0;
  for (const auto& line : log.Lines()) n += line.find(text) != std::string::npos;
  return n;
}

// Plays the part of the watch by hand: the last argument of each read says whether the read before
// it was offline. The sequence is offline, offline, reachable, offline, and the fallback line's
// count goes 1, 1, 1, 2.
TEST(WatchCommandsTest, AnUnreachableCatalogueWritesItsLinesOncePerOutage) {
  Fixture f;
  testsupport::LogCapture log;
  const std::string fallback = "unable to retrieve catalogue from internet, using local copy.";

  WatchCatalogueMsg first = f.Read(ReadCatalogue(f.settings, f.apps, 1, false));
  EXPECT_TRUE(first.full_read);
  EXPECT_TRUE(first.offline);
  ASSERT_TRUE(first.read) << first.read.error().Text();
  // Offline and a usable catalogue go together: the version comes from the cache file.
  EXPECT_EQ((*first.read)->Find("wordpress")->texts, std::vector<std::string>{"6.0"});
  EXPECT_EQ(Count(log, "catalogue offline: HEAD http://127.0.0.1:9/recipes.json"), 1u);
  EXPECT_EQ(Count(log, fallback), 1u);

  // Still offline: the lines are not written again.
  WatchCatalogueMsg second = f.Read(ReadCatalogue(f.settings, f.apps, 2, true));
  EXPECT_TRUE(second.offline);
  ASSERT_TRUE(second.read);
  EXPECT_EQ(Count(log, fallback), 1u);

  // Back: the web's document, and no longer offline.
  f.web->Serve(kDoc, "Mon, 02 Jan 2006 15:04:05 GMT");
  // Still passes true, because the read before was offline; the flag in the answer reports this
  // read alone.
  WatchCatalogueMsg back = f.Read(ReadCatalogue(f.settings, f.apps, 3, true));
  EXPECT_FALSE(back.offline);
  ASSERT_TRUE(back.read) << back.read.error().Text();
  EXPECT_EQ(Count(log, fallback), 1u);

  // The next outage writes them again.
  f.web->GoAway();
  // Passes false, since the web answered the last time, and so the outage counts as a new one.
  f.Read(ReadCatalogue(f.settings, f.apps, 4, false));
  EXPECT_EQ(Count(log, fallback), 2u);
}

TEST(WatchCommandsTest, TheCacheFilesReadGivesTheCountsAndSaysNothingWhenThereIsNone) {
  Fixture f;
  WatchCatalogueMsg cached = f.Read(ReadCatalogueCache(f.settings, f.apps, 1));
  EXPECT_FALSE(cached.full_read);
  ASSERT_TRUE(cached.read);
  EXPECT_EQ((*cached.read)->Find("wordpress")->texts, std::vector<std::string>{"6.0"});
  EXPECT_EQ((*cached.read)->Find("matrix"), nullptr);  // no app of it

  // The same read without its file. The log capture begins only after the first read, so the check
  // below sees the second one's lines alone.
  std::remove(f.settings->catalogue.recipes_json.c_str());
  testsupport::LogCapture log;
  WatchCatalogueMsg none = f.Read(ReadCatalogueCache(f.settings, f.apps, 2));
  EXPECT_FALSE(none.read);
  // A cache read doesn't try the web, so its failure must not be reported as an outage.
  EXPECT_FALSE(none.offline);
  // Lines of other levels may appear; only an error line fails the test.
  for (const auto& line : log.Lines()) EXPECT_EQ(line.find("level=error"), std::string::npos);
}

TEST(WatchCommandsTest, AServersAnswerCarriesItsRoundAndItsFailure) {
  // The pool's dial function fails for any server, so the request callback has no client to work
  // with and the error must come from the pool's own result.
  auto pool = std::make_shared<server::ConnectionPool>(
      [](const std::string& server,
         std::stop_token) -> base::Result<std::shared_ptr<server::EngineClient>> {
        return base::Fail(base::ErrorKind::kNotFound, server::kNoSuchServer,
                          "unknown server, run \"murn server add " + server + "\"?");
      });
  // Generation and round differ, so a mix-up of the two numbers would show.
  Msg msg = AskServer(pool, "gone", 3, 7).Function()();
  const auto& answer = std::get<WatchAnswerMsg>(msg);
  EXPECT_EQ(answer.generation, 3);
  EXPECT_EQ(answer.round, 7);
  EXPECT_EQ(answer.server, "gone");
  ASSERT_FALSE(answer.stacks);
  EXPECT_EQ(answer.stacks.error().Text(), "unknown server, run \"murn server add gone\"?");
  // The error's identity has to survive the copy into the answer, not just its text.
  EXPECT_TRUE(answer.stacks.error().Is(server::kNoSuchServer));
}

}  // namespace
}  // namespace ravlin::dashboard
