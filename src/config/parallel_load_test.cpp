// Loading on many threads gives what loading on one gives: the same apps, the
// same warnings in the same order, the same error.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "config/app.h"
#include "config/test_tree.h"

namespace ravlin::config {
namespace {

// Runs the two loading steps with a given number of workers and flattens the outcome into one
// text, so a single string comparison covers fields, order, warnings and errors.
class ParallelLoad : public ConfigTree {
 protected:
  // Apps (every field), then the warnings, or the error, as one text.
  std::string Load(const std::string& servers, std::size_t workers) {
    // The log gathers over the whole test; without this, a second load would show the first one's
    // warnings too.
    log_.clear();
    std::string out;
    auto files = LoadAppFiles(servers, {""}, workers);
    // A failure of the first step is carried into the second's result type, so both kinds print
    // through the same branch below.
    auto apps =
        files ? GetApps(*files, "", workers) : base::Result<AppList>(base::Fail(files.error()));
    if (apps) {
      SortByName(*apps);
      for (const AppView& a : *apps) {
        out += fmt::format("{}|{}|{}|{}|{}", a.name, a.recipe, a.domain, a.server, a.Path());
        for (const auto& [k, v] : a.env) out += fmt::format("|{}={}", k, v);
        out += "\n";
      }
    } else {
      out += "error: " + apps.error().message + "\n";
    }
    for (const auto& w : Warnings()) out += "warning: " + w + "\n";
    return out;
  }
};

TEST_F(ParallelLoad, SameAsOneWalkForEveryTree) {
  struct Case {
    const char* name;
    std::function<void()> build;
  };
  auto many = [this](int servers, int apps) {
    for (int s = 0; s < servers; ++s) {
      // The recipe repeats every seven apps: app8 gets r1 and d8. Names repeat in every server, so
      // many(12, 150) writes 1800 files under 150 names, and the text also pins the order of apps
      // with equal names.
      for (int a = 0; a < apps; ++a) {
        File("servers/s" + std::to_string(s) + "/app" + std::to_string(a) + ".env",
             "RECIPE=r" + std::to_string(a % 7) + "\nDOMAIN=d" + std::to_string(a) + "\n");
      }
    }
  };
  const Case cases[] = {
      {"many servers, names shared across them", [&] { many(12, 150); }},
      {"one server with more files than a batch", [&] { many(1, 300); }},
      {"links to files and folders, broken and looping links",
       [&] {
         many(5, 40);
         File("outside/target.env", "RECIPE=linked\n");
         Dir("outside/folder");
         File("outside/folder/inner.env", "TYPE=inner\n");
         Link("servers/s1/linked.env", tmp_.Sub("outside/target.env"));
         Link("servers/viafolder", tmp_.Sub("outside/folder"));
         Link("servers/s2/broken.env", tmp_.Sub("nowhere.env"));
         Link("servers/s3/loop.env", tmp_.Sub("servers/s3/loop.env"));
         Link("servers/brokenserver", tmp_.Sub("nowhere"));
         Link("servers/s4/b1.env", tmp_.Sub("none1"));
         Link("servers/s0/b2.env", tmp_.Sub("none2"));
       }},
      {"an unreadable file among many, and a later one",
       [&] {
         many(6, 80);
         // The two orders disagree here: s2 comes before s5, but zz-bad after aa-bad. Whichever
         // error one worker reports, more workers must report the same.
         File("servers/s2/zz-bad.env", "no separator here\n");
         File("servers/s5/aa-bad.env", "export\n");
       }},
      {"a file missing its recipe",
       [&] {
         many(3, 70);
         File("servers/s1/norecipe.env", "DOMAIN=x\n");
       }},
      {"a folder named like an env file and a FIFO",
       [&] {
         many(3, 70);
         Dir("servers/s0/dir.env");
         // A failed ASSERT leaves only this lambda, so the loads would still run.
         ASSERT_EQ(::mkfifo(tmp_.Sub("servers/s2/fifo.env").c_str(), 0644), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one temporary folder, so files of the case before would otherwise join this
    // one's tree.
    std::filesystem::remove_all(tmp_.Sub("servers"));
    std::filesystem::remove_all(tmp_.Sub("outside"));
    Dir("servers");
    c.build();
    const std::string one = Load(tmp_.Sub("servers"), 1);
    EXPECT_FALSE(one.empty());
    for (std::size_t workers : {2u, 8u}) EXPECT_EQ(Load(tmp_.Sub("servers"), workers), one);
  }
}

}  // namespace
}  // namespace ravlin::config
