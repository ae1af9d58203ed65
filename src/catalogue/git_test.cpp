#include "catalogue/git.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace ravlin::catalogue {
namespace {

using testsupport::HttpServer;
using testsupport::LogCapture;
using testsupport::Sh;
using testsupport::ShOutput;
using testsupport::TempDir;

constexpr const char* kGit =
    "GIT_CONFIG_NOSYSTEM=1 HOME=/nonexistent git -c user.name=t -c user.email=t@example.com "
    "-c init.defaultBranch=main -c advice.detachedHead=false";

// Bare repositories made with the git command in a temporary folder:
//   main-only.git  only a main branch, two commits, tags v1.0.0 (annotated) and v1.1.0
//   both.git       master and main; tag m1 on master, tag main-only on a commit only main has
class GitRepos : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string g = kGit;
    std::string w = tmp_.Sub("work"), b = tmp_.Sub("both-work");
    std::string script = g + " init -q " + w + " && cd " + w + " && echo '{}' > recipes.json && " +
                         g + " add . && " + g + " commit -qm one && " + g +
                         " tag -a v1.0.0 -m v1.0.0 && echo '{\"a\":{}}' > recipes.json && " + g +
                         " commit -qam two && " + g + " tag v1.1.0 && " + g + " clone -q --bare " +
                         w + " " + tmp_.Sub("main-only.git") + " && " + g + " init -q -b master " +
                         b + " && cd " + b + " && echo master > branch && " + g + " add . && " + g +
                         " commit -qm m1 && " + g + " tag m1 && " + g +
                         " checkout -qb main && echo main > branch && " + g +
                         " commit -qam n1 && " + g + " tag main-only && " + g +
                         " clone -q --bare " + b + " " + tmp_.Sub("both.git");
    ASSERT_EQ(Sh(script), 0);
  }
  std::string Refs(const std::string& dir) {
    return ShOutput(std::string(kGit) + " -C " + dir + " for-each-ref --format='%(refname)'");
  }
  TempDir tmp_;
};

TEST_F(GitRepos, MasterFirstSingleBranchAllTags) {
  std::string dir = tmp_.Sub("murn/catalogue");
  LogCapture log;
  ASSERT_TRUE(Clone(dir, "file://" + tmp_.Sub("both.git")));
  EXPECT_EQ(Refs(dir),
            "refs/heads/master\nrefs/remotes/origin/master\nrefs/tags/m1\nrefs/tags/main-only\n");
  std::ifstream branch(dir + "/branch");
  std::string content;
  std::getline(branch, content);
  EXPECT_EQ(content, "master");
  EXPECT_FALSE(log.Has("cloning file://" + tmp_.Sub("both.git") +
                       " default branch failed, attempting from main branch"));
  EXPECT_TRUE(log.Has(dir + " has been git cloned successfully"));
}

TEST_F(GitRepos, MainBranchSecondOverHttp) {
  HttpServer server;
  server.SetHandler(testsupport::GitHttpBackendHandler(tmp_.Path()));
  std::string dir = tmp_.Sub("murn/catalogue");
  std::string url = server.Url("/main-only.git");
  LogCapture log;
  auto st = Clone(dir, url);
  ASSERT_TRUE(st) << st.error().Text();
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(log.Has(dir + " does not exist, attempting to git clone from " + url));
  EXPECT_TRUE(log.Has("cloning " + url + " default branch failed, attempting from main branch"));
  EXPECT_TRUE(log.Has(dir + " has been git cloned successfully"));
  // origin/HEAD names the remote's default branch, which is the one fetched here.
  EXPECT_EQ(
      Refs(dir),
      "refs/heads/main\nrefs/remotes/origin/HEAD\nrefs/remotes/origin/main\nrefs/tags/v1.0.0\n"
      "refs/tags/v1.1.0\n");
  EXPECT_EQ(ShOutput(std::string(kGit) + " -C " + dir + " rev-list --count HEAD"), "2\n");
  EXPECT_EQ(ShOutput(std::string(kGit) + " -C " + dir + " status --porcelain"), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/recipes.json"));
}

TEST_F(GitRepos, ExistingFolderIsLeftAlone) {
  std::string dir = tmp_.Sub("present");
  std::filesystem::create_directory(dir);
  LogCapture log;
  ASSERT_TRUE(Clone(dir, "file://" + tmp_.Sub("both.git")));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_TRUE(log.Has(dir + " already exists"));
}

TEST(Clone, CredentialsDemandedMeansNoSuchRepository) {
  HttpServer server;
  server.SetHandler([](const testsupport::HttpRequest&) {
    return testsupport::Status(401, "", {{"WWW-Authenticate", "Basic realm=\"git\""}});
  });
  TempDir tmp;
  std::string dir = tmp.Sub("murn/catalogue");
  std::string url = server.Url("/tessaly/recipes-catalogue-json.git");
  auto st = Clone(dir, url);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "unable to clone catalogue, does " + url + " exist?");
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(server.RequestCount(), 2u) << "one request per attempt, no credentials offered";
}

TEST(Clone, UnreachableHostFailsTwiceAndLeavesNothing) {
  TempDir tmp;
  std::string dir = tmp.Sub("catalogue");
  std::string url =
      "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + "/tessaly/x.git";
  LogCapture log;
  auto st = Clone(dir, url);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "failed to connect to 127.0.0.1: Connection refused");
  EXPECT_TRUE(log.Has("cloning " + url + " default branch failed, attempting from main branch"));
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace ravlin::catalogue
