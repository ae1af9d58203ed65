// The command line of the built binary, run as a real process with its own HOME.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when killed
};

// Runs the binary with argv[0] set to its path, HOME set to home (unset when
// null), standard input from /dev/null, standard output to a pipe or, when
// out_file is given, to that file. Killed after 15 s so that a hang fails.
RunResult RunRavlin(const std::vector<std::string>& args, const char* home,
                    const char* out_file = nullptr) {
  std::vector<std::string> argv_text{RAVLIN_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text{"PATH=/usr/bin:/bin", "TERM=xterm-256color"};
  if (home) env_text.push_back(std::string("HOME=") + home);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(out_file ? ::open(out_file, O_WRONLY | O_CREAT | O_TRUNC, 0600) : out[1], 1);
    ::dup2(err[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  RunResult run;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) ::kill(pid, SIGKILL);
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

const std::string kHelp =
    "ravlin [options]\n\nravlin is a Tessaly TUI.\n\nOptions:\n  -h    output help\n";
const std::string kUsage = std::string("Usage of ") + RAVLIN_BINARY + ":\n  -h\toutput help\n";

struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// The dated line of the standard logger, then exactly the message.
void ExpectFatalLine(const RunResult& run, const std::string& message) {
  EXPECT_EQ(run.status, 1);
  // Nothing on standard output: the screen (alternate screen, frames) was never touched.
  EXPECT_EQ(run.out, "");
  ASSERT_GE(run.err.size(), 20u) << run.err;
  EXPECT_THAT(run.err.substr(0, 20),
              testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "))
      << run.err;
  EXPECT_EQ(run.err.substr(20), message + "\n");
}

class CliProcess : public testing::Test {
 protected:
  std::string Servers() const { return home_.Path() + "/.murn/servers"; }
  void Write(const std::string& rel, const std::string& content) {
    std::filesystem::path path = Servers() + "/" + rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }
  ravlin::testsupport::TempDir home_;  // no configuration tree unless a test makes one
};

TEST_F(CliProcess, OptionsThatEndTheProgram) {
  const std::string undefined = "flag provided but not defined: -x\n" + kUsage;
  const Case cases[] = {
      {{"-h"}, kHelp, "", 0},
      {{"--h"}, kHelp, "", 0},
      {{"-h=true"}, kHelp, "", 0},
      {{"-h=1"}, kHelp, "", 0},
      {{"-h=false", "-h=T"}, kHelp, "", 0},
      {{"-h", "extra", "-x"}, kHelp, "", 0},
      {{"-help"}, "", kUsage, 0},
      {{"--help"}, "", kUsage, 0},
      {{"-help=no"}, "", kUsage, 0},
      {{"-x"}, "", undefined, 2},
      {{"--x=1"}, "", undefined, 2},
      {{"-h", "-x"}, "", undefined, 2},
      {{"---h"}, "", "bad flag syntax: ---h\n" + kUsage, 2},
      {{"-=x"}, "", "bad flag syntax: -=x\n" + kUsage, 2},
      {{"--=x"}, "", "bad flag syntax: --=x\n" + kUsage, 2},
      {{"-h=maybe"}, "", "invalid boolean value \"maybe\" for -h: parse error\n" + kUsage, 2},
      {{"-h="}, "", "invalid boolean value \"\" for -h: parse error\n" + kUsage, 2},
      {{"-h=\tyes"}, "", "invalid boolean value \"\\tyes\" for -h: parse error\n" + kUsage, 2},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    RunResult run = RunRavlin(c.args, home_.Path().c_str());
    EXPECT_EQ(run.out, c.out) << shown;
    EXPECT_EQ(run.err, c.err) << shown;
    EXPECT_EQ(run.status, c.status) << shown;
  }
}

TEST_F(CliProcess, OtherArgumentsAreIgnoredAndStartUpGoesOn) {
  // Without a configuration tree, going on means the getApps failure.
  const std::string missing = "getApps: open " + Servers() + ": no such file or directory";
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"-h=false"}, {"--h=0"}, {"extra", "-x"}, {"--", "-x"}, {"-", "-h"}}) {
    SCOPED_TRACE(args.empty() ? "" : args.front());
    ExpectFatalLine(RunRavlin(args, home_.Path().c_str()), missing);
  }
}

TEST_F(CliProcess, StartUpFailures) {
  std::filesystem::create_directories(Servers());
  ExpectFatalLine(RunRavlin({}, home_.Path().c_str()), "getApps: directory is empty: " + Servers());

  Write("alpha/web.env", "DOMAIN=web.example.org\n");
  ExpectFatalLine(RunRavlin({}, home_.Path().c_str()),
                  "getApps: env file for web has issues: web is missing the TYPE env var?");

  Write("alpha/web.env", "RECIPE=wordpress\nbroken line\n");
  ExpectFatalLine(RunRavlin({}, home_.Path().c_str()),
                  "getApps: env file for web couldn't be read: Can't separate key from value");

  std::string doubling = "RECIPE=wordpress\nA=0123456789abcdef\n";
  for (int i = 0; i < 30; ++i) doubling += "A=$A$A\n";
  Write("alpha/web.env", doubling);
  ExpectFatalLine(RunRavlin({}, home_.Path().c_str()),
                  "getApps: env file for web couldn't be read: line 14: expanded value is longer "
                  "than 65535 bytes");
}

TEST_F(CliProcess, BrokenLinkWarnsBeforeTheFatalLine) {
  Write("alpha/web.env", "TYPE\n");
  std::filesystem::create_symlink(home_.Path() + "/gone", Servers() + "/broken");
  RunResult run = RunRavlin({}, home_.Path().c_str());
  EXPECT_EQ(run.status, 1);
  auto nl = run.err.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::string warning = run.err.substr(0, nl + 1);
  EXPECT_THAT(warning, testing::MatchesRegex("time=\"[^\"]+\" level=warning msg=\"broken symlink "
                                             "in your murn config folders: [^\"]+/broken\"\n"));
  RunResult rest{run.out, run.err.substr(nl + 1), run.status};
  ExpectFatalLine(rest,
                  "getApps: env file for web couldn't be read: Can't separate key from value");
}

// Standard input that is not a terminal is found out before anything is written: standard
// output (a file here) stays empty, one dated line says why, status 1.
TEST_F(CliProcess, InputNotATerminalWritesNothingToTheScreen) {
  Write("alpha/web.env", "RECIPE=wordpress\nDOMAIN=web.example.org\n");
  const std::string screen = home_.Sub("screen");
  RunResult run = RunRavlin({}, home_.Path().c_str(), screen.c_str());
  ExpectFatalLine(run, "inappropriate ioctl for device");
  std::ifstream file(screen, std::ios::binary);
  ASSERT_TRUE(file.good());
  const std::string written((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(written, "") << testing::PrintToString(written);
}

// Outside text on the lines written before the dashboard opens (a file name in the fatal
// line, a link's name in the warning, an argument in the parser's message) reaches the
// terminal with its control characters replaced: no ESC or BEL, the lines otherwise as ever.
TEST_F(CliProcess, NamesCannotSendEscapesBeforeTheDashboardOpens) {
  const std::string name = "\x1b]0;TITLE\a\x1b[2Jx";
  const std::string shown = "\uFFFD]0;TITLE\uFFFD\uFFFD[2Jx";
  Write("alpha/" + name + ".env", "DOMAIN=web.example.org\n");
  RunResult run = RunRavlin({}, home_.Path().c_str());
  EXPECT_EQ(run.err.find_first_of("\x1b\a"), std::string::npos) << run.err;
  ExpectFatalLine(run, "getApps: env file for " + shown + " has issues: " + shown +
                           " is missing the TYPE env var?");

  std::filesystem::create_symlink(home_.Path() + "/gone", Servers() + "/\x1b]0;T\alink");
  run = RunRavlin({}, home_.Path().c_str());
  EXPECT_EQ(run.err.find_first_of("\x1b\a"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("servers/\\x1b]0;T\\alink\"\n"), std::string::npos) << run.err;

  run = RunRavlin({"-\x1b]0;T\a"}, home_.Path().c_str());
  EXPECT_EQ(run.err, "flag provided but not defined: -\uFFFD]0;T\uFFFD\n" + kUsage);
  EXPECT_EQ(run.status, 2);
}

TEST_F(CliProcess, UnsetHomeReadsSlashMurn) {
  if (std::filesystem::exists("/.murn")) GTEST_SKIP() << "/.murn exists on this machine";
  ExpectFatalLine(RunRavlin({}, nullptr),
                  "getApps: open /.murn/servers: no such file or directory");
}

}  // namespace
