#include <gtest/gtest.h>

#include "server/commandconn.h"
#include "server/test_util.h"

namespace ravlin::server {
namespace {

using Args = std::vector<std::string>;

struct HelperCase {
  std::string url;
  Args args;          // expected ssh arguments when a helper is given
  std::string error;  // expected error text, else empty
};

TEST(ConnectionHelper, ArgumentsAndUrlRules) {
  const std::string invalid = "ssh host connection is not valid: ";
  const Args tail = {"docker", "system", "dial-stdio"};
  auto with = [&](Args head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<HelperCase> cases = {
      {"ssh://deploy@server.test",
       with({"-o ConnectTimeout=5", "-l", "deploy", "--", "server.test"}), ""},
      {"ssh://deploy@server.test:2222",
       with({"-o ConnectTimeout=5", "-l", "deploy", "-p", "2222", "--", "server.test"}), ""},
      {"ssh://server.test", with({"-o ConnectTimeout=5", "--", "server.test"}), ""},
      {"ssh://server.test:", with({"-o ConnectTimeout=5", "--", "server.test"}), ""},
      {"SSH://root@[::1]:22", with({"-o ConnectTimeout=5", "-l", "root", "-p", "22", "--", "::1"}),
       ""},
      {"ssh://server.test?", with({"-o ConnectTimeout=5", "--", "server.test"}), ""},
      {"ssh://deploy:secret@server.test", {}, invalid + "plain-text password is not supported"},
      {"ssh://deploy:@server.test", {}, invalid + "plain-text password is not supported"},
      {"ssh://", {}, invalid + "no host specified"},
      {"ssh://deploy@", {}, invalid + "no host specified"},
      {"ssh://server.test/", {}, invalid + "extra path after the host: \"/\""},
      {"ssh://server.test/var/run", {}, invalid + "extra path after the host: \"/var/run\""},
      {"ssh://server.test?a=1&b", {}, invalid + "extra query after the host: \"a=1&b\""},
      {"ssh://server.test#top", {}, invalid + "extra fragment after the host: \"top\""},
      {"ssh://server.test/x?a#f", {}, invalid + "extra path after the host: \"/x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto helper = NewConnectionHelper(c.url, "");
    if (!c.error.empty()) {
      ASSERT_FALSE(helper.has_value());
      EXPECT_EQ(helper.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(helper.has_value()) << helper.error().Text();
    ASSERT_TRUE(helper->has_value());
    EXPECT_EQ((*helper)->args, c.args);
    EXPECT_EQ((*helper)->host, kPlaceholderBaseURL);
  }
}

// A kept or streaming connection asks for keepalives; the one-shot line stays as it is.
TEST(ConnectionHelper, KeepaliveAddsTheServerAliveOptions) {
  const Args tail = {"-l",          "deploy", "-p",     "2222",      "--",
                     "server.test", "docker", "system", "dial-stdio"};
  for (bool keepalive : {false, true}) {
    auto helper = NewConnectionHelper("ssh://deploy@server.test:2222", "", keepalive);
    ASSERT_TRUE(helper && *helper);
    Args want = {"-o ConnectTimeout=5"};
    if (keepalive)
      want.insert(want.end(), {"-o ServerAliveInterval=5", "-o ServerAliveCountMax=3"});
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ((*helper)->args, want) << keepalive;
  }
}

TEST(ConnectionHelper, OtherSchemesGiveNoHelperAndNoError) {
  for (const char* url : {"tcp://127.0.0.1:2375", "unix:///var/run/docker.sock", "", "server.test",
                          "http://server.test"}) {
    SCOPED_TRACE(url);
    auto helper = NewConnectionHelper(url, "");
    ASSERT_TRUE(helper.has_value()) << helper.error().Text();
    EXPECT_FALSE(helper->has_value());
  }
}

TEST(ConnectionHelper, UnparsableUrlGivesTheParserError) {
  auto helper = NewConnectionHelper("ssh://server test", "");
  ASSERT_FALSE(helper.has_value());
  EXPECT_EQ(helper.error().Text(), "parse \"ssh://server test\": leftover");
}

// The dial runs whatever "ssh" comes first on the search path with the helper's arguments.
TEST(ConnectionHelper, DialRunsSshWithTheArguments) {
  TempDir dir;
  WriteScript(dir.Sub("bin/ssh"), "echo \"args: $*\" >&2\nexit 255");
  auto helper = NewConnectionHelper("ssh://deploy@server.test:2222", dir.Sub("bin"));
  ASSERT_TRUE(helper.has_value() && helper->has_value());
  auto conn = (*helper)->dialer(std::stop_token());
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  char buf[64];
  auto r = (*conn)->Read(buf);
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(r.err->Text(),
            "command [ssh -o ConnectTimeout=5 -l deploy -p 2222 -- server.test docker system "
            "dial-stdio] has exited with exit status 255, please make sure the URL is valid, and "
            "Docker 18.09 or later is installed on the remote host: stderr=args: -o "
            "ConnectTimeout=5 -l deploy -p 2222 -- server.test docker system dial-stdio\n");
}

TEST(ConnectionHelper, DialWithoutSshOnPathFails) {
  TempDir dir;
  auto helper = NewConnectionHelper("ssh://server.test", dir.Path());
  ASSERT_TRUE(helper.has_value() && helper->has_value());
  auto conn = (*helper)->dialer(std::stop_token());
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().Text(), "exec: \"ssh\": executable file not found in $PATH");
}

}  // namespace
}  // namespace ravlin::server
