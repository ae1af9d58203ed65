#include "catalogue/git.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace ravlin::catalogue {
namespace {

using testsupport::HttpResponse;
using testsupport::HttpServer;
using testsupport::LogCapture;
using testsupport::Sh;
using testsupport::ShOutput;
using testsupport::TempDir;

// Sorted because directory_iterator gives names in no fixed order and callers compare whole lists.
// Names starting with a dot are listed too, so a hidden leftover would show.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Clone options with git looked up where this test finds it.
CloneOptions WithGit() {
  CloneOptions options;
  const char* path = std::getenv("PATH");
  // getenv returns null when PATH is unset, and a std::string must not be built from null.
  options.search_path = path ? path : "";
  return options;
}

// System settings are off and HOME does not exist, so the git set-up of whoever runs the tests
// cannot change the results. Commits and annotated tags need an identity, hence the user settings.
// The leading assignments are shell syntax, so this text must stand at the start of a shell
// command.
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
    // The steps are joined with && so that the first failure fails the whole script. It changes
    // folder twice, so the paths from Sub have to be absolute. The bare clone of both-work is made
    // while main is checked out, which makes main the default branch of both.git: a clone that
    // just took the remote's default would get main, not master.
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
  // for-each-ref sorts by full ref name, so the result can be compared as one string.
  std::string Refs(const std::string& dir) {
    return ShOutput(std::string(kGit) + " -C " + dir + " for-each-ref --format='%(refname)'");
  }
  // GoogleTest makes a new fixture object for each test, so one test's clones are not seen by the
  // next.
  TempDir tmp_;
};

TEST_F(GitRepos, MasterFirstSingleBranchAllTags) {
  std::string dir = tmp_.Sub("murn/catalogue");
  LogCapture log;
  ASSERT_TRUE(Clone(dir, "file://" + tmp_.Sub("both.git"), WithGit()));
  // The tag main-only is expected although its commit is not on master, so tags are fetched beyond
  // the one branch. There is no refs/heads/main, and no origin/HEAD either, since the remote's
  // HEAD names main, which was not fetched.
  EXPECT_EQ(Refs(dir),
            "refs/heads/master\nrefs/remotes/origin/master\nrefs/tags/m1\nrefs/tags/main-only\n");
  std::ifstream branch(dir + "/branch");
  std::string content;
  std::getline(branch, content);
  EXPECT_EQ(content, "master");
  // Without this line in the log, the first attempt, for master, was the one that worked.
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
  auto st = Clone(dir, url, WithGit());
  ASSERT_TRUE(st) << st.error().Text();
  auto lines = log.Lines();
  // Exactly three lines: folder missing, master failed, clone done. The failed first attempt must
  // not add an error line of its own, as it is normal for a repository that has only main.
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(log.Has(dir + " does not exist, attempting to git clone from " + url));
  EXPECT_TRUE(log.Has("cloning " + url + " default branch failed, attempting from main branch"));
  EXPECT_TRUE(log.Has(dir + " has been git cloned successfully"));
  // origin/HEAD names the remote's default branch, which is the one fetched here.
  EXPECT_EQ(
      Refs(dir),
      "refs/heads/main\nrefs/remotes/origin/HEAD\nrefs/remotes/origin/main\nrefs/tags/v1.0.0\n"
      "refs/tags/v1.1.0\n");
  // Both commits must be there; a shallow clone of depth 1 would count 1.
  EXPECT_EQ(ShOutput(std::string(kGit) + " -C " + dir + " rev-list --count HEAD"), "2\n");
  // Empty output means that the checked-out files match HEAD and nothing untracked lies among
  // them.
  EXPECT_EQ(ShOutput(std::string(kGit) + " -C " + dir + " status --porcelain"), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/recipes.json"));
}

TEST_F(GitRepos, ExistingFolderIsLeftAlone) {
  std::string dir = tmp_.Sub("present");
  // The folder is empty and no git repository, yet Clone succeeds without filling it: being there
  // is enough.
  std::filesystem::create_directory(dir);
  LogCapture log;
  ASSERT_TRUE(Clone(dir, "file://" + tmp_.Sub("both.git"), WithGit()));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_TRUE(log.Has(dir + " already exists"));
}

TEST(Clone, CredentialsDemandedMeansNoSuchRepository) {
  HttpServer server;
  // Every request is refused with a demand for credentials. As git has none and may not prompt,
  // both attempts fail, and the caller gets a question about the URL instead of git's words about
  // a username.
  server.SetHandler([](const testsupport::HttpRequest&) {
    return testsupport::Status(401, "", {{"WWW-Authenticate", "Basic realm=\"git\""}});
  });
  TempDir tmp;
  std::string dir = tmp.Sub("murn/catalogue");
  std::string url = server.Url("/tessaly/recipes-catalogue-json.git");
  auto st = Clone(dir, url, WithGit());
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
  auto st = Clone(dir, url, WithGit());
  ASSERT_FALSE(st);
  // git's words (curl's, within them, name the time the refusal took).
  EXPECT_THAT(st.error().Text(),
              ::testing::MatchesRegex("unable to access '" + url +
                                      "/': Failed to connect to "
                                      "127\\.0\\.0\\.1 port [0-9]+ after [0-9]+ ms: Couldn't "
                                      "connect to server"));
  EXPECT_TRUE(log.Has("cloning " + url + " default branch failed, attempting from main branch"));
  EXPECT_FALSE(std::filesystem::exists(dir));
  // The parent folder is listed, not just the target, so that a forgotten temporary folder would
  // fail the test.
  EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"catalogue.lock"});
}

// Two clones of one missing folder at once (two "s" in a row): once they failed or left the
// folder missing or without recipes.json. Now one clones and the other, having waited for
// it, finds the folder whole.
TEST_F(GitRepos, ClonesOfOneFolderTakeTurns) {
  HttpServer server;
  server.SetHandler(testsupport::GitHttpBackendHandler(tmp_.Path()));
  // Several rounds give the two threads more chances to collide. Each needs a folder of its own,
  // since a folder cloned in an earlier round would be found present by both.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::string dir = tmp_.Sub("murn" + std::to_string(round) + "/catalogue");
    LogCapture log;
    base::Status results[2];
    {
      // Each thread writes its own element of results, and a jthread joins when destroyed, so both
      // clones have ended at the closing brace, before the results are read.
      std::jthread a([&] { results[0] = Clone(dir, server.Url("/main-only.git"), WithGit()); });
      std::jthread b([&] { results[1] = Clone(dir, server.Url("/main-only.git"), WithGit()); });
    }
    for (const auto& r : results) EXPECT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/recipes.json"));
    EXPECT_EQ(ShOutput(std::string(kGit) + " -C " + dir + " status --porcelain"), "");
    int clones = 0;
    for (const auto& l : log.Lines())
      clones += l.find("has been git cloned successfully") != l.npos;
    // Both calls report success, so the log is what shows that one did the cloning and the other
    // found the folder there.
    EXPECT_EQ(clones, 1);
    EXPECT_TRUE(log.Has(dir + " already exists"));
    EXPECT_EQ(Entries(tmp_.Sub("murn" + std::to_string(round))),
              (std::vector<std::string>{"catalogue", "catalogue.lock"}));
  }
}

// The lock is one that another process would hold: an open file description lock on
// catalogue.lock. While it is held the clone waits, within its time limit.
TEST_F(GitRepos, CloneWaitsForTheLockWithinItsTimeLimit) {
  HttpServer server;
  server.SetHandler(testsupport::GitHttpBackendHandler(tmp_.Path()));
  std::string dir = tmp_.Sub("murn/catalogue");
  std::filesystem::create_directories(tmp_.Sub("murn"));
  // Clone has not run yet, so the test makes the parent folder and the lock file itself. O_CLOEXEC
  // matters: a child program that inherited the descriptor would keep the lock alive after the
  // close below.
  int held = ::open((dir + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  // The zeroed fields count: l_start 0 with l_len 0 covers the file to its end, however long, and
  // l_pid must be 0 for this kind of lock.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // An open file description lock conflicts with one taken through another open, even in the same
  // process. A classic F_SETLK lock belongs to the process and would not hold back a Clone called
  // from this test.
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &whole), 0);
  CloneOptions options = WithGit();
  options.time_limit = std::chrono::milliseconds(300);
  auto st = Clone(dir, server.Url("/main-only.git"), options);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "waiting for the lock " + dir + ".lock timed out after 300ms");
  EXPECT_EQ(st.error().kind, base::ErrorKind::kTimeout);
  // No request was made, so the lock is taken before the network is touched.
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir));
  ::close(held);  // as when the other process ends
  // The assignment inside the call puts the default time limit back; 300ms could be too short for
  // a real clone.
  auto cloned = Clone(dir, server.Url("/main-only.git"), options = WithGit());
  ASSERT_TRUE(cloned) << cloned.error().Text();
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/recipes.json"));
}

// A clone killed half way leaves its temporary folder; the next clone removes it.
TEST_F(GitRepos, TemporaryFoldersOfAKilledCloneGo) {
  std::string murn = tmp_.Sub("murn");
  std::filesystem::create_directories(murn + "/catalogue.tmp-999999-1/.git");
  std::ofstream(murn + "/catalogue.tmp-999999-1/recipes.json") << "{\"half";
  std::filesystem::create_directories(murn + "/catalogue.old");  // not ours: stays
  ASSERT_TRUE(Clone(murn + "/catalogue", "file://" + tmp_.Sub("both.git"), WithGit()));
  // The half-written catalogue.tmp- folder is neither kept nor taken for the catalogue.
  // catalogue.old shares the "catalogue." start, so the clean-up has to match more of the name
  // than that.
  EXPECT_EQ(Entries(murn),
            (std::vector<std::string>{"catalogue", "catalogue.lock", "catalogue.old"}));
}

// A git host that never answers: the clone ends at its time limit, the git command and the
// helper it started are killed, and nothing is left behind.
TEST(Clone, SilentHostEndsAtTheTimeLimit) {
  HttpServer server;
  server.Script("*", "*",
                HttpResponse{200, "", {}, "", testsupport::Fault::kSilence, std::nullopt});
  TempDir tmp;
  std::string dir = tmp.Sub("catalogue");
  std::string url = server.Url("/tessaly/recipes-catalogue-json.git");
  CloneOptions options = WithGit();
  options.time_limit = std::chrono::seconds(1);
  auto st = Clone(dir, url, options);
  ASSERT_FALSE(st);
  // Same kind as the lock timeout but a different text, so a reader can tell waiting for another
  // clone from a host that does not answer.
  EXPECT_EQ(st.error().Text(), "clone of " + url + " timed out after 1s");
  EXPECT_EQ(st.error().kind, base::ErrorKind::kTimeout);
  EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"catalogue.lock"});
}

// git runs with nothing of the user's git set-up and no way to ask for credentials.
TEST(GitEnvironment, OnlyWhatTheCloneAllows) {
  auto env = detail::GitEnvironment({"PATH=/usr/bin", "HOME=/root", "GIT_DIR=/elsewhere",
                                     "GIT_SSL_NO_VERIFY=1", "GIT_ASKPASS=/usr/bin/ksshaskpass",
                                     "SSH_ASKPASS=/usr/bin/ssh-askpass", "https_proxy=http://p:1",
                                     "NO_PROXY=*", "LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8",
                                     "XDG_CONFIG_HOME=/root/.config", "TERM=xterm"});
  // The whole list is compared, order included: variables let through come first, in their
  // incoming order, then the fixed ones. LC_ALL=C overrides the LANG that is kept, so git writes
  // the English messages that GitError is tested with below.
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=/usr/bin", "LANG=de_DE.UTF-8", "TERM=xterm",
                                           "GIT_TERMINAL_PROMPT=0", "GIT_CONFIG_NOSYSTEM=1",
                                           "GIT_CONFIG_GLOBAL=/dev/null", "HOME=/nonexistent",
                                           "LC_ALL=C"}));
}

TEST(GitError, LastFatalLineAndItsKind) {
  struct Case {
    const char* stderr_text;
    const char* want;
    base::ErrorKind kind;
  } cases[] = {
      {"Cloning into 'x'...\nwarning: w\nfatal: could not read Username for "
       "'https://h': terminal prompts disabled\n",
       "could not read Username for 'https://h': terminal prompts disabled",
       base::ErrorKind::kUnauthenticated},
      {"fatal: Authentication failed for 'https://h/r.git/'\n",
       "Authentication failed for 'https://h/r.git/'", base::ErrorKind::kUnauthenticated},
      {"warning: Could not find remote branch master to clone.\nfatal: Remote branch master not "
       "found in upstream origin\r\n",
       "Remote branch master not found in upstream origin", base::ErrorKind::kOther},
      {"error: something\n\n", "error: something", base::ErrorKind::kOther},
      {"", "git: exit status 128", base::ErrorKind::kOther},
  };
  // The cases fix these rules: a fatal line wins over warnings and loses its "fatal: " prefix and
  // any carriage return; without one, the non-blank line is kept whole, "error: " included; empty
  // stderr gives "git: " and the exit text passed in. A missing username or failed authentication
  // sets kUnauthenticated, the rest kOther.
  for (const Case& c : cases) {
    base::Error e = detail::GitError(c.stderr_text, "exit status 128");
    EXPECT_EQ(e.Text(), c.want);
    EXPECT_EQ(e.kind, c.kind) << c.want;
  }
}

}  // namespace
}  // namespace ravlin::catalogue
