/*
 * Drives CommandConn with real child processes and checks the bytes, ends of stream, error texts
 * and exit outcomes a caller gets, and that no process is left behind. Many cases write a small
 * shell script, start it through the fixture with short limits and read to the end with ReadAll;
 * ExitText then shows whether the exit was collected, without waiting for it. Cases that need a
 * stop token, a search path or a failing start call New themselves. The last pair starts this test
 * program again as a child, to see what its sudden death does to a child of its own.
 */
#include "server/commandconn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/log.h"
#include "server/test_util.h"

namespace ravlin::server {
namespace {

using namespace std::chrono_literals;

// Sets exit_wait and kill_grace to 300 ms; stderr_bound keeps its default of 1 MiB.
constexpr Limits kShort{300ms, 300ms};

// Reads until a result is not Ok, which covers both end of stream and an error. The bytes are
// appended before that test, since a final result carries a count too.
std::string ReadAll(Conn& conn, sys::IoResult* last) {
  std::string out;
  char buf[256];
  for (;;) {
    auto r = conn.Read(buf);
    out.append(buf, r.count);
    if (!r.Ok()) {
      *last = r;
      return out;
    }
  }
}

// "running", "" for a clean exit, or the exit error's text.
std::string ExitText(CommandConn& conn) {
  auto exit = conn.CollectedExit();
  if (!exit) return "running";
  return *exit ? (*exit)->Text() : "";
}

// Scripts are named s1, s2 and so on in the order of the Start calls, so Script(1) is the path
// that the first child's error text must show.
class CommandConnTest : public ::testing::Test {
 protected:
  std::unique_ptr<CommandConn> Start(const std::string& body, Limits limits = kShort) {
    std::string script = WriteScript(dir_.Sub('s' + std::to_string(++n_)), body);
    // The script's path holds a slash, so the empty search path is not used. The second argument
    // holds a space, and the expected texts show it unquoted: "one two words".
    auto conn = CommandConn::New(std::stop_token(), script, {"one", "two words"}, "", limits);
    EXPECT_TRUE(conn.has_value()) << conn.error().Text();
    return conn ? std::move(*conn) : nullptr;
  }
  std::string Script(int n) const { return dir_.Sub('s' + std::to_string(n)); }

  TempDir dir_;
  int n_ = 0;
};

// 5000 bytes are over the limit of 4096, so the second write clears them and 17 bytes remain.
// Exactly 4096 is not over it, so "tail" is added and the text grows to 4100.
TEST(StderrWriter, KeepsOnlyTheChunkAfterMoreThan4KiB) {
  StderrWriter w("commandconn (ssh):");
  EXPECT_EQ(w.Write(std::string(5000, 'x')), 5000u);
  EXPECT_EQ(w.Write("Permission denied"), 17u);
  EXPECT_EQ(w.Text(), "Permission denied");

  StderrWriter exact("p");
  exact.Write(std::string(4096, 'x'));
  exact.Write("tail");
  EXPECT_EQ(exact.Text(), std::string(4096, 'x') + "tail");
}

TEST_F(CommandConnTest, CleanExitGivesPlainEndOfStream) {
  auto conn = Start("printf hello");
  sys::IoResult last;
  EXPECT_EQ(ReadAll(*conn, &last), "hello");
  EXPECT_TRUE(last.eof);
  // The message is evaluated only when the check fails, so err is not dereferenced while empty.
  EXPECT_FALSE(last.err.has_value()) << last.err->Text();
  // Reading to the end has collected the exit already; no close was needed.
  EXPECT_EQ(ExitText(*conn), "");
}

TEST_F(CommandConnTest, FailedExitCarriesStatusAndLastStderr) {
  auto conn =
      Start("echo 'ssh: connect to host server.test port 22: Connection refused' >&2\nexit 255");
  sys::IoResult last;
  ReadAll(*conn, &last);
  // A failed exit replaces the end of stream: eof is false and err holds the text.
  ASSERT_FALSE(last.eof);
  EXPECT_EQ(last.err->Text(),
            "command [" + Script(1) +
                " one two words] has exited with exit status 255, please make sure the URL is "
                "valid, and Docker 18.09 or later is installed on the remote host: stderr=ssh: "
                "connect to host server.test port 22: Connection refused\n");
  // The outcome is kept: a second read after the end gives the same text.
  char buf[8];
  EXPECT_EQ(conn->Read(buf).err->Text(), last.err->Text());
}

TEST_F(CommandConnTest, ErrorTextShowsOnlyTheRecentStderr) {
  // The pause lets the 5000 bytes arrive ahead of the last words, which then find the buffer over
  // 4096 and clear it. Sent together they could share a chunk, and the x's would stay in the text.
  auto conn =
      Start("head -c 5000 /dev/zero | tr '\\0' x >&2\nsleep 0.2\nprintf 'last words' >&2\nexit 1");
  sys::IoResult last;
  ReadAll(*conn, &last);
  ASSERT_TRUE(last.err.has_value());
  EXPECT_TRUE(last.err->Text().ends_with("installed on the remote host: stderr=last words"))
      << last.err->Text().substr(0, 300);
}

// Interrupt, from another thread, ends a read that waits on a silent child at once and
// kills the child; the close that follows reaps it.
TEST_F(CommandConnTest, InterruptEndsAWaitingReadAndKillsTheChild) {
  // With exec, sleep takes the shell's place, so the pid is that of the sleep itself.
  auto conn = Start("exec sleep 30");
  const pid_t pid = conn->Pid();
  sys::IoResult got;
  std::thread reader([&] {
    char buf[64];
    got = conn->Read(buf);
  });
  std::this_thread::sleep_for(100ms);  // the read waits
  conn->Interrupt();
  reader.join();  // 30 s, were the read not ended
  ASSERT_FALSE(got.Ok());
  EXPECT_EQ(got.err->Text(), "read |0: file already closed");
  // The SIGKILL of Interrupt came first, so the outcome is "killed" although Close begins with
  // SIGTERM.
  EXPECT_TRUE(conn->Close());
  EXPECT_EQ(ExitText(*conn), "signal: killed");
  EXPECT_FALSE(ProcessExists(pid));
}

TEST_F(CommandConnTest, ChildThatKeepsRunningAfterEndOfStream) {
  // Its input and output are one socket: the stream ends when it closes both.
  auto conn = Start("exec >&- <&-\necho 'still \"here\"' >&2\nexec sleep 30");
  std::this_thread::sleep_for(100ms);  // let the stderr line arrive
  sys::IoResult last;
  ReadAll(*conn, &last);
  // This text quotes the standard error, so its inner quotes and newline show escaped; the text
  // for a failed exit gives it raw.
  EXPECT_EQ(last.err->Text(), "command [" + Script(1) +
                                  " one two words] did not exit after EOF: stderr=\"still "
                                  "\\\"here\\\"\\n\"");
  EXPECT_EQ(last.err->kind, base::ErrorKind::kTimeout);
  // The wait of 300 ms ran out without an exit, so nothing was stored and a close still has a
  // child to stop.
  EXPECT_EQ(ExitText(*conn), "running");
  pid_t pid = conn->Pid();
  EXPECT_TRUE(ProcessExists(pid));
  EXPECT_TRUE(conn->Close());  // the later close collects the pending exit
  EXPECT_EQ(ExitText(*conn), "signal: terminated");
  EXPECT_FALSE(ProcessExists(pid));
}

TEST_F(CommandConnTest, WritesReachTheChild) {
  // The shell waits in read until a whole line comes, so the newline in the message is needed for
  // an answer.
  auto conn = Start("read line\necho \"got $line\"");
  std::string msg = "ping\n";
  auto w = conn->Write(msg);
  EXPECT_TRUE(w.Ok());
  EXPECT_EQ(w.count, msg.size());
  sys::IoResult last;
  EXPECT_EQ(ReadAll(*conn, &last), "got ping\n");
  EXPECT_TRUE(last.eof);
}

TEST_F(CommandConnTest, OneHalfClosedLeavesTheChildRunningBothStopIt) {
  std::string mark = dir_.Sub("term");
  // A shell runs a trap only after its foreground command ends. Sleeps of 50 ms let it run well
  // within the grace of 300 ms; one long sleep would bring the SIGKILL first.
  auto conn = Start("trap 'echo term > " + mark +
                    "; exit 0' TERM\necho ready\nwhile :; do sleep 0.05; done");
  pid_t pid = conn->Pid();
  char buf[16];
  ASSERT_TRUE(conn->Read(buf).Ok());  // the trap is set
  EXPECT_TRUE(conn->CloseRead().has_value());
  // Leaves time for a wrong signal after the first half to take effect.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(ProcessExists(pid));
  EXPECT_EQ(ExitText(*conn), "running");
  EXPECT_TRUE(conn->CloseWrite().has_value());
  // CloseWrite returns only once the exit is collected, so the file is complete here. Its content
  // shows that SIGTERM ended the child, as SIGKILL would run no trap.
  EXPECT_EQ(ReadFile(mark), "term\n");
  EXPECT_EQ(ExitText(*conn), "");
  EXPECT_FALSE(ProcessExists(pid));  // reaped: no zombie left
  // Closing again, with both pipes closed already, gives none and changes nothing.
  EXPECT_TRUE(conn->Close().has_value());
  EXPECT_TRUE(conn->Close().has_value());
  EXPECT_EQ(ExitText(*conn), "");
}

TEST_F(CommandConnTest, ChildIgnoringSigtermGetsSigkillAfterThreeSeconds) {
  // An ignored signal stays ignored across exec, so the sleep disregards SIGTERM as well. The
  // default limits give the grace of 3000 ms that is measured below.
  auto conn = Start("trap '' TERM\necho ready\nexec sleep 30", Limits{});
  pid_t pid = conn->Pid();
  char buf[16];
  ASSERT_TRUE(conn->Read(buf).Ok());  // the trap is set
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(conn->Close());
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 3s);
  EXPECT_EQ(ExitText(*conn), "signal: killed");
  EXPECT_FALSE(ProcessExists(pid));
}

TEST_F(CommandConnTest, CloseEndsAReadWaitingOnAnotherThread) {
  auto conn = Start("exec sleep 30");
  sys::IoResult r;
  std::thread reader([&] {
    char buf[16];
    r = conn->Read(buf);
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(conn->Close());
  reader.join();
  ASSERT_TRUE(r.err.has_value());
  // The reader gets the closed-file error, not an end of stream, so it never enters OnEof to wait
  // for the child.
  EXPECT_EQ(r.err->Text(), "read |0: file already closed");
  EXPECT_EQ(ExitText(*conn), "signal: terminated");
}

// Asking for no bytes is no end of stream: the child is neither waited for nor reported.
TEST_F(CommandConnTest, EmptyReadIsNotEndOfStream) {
  auto conn = Start("read line\necho \"got $line\"");
  auto r = conn->Read(std::span<char>());
  // Taken for an end of stream, the 0 bytes would have led to OnEof and, after 300 ms, to a
  // timeout error.
  EXPECT_TRUE(r.Ok()) << (r.eof ? "end of stream" : r.err->Text());
  EXPECT_FALSE(r.eof);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(ExitText(*conn), "running");
  EXPECT_TRUE(conn->Write(std::string_view("ping\n")).Ok());
  sys::IoResult last;
  EXPECT_EQ(ReadAll(*conn, &last), "got ping\n");
  EXPECT_TRUE(last.eof);
}

TEST_F(CommandConnTest, WriteAfterTheChildEndedIsAnErrorNotASignal) {
  auto conn = Start("exit 0");
  sys::IoResult last;
  ReadAll(*conn, &last);  // collects the exit
  // Writing to a socket whose other end is gone raises SIGPIPE by default, which would end the
  // test program. The failure must come back as err instead; eof is not set, so Write passes it on
  // without the exit's text.
  std::string big(1 << 20, 'x');
  auto w = conn->Write(big);
  ASSERT_TRUE(w.err.has_value());
  EXPECT_EQ(w.err->Text(), "write |1: broken pipe");
}

TEST_F(CommandConnTest, DroppingTheConnectionStopsTheChild) {
  auto conn = Start("exec sleep 30");
  pid_t pid = conn->Pid();
  // The destructor closes both halves and returns after the exit is collected, so the check needs
  // no wait.
  conn.reset();
  EXPECT_FALSE(ProcessExists(pid));
}

// The parent-death signal follows the thread that forked; a child started from
// a thread that has ended must still run.
TEST_F(CommandConnTest, ChildOutlivesTheThreadThatStartedIt) {
  std::unique_ptr<CommandConn> conn;
  std::thread([&] { conn = Start("read line\necho \"got $line\""); }).join();
  // Gives a death signal tied to the ended thread time to show.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(ProcessExists(conn->Pid()));
  EXPECT_TRUE(conn->Write(std::string("x\n")).Ok());
  sys::IoResult last;
  EXPECT_EQ(ReadAll(*conn, &last), "got x\n");
}

TEST_F(CommandConnTest, ChildGetsTheEnvironmentAndItsOwnSession) {
  // Set before Start, because New copies the environment when it starts the child.
  ScopedEnv env("RAVLIN_CHILD_PROBE", "a b");
  auto conn = Start("echo \"$RAVLIN_CHILD_PROBE\"\ncut -d' ' -f6 /proc/$$/stat\necho $$");
  sys::IoResult last;
  std::string out = ReadAll(*conn, &last);
  auto first = out.find('\n');
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(out.substr(0, first), "a b");
  std::string rest = out.substr(first + 1);
  auto second = rest.find('\n');
  // Field 6 of the stat line is the session id, and it must equal the shell's own pid, which makes
  // the shell a session leader. The length leaves out the last newline: for "812\n812\n", size 8
  // and second 3 give 8 - 3 - 2 = 3.
  EXPECT_EQ(rest.substr(0, second), rest.substr(second + 1, rest.size() - second - 2));
}

TEST_F(CommandConnTest, StopRequestKillsTheChild) {
  std::stop_source stop;
  std::string script = WriteScript(dir_.Sub("stop"), "exec sleep 30");
  auto conn = CommandConn::New(stop.get_token(), script, {}, "", kShort);
  ASSERT_TRUE(conn.has_value());
  // The callback runs on this thread before request_stop returns, so the SIGKILL is sent before
  // the read begins.
  stop.request_stop();
  sys::IoResult last;
  ReadAll(**conn, &last);
  EXPECT_EQ(last.err->Text(),
            "command [" + script +
                "] has exited with signal: killed, please make sure the URL is valid, and "
                "Docker 18.09 or later is installed on the remote host: stderr=");
}

// Every way the connection ends takes what its child started in its group (a
// ProxyCommand, say) with it.
TEST_F(CommandConnTest, EveryEndTakesTheChildsGroup) {
  enum class End { kInterrupt, kStop, kClose };
  for (End end : {End::kInterrupt, End::kStop, End::kClose}) {
    SCOPED_TRACE(static_cast<int>(end));
    std::stop_source stop;
    // The background sleep inherits the ignored HUP and TERM, so only a SIGKILL to the group ends
    // it. Its pid is the one line the script prints.
    std::string script = WriteScript(dir_.Sub("group" + std::to_string(static_cast<int>(end))),
                                     "trap '' HUP TERM\nsleep 30 &\necho $!\nexec sleep 30");
    auto conn = CommandConn::New(stop.get_token(), script, {}, "", kShort);
    ASSERT_TRUE(conn.has_value());
    std::string line;
    // One byte at a time, so that reading stops right after the newline and does not wait on a
    // child that says nothing more.
    char c;
    while ((*conn)->Read(std::span(&c, 1)).Ok() && c != '\n') line += c;
    const pid_t helper = std::atoi(line.c_str());
    ASSERT_GT(helper, 0);
    if (end == End::kInterrupt) (*conn)->Interrupt();
    if (end == End::kStop) stop.request_stop();
    // For kClose this is the end under test: SIGTERM is ignored, and after 300 ms the group gets
    // SIGKILL. For the others it collects the exit.
    base::Ignore((*conn)->Close());  // the child was ended on purpose: its exit is an error
    auto gone = [&] {
      std::string stat = ReadFile("/proc/" + std::to_string(helper) + "/stat");
      // The name in parentheses may itself hold one, so the last is sought; the state follows a
      // space, as in "812 (sleep) Z 1". A zombie counts as gone, since it has ended and waits only
      // for its new parent.
      auto close = stat.rfind(')');
      return stat.empty() || (close != std::string::npos && stat[close + 2] == 'Z');
    };
    // Waits up to 250 times 20 ms, 5 s in all.
    for (int i = 0; i < 250 && !gone(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(gone()) << "the helper of the child lives on";
    if (!gone()) ::kill(helper, SIGKILL);
  }
}

// Each connection holds three descriptors: its socket, its child's error pipe and pidfd.
TEST_F(CommandConnTest, AConnectionHoldsThreeDescriptors) {
  // The iterator's own descriptor is counted on both calls, so it drops out of the difference.
  auto count = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  auto warm = Start("exec sleep 30");  // the watcher's own two, made once
  ASSERT_TRUE(warm);
  warm->SetDeadline(std::chrono::steady_clock::now() + 1ms);
  char buf[4];
  EXPECT_FALSE(warm->Read(buf).Ok());  // a wait that times out makes this thread's wake-up
  const int before = count();
  std::vector<std::unique_ptr<CommandConn>> conns;
  for (int i = 0; i < 8; ++i) conns.push_back(Start("exec sleep 30"));
  EXPECT_EQ(count(), before + 3 * 8);
}

// Standard error that passes the bound while the output is idle closes the connection;
// with the output speaking, the same flood is only drained.
TEST_F(CommandConnTest, StderrFloodClosesOnlyAnIdleConnection) {
  // The output stays silent, so the idle count is never reset. The chunk that passes 1 MiB kills
  // the group, which ends the stream.
  auto idle = Start("exec cat /dev/zero >&2");
  sys::IoResult last;
  ReadAll(*idle, &last);
  ASSERT_TRUE(last.err.has_value());
  // Only the start is compared, since how many zero bytes are kept depends on the size of the
  // chunks.
  EXPECT_TRUE(last.err->Text().starts_with(
      "command [" + Script(1) +
      " one two words] was closed: its standard error passed 1 MiB while its output was "
      "idle: stderr=\"\\x00"))
      << last.err->Text().substr(0, 200);
  EXPECT_EQ(ExitText(*idle), "signal: killed");

  // Each line that ReadAll takes resets the idle count, so the flood beside it does not add up to
  // the bound.
  auto speaking = Start("(while :; do echo x; sleep 0.05; done) &\nexec cat /dev/zero >&2");
  speaking->SetDeadline(std::chrono::steady_clock::now() + 2s);  // past the bound's pace
  ReadAll(*speaking, &last);
  EXPECT_EQ(last.err->kind, base::ErrorKind::kTimeout) << last.err->Text().substr(0, 200);
  EXPECT_EQ(ExitText(*speaking), "running");
}

TEST(CommandConnStart, PathLookupRefusesRelativeMatches) {
  TempDir dir;
  WriteScript(dir.Sub("rel/prog"), "exit 0");
  WriteScript(dir.Sub("abs/prog"), "exit 0");
  std::string cwd = std::filesystem::current_path();
  // Relative entries are resolved against the current directory, so the test moves to where "rel"
  // exists.
  std::filesystem::current_path(dir.Path());
  const std::string relative =
      "exec: \"prog\": cannot run executable found relative to current directory";
  EXPECT_EQ(sys::LookPath("prog", "rel").error().Text(), relative);
  std::filesystem::current_path(dir.Sub("rel"));
  // An empty entry in PATH stands for the current directory, which now holds prog; it is refused
  // like a named relative one.
  EXPECT_EQ(sys::LookPath("prog", ":/nonexistent").error().Text(), relative);
  EXPECT_EQ(sys::LookPath("prog", "/nonexistent:" + dir.Sub("abs")).value(), dir.Sub("abs/prog"));
  EXPECT_EQ(sys::LookPath("missing", dir.Sub("abs")).error().Text(),
            "exec: \"missing\": executable file not found in $PATH");
  {
    // The same refusal must come out of New, before any child is started.
    auto conn = CommandConn::New(std::stop_token(), "prog", {}, ".");
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().Text(), relative);
  }
  // The current directory belongs to the whole process, so later tests would inherit the change.
  std::filesystem::current_path(cwd);
}

TEST(CommandConnStart, ProgramThatCannotStart) {
  // A name with a slash skips the search, so the failure comes from the start itself and reads
  // "fork/exec".
  auto missing = CommandConn::New(std::stop_token(), "/nonexistent/ssh", {}, "");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "fork/exec /nonexistent/ssh: no such file or directory");
  TempDir dir;
  WriteFile(dir.Sub("plain"), "not a program");
  auto refused = CommandConn::New(std::stop_token(), dir.Sub("plain"), {}, "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "fork/exec " + dir.Sub("plain") + ": permission denied");
}

}  // namespace
}  // namespace ravlin::server

namespace ravlin::server {
namespace {

// Run in a child test process only: starts a long child, tells its pid, waits to be killed.
TEST(CommandConnParentDeath, HelperProcess) {
  if (std::getenv("RAVLIN_PDEATH_HELPER") == nullptr)
    GTEST_SKIP() << "only run by ChildDiesWithTheProgram";
  auto conn = CommandConn::New(std::stop_token(), "/bin/sleep", {"30"}, "");
  ASSERT_TRUE(conn.has_value());
  std::printf("SLEEPER %d\n", static_cast<int>((*conn)->Pid()));
  // Standard output is a socket here and so is buffered in full; unflushed, the line would stay
  // back during the sleep.
  std::fflush(stdout);
  // Keeps conn alive: on return its destructor would stop the child, and the parent's death would
  // prove nothing.
  std::this_thread::sleep_for(std::chrono::seconds(30));
}

// Once its parent is dead, the child may stay a zombie until a new parent reaps it, so state Z
// counts as ended.
bool GoneOrZombie(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat[close + 2] == 'Z');
}

TEST(CommandConnParentDeath, ChildDiesWithTheProgram) {
  ScopedEnv helper("RAVLIN_PDEATH_HELPER", "1");
  // /proc/self/exe is this test program, and the filter makes the new run execute HelperProcess
  // alone. The variable set above reaches it through the copied environment.
  auto program =
      CommandConn::New(std::stop_token(), "/proc/self/exe",
                       {"--gtest_filter=CommandConnParentDeath.HelperProcess"}, "", kShort);
  ASSERT_TRUE(program.has_value()) << program.error().Text();
  std::string out;
  pid_t sleeper = 0;
  char buf[512];
  while (sleeper == 0) {
    auto r = (*program)->Read(buf);
    ASSERT_TRUE(r.Ok()) << (r.eof ? "end of stream" : r.err->Text());
    out.append(buf, r.count);
    // The newline is required because a read may cut the number: "SLEEPER 12" could be followed by
    // "34\n". The test framework's own output comes first, hence the search.
    if (auto at = out.find("SLEEPER ");
        at != std::string::npos && out.find('\n', at) != std::string::npos) {
      // 8 is the length of "SLEEPER ", so the conversion begins at the first digit.
      sleeper = std::atoi(out.c_str() + at + 8);
    }
  }
  ASSERT_FALSE(GoneOrZombie(sleeper));
  ::kill((*program)->Pid(), SIGKILL);
  // SIGKILL lets the helper run no destructor, and the sleeper has a session of its own, so only
  // the parent-death signal can end it before its 30 s are over.
  auto end = std::chrono::steady_clock::now() + 5s;
  while (!GoneOrZombie(sleeper) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(GoneOrZombie(sleeper)) << "the child of a killed program still runs";
}

}  // namespace
}  // namespace ravlin::server
