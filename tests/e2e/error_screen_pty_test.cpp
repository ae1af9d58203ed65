// The error screen in a terminal, against the test bed: a long error is wrapped at the width,
// so its cause at the end is on screen too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "pty_harness.h"
#include "support/temp_dir.h"
#include "testbed/testbed_env.h"

namespace ravlin::e2e {
namespace {

// The screen's lines after the first (empty) one, up to the first empty one, joined by blanks:
// the paragraph as it was before the breaks took the place of its blanks.
std::string Paragraph(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    if (i > 1) out += ' ';
    out += lines[i];
  }
  return out;
}

class TestbedErrorScreenPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RAVLIN_REQUIRE_TESTBED();
    bed_ = testbed::Env::Load();
  }

  std::unique_ptr<PtyProcess> Start(int rows, int cols) {
    PtyOptions o;
    o.rows = rows;
    o.cols = cols;
    o.env = TestEnv(home_.Path());
    o.env["PATH"] = bed_.Get("TESTBED_BIN") + ":/usr/bin:/bin";  // the ssh wrapper first
    o.env["DOCKER_CONFIG"] = bed_.Get("DOCKER_CONFIG");
    auto p = PtyProcess::Start(RAVLIN_BINARY, o);
    EXPECT_TRUE(p->WaitForText("1/1")) << p->Text();
    p->Settle();
    return p;
  }

  testbed::Env bed_;
  testsupport::TempDir home_;
};

TEST_F(TestbedErrorScreenPtyTest, RefusedPortShowsTheWholeMessage) {
  const std::string server = bed_.Get("REFUSED_SERVER");
  std::string key = "PORT_" + server;
  std::replace(key.begin(), key.end(), '-', '_');
  const std::string port = bed_.Get(key);
  WriteApps(home_.Path(), {{"app", server, "rweb", "app.test"}});
  const std::string want =
      "We had some trouble: error during connect: Get \"http://docker.invalid/v1.24/info\": "
      "command [ssh -o ConnectTimeout=5 -l root -p " +
      port +
      " -- 127.0.0.1 docker system dial-stdio] has exited with exit status 255, please make sure "
      "the URL is valid, and Docker 18.09 or later is installed on the remote host: stderr=ssh: "
      "connect to host 127.0.0.1 port " +
      port + ": Connection refused";

  auto p = Start(30, 100);
  p->Write("s");
  ASSERT_TRUE(p->WaitForText("Connection refused", 15s)) << p->Text();
  p->Settle();
  auto lines = p->Lines();
  EXPECT_EQ(lines[0], "");
  EXPECT_TRUE(lines[1].starts_with("We had some trouble: error during connect")) << p->Text();
  // Every character is there, and each break stands where a blank was.
  EXPECT_EQ(Paragraph(lines), want) << p->Text();
  EXPECT_GT(lines.size(), 3u);
  EXPECT_FALSE(lines[3].empty()) << p->Text();  // wrapped over several lines
  // The exit status stands whole: no line ends inside the number.
  EXPECT_THAT(lines, testing::Contains(testing::ContainsRegex("(^| )255,"))) << p->Text();
  EXPECT_THAT(lines, testing::Each(testing::Not(testing::ContainsRegex("exit status 2?5?$"))))
      << p->Text();

  // A resize wraps it again at the new width.
  p->Resize(30, 60);
  ASSERT_TRUE(p->WaitFor([](const auto& l) {
    return l[1] == "We had some trouble: error during connect: Get";
  })) << p->Text();
  p->Settle();
  lines = p->Lines();
  EXPECT_EQ(Paragraph(lines), want) << p->Text();
  for (const auto& line : lines) EXPECT_LE(line.size(), 60u) << line;  // all ASCII here

  p->Write("q");
  ExpectQuitsRestored(*p);
}

}  // namespace
}  // namespace ravlin::e2e
