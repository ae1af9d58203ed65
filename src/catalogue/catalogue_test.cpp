#include "catalogue/catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stop_token>
#include <thread>
#include <vector>

#include "support/connect_proxy.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"
#include "support/tls_cert.h"
#include "sys/process.h"

namespace ravlin::catalogue {
namespace {

using testsupport::HttpServer;
using testsupport::LogCapture;
using testsupport::TempDir;

// A process as /proc/PID/stat tells it.
struct Process {
  pid_t pid = 0;
  char state = 0;  // 'Z': exited, not yet reaped
  pid_t ppid = 0;
  pid_t group = 0;
};

std::vector<Process> Processes() {
  std::vector<Process> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;                      // gone meanwhile
    std::istringstream rest(line.substr(line.rfind(')') + 1));  // the name may hold blanks
    Process p;
    p.pid = std::stoi(name);
    rest >> p.state >> p.ppid >> p.group;
    all.push_back(p);
  }
  return all;
}

// The processes of `group` that have not exited, wherever they were reparented to.
int LiveInGroup(pid_t group) {
  int n = 0;
  for (const Process& p : Processes()) n += p.group == group && p.state != 'Z';
  return n;
}

// The group of a child of this process that leads a group of its own (git does) once it
// holds at least `members`; 0 when none does.
pid_t ChildGroupOf(int members) {
  for (const Process& p : Processes()) {
    if (p.ppid == ::getpid() && p.pid == p.group && LiveInGroup(p.group) >= members) return p.group;
  }
  return 0;
}

// A git host on 127.0.0.1 serving GIT_ROOT/tessaly/recipes-catalogue-json.git
// (a main branch only), and settings that point at it.
class CatalogueClone : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps the machine's and the user's git configuration out, so the author is given on the
    // command line. The variables hold for one command, which is why g is repeated in the chain.
    std::string g =
        "GIT_CONFIG_NOSYSTEM=1 HOME=/nonexistent git -c user.name=t -c user.email=t@example.com";
    std::string w = tmp_.Sub("work");
    // A one-commit working repository is cloned bare into the tree that the server hands out.
    ASSERT_EQ(testsupport::Sh(g + " init -q -b main " + w + " && cd " + w +
                              " && echo '{}' > recipes.json && " + g + " add . && " + g +
                              " commit -qm one && " + g + " clone -q --bare " + w + " " +
                              tmp_.Sub("git/tessaly/recipes-catalogue-json.git")),
              0);
    server_.SetHandler(testsupport::GitHttpBackendHandler(tmp_.Sub("git")));
    settings_.repos_base_url = server_.Url("/tessaly");
    const char* path = std::getenv("PATH");  // where this test finds git
    // getenv may return null, from which no std::string can be made.
    settings_.search_path = path ? path : "";
    settings_.murn_dir = tmp_.Sub("murn");
    settings_.catalogue_dir = tmp_.Sub("murn/catalogue");
    settings_.recipes_json = tmp_.Sub("murn/catalogue/recipes.json");
    // Only the parent is made: murn/catalogue has to be absent for a clone to start.
    std::filesystem::create_directory(settings_.murn_dir);
  }
  // Declared before server_, so destroyed after it: the handler serves files from this folder.
  TempDir tmp_;
  HttpServer server_;
  Settings settings_;
};

TEST_F(CatalogueClone, MissingFolderIsCloned) {
  LogCapture log;
  auto st = EnsureCatalogue(settings_);
  // Clone asks for master first; this repository has only main, so success here also covers the
  // second attempt.
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(std::filesystem::is_regular_file(settings_.recipes_json));
  EXPECT_TRUE(log.Has("cloned catalogue repository to " + settings_.catalogue_dir));
  EXPECT_EQ(detail::CatalogueRepositoryURL(settings_),
            server_.Url("/tessaly/recipes-catalogue-json.git"));
}

TEST_F(CatalogueClone, PresentFolderMeansNoNetworkAndNoLine) {
  for (bool as_file : {false, true}) {
    std::filesystem::remove_all(settings_.catalogue_dir);
    if (as_file)
      std::ofstream(settings_.catalogue_dir) << "not a folder";
    else
      std::filesystem::create_directory(settings_.catalogue_dir);
    LogCapture log;
    ASSERT_TRUE(EnsureCatalogue(settings_));
    EXPECT_TRUE(log.Lines().empty());
    // The count is not reset between the passes, so neither may send a request.
    EXPECT_EQ(server_.RequestCount(), 0u);
  }
}

TEST_F(CatalogueClone, CloneErrorReturnedAndFolderStaysAbsent) {
  settings_.repos_base_url = server_.Url("/elsewhere");
  // A 401 for whatever is asked makes both branch attempts fail as an authentication error, the
  // one kind that Clone rewords as the question below.
  server_.SetHandler([](const testsupport::HttpRequest&) {
    return testsupport::Status(401, "", {{"WWW-Authenticate", "Basic realm=\"git\""}});
  });
  auto st = EnsureCatalogue(settings_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "unable to clone catalogue, does " +
                                   server_.Url("/elsewhere/recipes-catalogue-json.git") +
                                   " exist?");
  EXPECT_FALSE(std::filesystem::exists(settings_.catalogue_dir));
}

TEST(Settings, BuiltInHosts) {
  Settings s;
  EXPECT_EQ(s.recipe_catalogue_url, "https://recipes.tessaly.org/recipes.json");
  EXPECT_EQ(detail::CatalogueRepositoryURL(s),
            "https://git.tessaly.org/tessaly/recipes-catalogue-json.git");
  EXPECT_TRUE(s.http.sleep);
}

// Over HTTPS the clone trusts the git host through the settings' CA file or CA directory;
// without them the certificate is refused and nothing is left behind.
TEST_F(CatalogueClone, OverHttpsTrustedThroughTheCertificateLocations) {
  HttpServer tls({.tls = true});
  tls.SetHandler(testsupport::GitHttpBackendHandler(tmp_.Sub("git")));
  settings_.repos_base_url = tls.Url("/tessaly");
  tls.WriteCertificate(tmp_.Sub("ca.pem"));
  std::filesystem::create_directory(tmp_.Sub("certs"));
  tls.WriteCertificate(tmp_.Sub("certs/" + testsupport::HashedName(tls.CertificatePem())));

  // Tried before the loop, which puts certificate locations into settings_; here there are none
  // yet.
  auto refused = EnsureCatalogue(settings_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "unable to access '" + tls.Url("/tessaly/recipes-catalogue-json.git") +
                "/': server certificate verification failed. CAfile: none CRLfile: none");
  EXPECT_FALSE(std::filesystem::exists(settings_.catalogue_dir));

  struct Case {
    const char* name;
    // One of the two is empty in each case, so either location has to be enough alone.
    std::string ca_file, ca_dir;
  } cases[] = {{"CA file", tmp_.Sub("ca.pem"), ""}, {"CA directory", "", tmp_.Sub("certs")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A clone left by the previous case would make the next one pass without any connection.
    std::filesystem::remove_all(settings_.catalogue_dir);
    settings_.http.ca_file = c.ca_file;
    settings_.http.ca_dir = c.ca_dir;
    auto cloned = EnsureCatalogue(settings_);
    ASSERT_TRUE(cloned) << cloned.error().Text();
    EXPECT_TRUE(std::filesystem::is_regular_file(settings_.catalogue_dir + "/recipes.json"));
  }
}

// The clone goes through the proxy that the catalogue read takes (HTTPS_PROXY, NO_PROXY),
// here a CONNECT proxy to an HTTPS git host whose name only the proxy knows
// (curl takes *.localhost for loopback without asking a resolver).
TEST_F(CatalogueClone, ThroughTheCatalogueReadsProxy) {
  HttpServer tls({.tls = true, .certificate_host = "git.localhost"});
  tls.SetHandler(testsupport::GitHttpBackendHandler(tmp_.Sub("git")));
  tls.WriteCertificate(tmp_.Sub("ca.pem"));
  settings_.http.ca_file = tmp_.Sub("ca.pem");
  const std::string host = "git.localhost:" + std::to_string(tls.Port());
  settings_.repos_base_url = "https://" + host + "/tessaly";
  const std::string url = detail::CatalogueRepositoryURL(settings_);
  struct Case {
    const char* name;
    bool dead_proxy;
    // In the second case .localhost covers git.localhost by its suffix, while example.org matches
    // nothing here.
    const char* no_proxy;
    bool tunnelled;  // every request went through the proxy, none directly
  } cases[] = {
      {"proxy", false, "", true},
      {"host exempted by NO_PROXY", false, "example.org, .localhost", false},
      {"dead proxy", true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(settings_.catalogue_dir);
    // A new proxy for each case, so Targets() holds only this case's tunnels.
    testsupport::ConnectProxy proxy;
    settings_.http.proxies = {"", c.dead_proxy ? "http://127.0.0.1:1" : proxy.Url(), c.no_proxy};
    tls.ClearRequests();
    auto st = EnsureCatalogue(settings_);
    if (c.dead_proxy) {
      ASSERT_FALSE(st);
      // A pattern, as the number of milliseconds differs from run to run.
      EXPECT_THAT(st.error().Text(),
                  ::testing::MatchesRegex("unable to access '" + url +
                                          "/': Failed to connect to 127\\.0\\.0\\.1 port 1 "
                                          "after [0-9]+ ms: Couldn't connect to server"));
      // A proxy that cannot be reached is an error, with no fall-back to a direct connection.
      EXPECT_EQ(tls.RequestCount(), 0u);
      EXPECT_FALSE(std::filesystem::exists(settings_.catalogue_dir));
      continue;
    }
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_TRUE(std::filesystem::is_regular_file(settings_.recipes_json));
    EXPECT_GT(tls.RequestCount(), 0u);
    auto targets = proxy.Targets();
    if (c.tunnelled) {
      // One tunnel for each connection the server counted: a connection made past the proxy would
      // leave the numbers unequal.
      EXPECT_EQ(targets.size(), tls.ConnectionCount());
      for (const auto& t : targets) EXPECT_EQ(t, host);
    } else {
      EXPECT_TRUE(targets.empty());
    }
  }
}

// A stop (the user quits) during a clone that hangs (a proxy that never answers) ends
// it: git and the helpers it started are killed and reaped, none is left running.
TEST_F(CatalogueClone, AStopDuringTheCloneLeavesNoGitProcess) {
  testsupport::SilentServer proxy;
  settings_.repos_base_url = "https://git.localhost:1/tessaly";
  settings_.http.proxies = {"", "http://127.0.0.1:" + std::to_string(proxy.Port()), ""};
  settings_.clone_time_limit = std::chrono::seconds(20);
  std::stop_source stop;
  settings_.http.stop = stop.get_token();
  std::atomic<bool> done{false};
  base::Status result;
  std::jthread clone([&] {
    result = EnsureCatalogue(settings_);
    done = true;
  });
  // git clone, git remote-https and git-remote-https: the helper waits on the proxy.
  pid_t group = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
       !group && !done && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    group = ChildGroupOf(3);
  }
  ASSERT_NE(group, 0) << "git and its helpers never ran";

  stop.request_stop();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while ((LiveInGroup(group) > 0 || !done) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(LiveInGroup(group), 0) << "git processes 2 s after the stop";
  ASSERT_TRUE(done) << "the clone had not ended 2 s after the stop";
  clone.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(),
            "clone of " + detail::CatalogueRepositoryURL(settings_) + " stopped");
  EXPECT_FALSE(std::filesystem::exists(settings_.catalogue_dir));
}

// The proxy's password reaches git through its environment, which only its own user can
// read, never through its arguments, which ps shows to every user. The proxy asks for
// it: without it the clone fails.
TEST_F(CatalogueClone, ProxyCredentialsStayOutOfGitsArguments) {
  HttpServer tls({.tls = true, .certificate_host = "git.localhost"});
  tls.SetHandler(testsupport::GitHttpBackendHandler(tmp_.Sub("git")));
  tls.WriteCertificate(tmp_.Sub("ca.pem"));
  settings_.http.ca_file = tmp_.Sub("ca.pem");
  settings_.repos_base_url = "https://git.localhost:" + std::to_string(tls.Port()) + "/tessaly";
  // A git first on the search path that writes down its arguments, then runs git.
  auto git = sys::LookPath("git", settings_.search_path);
  ASSERT_TRUE(git) << git.error().Text();
  const std::string argv_log = tmp_.Sub("argv");
  std::filesystem::create_directory(tmp_.Sub("bin"));
  std::ofstream(tmp_.Sub("bin/git")) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" >> " << argv_log
                                     << "\nexec " << *git << " \"$@\"\n";
  ::chmod(tmp_.Sub("bin/git").c_str(), 0755);
  settings_.search_path = tmp_.Sub("bin") + ":" + settings_.search_path;

  testsupport::ConnectProxy proxy("alice", "s3cretPW");
  const std::string at = "127.0.0.1:" + std::to_string(proxy.Port());
  for (bool with_credentials : {false, true}) {
    SCOPED_TRACE(with_credentials);
    std::filesystem::remove(argv_log);
    settings_.http.proxies = {
        "", "http://" + std::string(with_credentials ? "alice:s3cretPW@" : "") + at, ""};
    auto st = EnsureCatalogue(settings_);
    std::ifstream in(argv_log);
    std::stringstream argv;
    argv << in.rdbuf();
    EXPECT_THAT(argv.str(), ::testing::HasSubstr("\nclone\n"));
    EXPECT_THAT(argv.str(), ::testing::Not(::testing::HasSubstr("s3cretPW")));
    EXPECT_THAT(argv.str(), ::testing::Not(::testing::HasSubstr("alice")));
    EXPECT_THAT(argv.str(), ::testing::Not(::testing::HasSubstr(at)));
    if (!with_credentials) {
      ASSERT_FALSE(st);
      EXPECT_GT(proxy.Refused(), 0);
      EXPECT_TRUE(proxy.Targets().empty());
      continue;
    }
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_TRUE(std::filesystem::is_regular_file(settings_.recipes_json));
    EXPECT_FALSE(proxy.Targets().empty());
  }
}

}  // namespace
}  // namespace ravlin::catalogue
