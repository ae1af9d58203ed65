#include "server/client.h"

#include <gtest/gtest.h>

#include "server/context.h"
#include "server/engine_http.h"
#include "server/engine_url.h"
#include "server/test_util.h"
#include "support/fake_env.h"

namespace ravlin::server {
namespace {

class ClientNew : public ::testing::Test {
 protected:
  Settings WithStore() {
    Settings s;
    s.docker_config_dir = dir_.Path();
    s.search_path = search_path_;
    return s;
  }
  void Meta(const std::string& name, const std::string& text) {
    WriteFile(ContextStore(dir_.Path()).MetaPath(name), text);
  }
  void Endpoint(const std::string& name, const std::string& host) {
    Meta(name, R"({"Name":")" + name + R"(","Metadata":{},"Endpoints":{"docker":{"Host":")" + host +
                   R"(","SkipTLSVerify":false}}})");
  }
  std::string ErrorOf(const std::string& name) {
    auto cl = New(name, WithStore());
    return cl ? "(a client)" : cl.error().Text();
  }

  TempDir dir_;
  std::string search_path_;
};

TEST_F(ClientNew, ContextFailures) {
  Meta("cut", R"({"Name":"cut","Endpoints":{"docker":{"Ho)");
  Meta("bare", R"({"Name":"bare","Metadata":{},"Endpoints":{}})");
  Endpoint("pw", "ssh://deploy:secret@server.test");
  Endpoint("slash", "ssh://server.test/");
  Endpoint("tcp", "tcp://127.0.0.1:2375");
  EXPECT_EQ(ErrorOf("nope"), "unknown server, run \"murn server add nope\"?");
  EXPECT_EQ(ErrorOf("cut"), "unknown server, run \"murn server add cut\"?");
  EXPECT_EQ(ErrorOf("bare"), "context lacks Docker endpoint");
  EXPECT_EQ(ErrorOf("pw"),
            "ssh host connection is not valid: plain-text password is not supported");
  EXPECT_EQ(ErrorOf("slash"), "ssh host connection is not valid: extra path after the host: \"/\"");
  EXPECT_EQ(ErrorOf("tcp"),
            "the Docker endpoint of tcp is not an ssh URL: \"tcp://127.0.0.1:2375\"");
}

// What ssh prints on standard error reaches the short messages.
TEST_F(ClientNew, SshFailureGivesTheShortMessage) {
  WriteScript(dir_.Sub("bin/ssh"),
              "echo 'root@127.0.0.1: Permission denied (publickey).' >&2\nexit 255");
  search_path_ = dir_.Sub("bin");
  Endpoint("srv1", "ssh://root@127.0.0.1:2222");
  EXPECT_EQ(ErrorOf("srv1"), "ssh auth: permission denied for srv1");

  WriteScript(dir_.Sub("bin/ssh"), "echo 'kex_exchange_identification: closed' >&2\nexit 255");
  EXPECT_EQ(ErrorOf("srv1"),
            "error during connect: Get \"http://docker.invalid/v1.24/info\": command [ssh -o "
            "ConnectTimeout=5 -l root -p 2222 -- 127.0.0.1 docker system dial-stdio] has exited "
            "with exit status 255, please make sure the URL is valid, and Docker 18.09 or later is "
            "installed on the remote host: stderr=kex_exchange_identification: closed\n");
}

TEST_F(ClientNew, DefaultNeverOpensTheStore) {
  Settings s;
  s.docker_config_dir = "/nonexistent";
  s.local_socket = dir_.Sub("none.sock");
  auto cl = New("default", s);
  ASSERT_FALSE(cl);
  const std::string socket = dir_.Sub("none.sock");
  EXPECT_EQ(cl.error().Text(), "error during connect: Get \"http://" + QueryEscape(socket) +
                                   "/v1.24/info\": dial unix " + socket +
                                   ": connect: no such file or directory");
}

TEST(ClientSettings, FromTheEnvironment) {
  using testsupport::FakeEnv;
  auto version = [](const char* value) {
    return SettingsFromEnvironment(FakeEnv({{"DOCKER_API_VERSION", value}})).api_version;
  };
  EXPECT_EQ(version("v1.40"), std::optional<std::string>("1.40"));
  EXPECT_EQ(version("1.35"), std::optional<std::string>("1.35"));
  EXPECT_FALSE(version("").has_value());

  EXPECT_EQ(SettingsFromEnvironment(FakeEnv({{"DOCKER_CONFIG", "/cfg"}, {"HOME", "/h"}}))
                .docker_config_dir,
            "/cfg");
  EXPECT_EQ(
      SettingsFromEnvironment(FakeEnv({{"DOCKER_CONFIG", ""}, {"HOME", "/h"}})).docker_config_dir,
      "/h/.docker");
  // Without HOME: the account's home folder.
  EXPECT_TRUE(SettingsFromEnvironment(FakeEnv({})).docker_config_dir.ends_with("/.docker"));
  // ssh is looked up in the PATH read here, once
  EXPECT_EQ(SettingsFromEnvironment(FakeEnv({{"PATH", "/opt/bin:/bin"}})).search_path,
            "/opt/bin:/bin");
}

}  // namespace
}  // namespace ravlin::server
