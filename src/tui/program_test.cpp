/*
 * Runs whole programs on a pseudo-terminal and checks which messages reach update, in what order,
 * and how the terminal is left. Where a test types keys or sends a signal, the loop runs on a
 * second thread and the test thread polls the shared Log for an expected line. Elsewhere the loop
 * runs on the calling thread and a command or update ends it. Pty drains the screen side
 * throughout, so its output can be checked afterwards.
 */
#include "tui/program.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <variant>

namespace ravlin::tui {
namespace {

using namespace std::chrono_literals;

struct Answer {
  std::string text;
};
using Msg = std::variant<KeyMsg, WindowSizeMsg, Answer>;
struct Model {
  int updates = 0;
};

// What the program saw, shared with the test thread.
struct Log {
  // update adds lines on the loop's thread while the test thread polls, so each access to lines
  // takes this lock.
  std::mutex mu;
  std::vector<std::string> lines;

  void Add(std::string s) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(s));
  }
  bool Has(const std::string& s) {
    std::lock_guard lock(mu);
    return std::find(lines.begin(), lines.end(), s) != lines.end();
  }
  std::vector<std::string> Snapshot() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// Polls every 5 ms and gives false once the limit has passed. done is tried before the clock is
// read, so a condition that already holds succeeds whatever the limit. It must do its own locking.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A pseudo-terminal whose screen side is read all the time, so the loop never
// blocks writing to it.
struct Pty {
  int master = -1, slave = -1;
  std::thread reader;
  std::mutex mu;
  std::string output;

  Pty() {
    // winsize takes rows before columns: this is 80 wide and 30 high, hence the size:80x30 the
    // tests expect.
    winsize ws{30, 80, 0, 0};
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    reader = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(master, buf, sizeof buf)) > 0) {
        std::lock_guard lock(mu);
        output.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~Pty() {
    ::close(slave);  // the reader then sees EIO
    // Joining before the master closes keeps the reader from calling read on a closed descriptor
    // number.
    reader.join();
    ::close(master);
  }
  void Write(std::string_view keys) {
    ASSERT_EQ(::write(master, keys.data(), keys.size()), ssize_t(keys.size()));
  }
  std::string Output() {
    std::lock_guard lock(mu);
    return output;
  }
};

// Gives the line the log is searched for, such as key:ctrl+c. The last return takes whatever is
// left to be an Answer; std::get throws for an alternative not handled above it.
std::string Describe(const Msg& msg) {
  if (auto* k = std::get_if<KeyMsg>(&msg)) return "key:" + k->Name();
  if (auto* s = std::get_if<WindowSizeMsg>(&msg)) {
    return "size:" + std::to_string(s->width) + "x" + std::to_string(s->height);
  }
  return "answer:" + std::get<Answer>(msg).text;
}

// Compares the flag words and control characters one by one; memcmp would also look at padding
// bytes. Line speeds are not compared.
bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// Runs a program that starts with the command first, logs each message and quits on a key named
// exactly q. It blocks until the loop has ended, so a test that must act meanwhile calls it on a
// second thread. log is held by reference and must outlive the run.
base::Result<int> RunRecording(Log& log, int in, int out, Cmd<Msg> first) {
  auto init = [first](const Model&) { return first; };
  auto update = [&log](Model m, Msg msg) -> std::pair<Model, Cmd<Msg>> {
    log.Add(Describe(msg));
    ++m.updates;
    if (auto* k = std::get_if<KeyMsg>(&msg); k && k->Name() == "q") return {m, Cmd<Msg>::Quit()};
    return {m, {}};
  };
  auto view = [](const Model& m) { return "updates: " + std::to_string(m.updates); };
  return RunWith<Msg>(Model{}, init, update, view,
                      ProgramOptions{.input_fd = in, .output_fd = out});
}

TEST(ProgramTest, KeysCommandsAndQuitThroughATerminal) {
  Pty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  Log log;
  struct Inner {
    std::string text;
  };
  Cmd<Inner> inner([] { return Inner{"b"}; });
  Cmd<Msg> first = Cmd<Msg>::Batch({
      Cmd<Msg>([] { return Msg(Answer{"a"}); }),
      inner.Map<Msg>([](Inner i) { return Msg(Answer{"mapped:" + i.text}); }),
      {},
      // Quitting must not wait for this one.
      Cmd<Msg>([] {
        // Ten times the 2 s allowed for quitting below; the command takes no stop token, so the
        // loop cannot cut the sleep short.
        std::this_thread::sleep_for(20s);
        return Msg(Answer{"slow"});
      }),
  });
  std::atomic<bool> done{false};
  base::Result<int> status;
  std::thread loop([&] {
    status = RunRecording(log, pty.slave, pty.slave, first);
    // Set after status, so the test can put a time limit on the end of the loop; join itself has
    // none.
    done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return log.Has("answer:a") && log.Has("answer:mapped:b"); }));
  EXPECT_EQ(log.Snapshot().front(), "size:80x30");  // the size comes before any answer or key

  const std::pair<std::string_view, std::string> steps[] = {
      {"qq", "key:qq"},        // one read, one key of two characters: no quit
      {"\x03", "key:ctrl+c"},  // no SIGINT from the terminal
      {"\x1b", "key:esc"},     // a lone ESC after the time-out
      {"\x1b[1;2C", "key:shift+right"},
  };
  // Each key is awaited before the next is written. Otherwise one read could take the bytes of two
  // steps together, as it does for qq, and the lone ESC could merge with the sequence after it.
  for (const auto& [bytes, want] : steps) {
    pty.Write(bytes);
    ASSERT_TRUE(WaitFor([&] { return log.Has(want); })) << want;
  }
  pty.Write("q");
  ASSERT_TRUE(WaitFor([&] { return done.load(); }, 2s));
  loop.join();
  EXPECT_TRUE(status.has_value());
  EXPECT_FALSE(log.Has("answer:slow"));

  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameTermios(before, after));
  // Polled, because the reader thread may still be copying the last bytes after the loop has
  // ended.
  ASSERT_TRUE(WaitFor([&] { return pty.Output().ends_with("\x1b[?25h\x1b[?1049l"); }));
  EXPECT_TRUE(pty.Output().starts_with("\x1b[?1049h"));
  EXPECT_NE(pty.Output().find("updates: "), std::string::npos);
}

// Quitting stops a command that waits on its stop token and joins it before Run
// returns; its answer, made after the loop closed, reaches no Update.
TEST(ProgramTest, QuitStopsAndJoinsTheRunningCommands) {
  Pty pty;
  Log log;
  std::atomic<bool> started{false}, stopped{false};
  Cmd<Msg> waits_for_stop([&](std::stop_token stop) {
    started = true;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is never true, so only a stop request ends this wait.
    cv.wait(lock, stop, [] { return false; });
    std::this_thread::sleep_for(50ms);  // a command that takes a moment to wind down
    // Stored after the 50 ms, so a Run that returned without joining would find it still false
    // below. The delay stays well under the half second the loop waits.
    stopped = true;
    return Msg(Answer{"after the stop"});
  });
  base::Result<int> status;
  std::thread loop([&] { status = RunRecording(log, pty.slave, pty.slave, waits_for_stop); });
  ASSERT_TRUE(WaitFor([&] { return started.load() && log.Has("size:80x30"); }));
  pty.Write("q");
  loop.join();
  EXPECT_TRUE(stopped.load()) << "Run returned before the command had ended";
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(log.Has("answer:after the stop"));
}

TEST(ProgramTest, SigtermQuitsAndRestores) {
  Pty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  Log log;
  base::Result<int> status;
  std::atomic<bool> done{false};
  std::thread loop([&] {
    status = RunRecording(log, pty.slave, pty.slave, {});
    done = true;
  });
  // A SIGTERM sent before the loop handles it would end the test process, so a first message is
  // awaited.
  ASSERT_TRUE(WaitFor([&] { return log.Has("size:80x30"); }));
  ::kill(::getpid(), SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return done.load(); }, 2s));
  loop.join();
  EXPECT_TRUE(status.has_value());
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameTermios(before, after));
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(ProgramTest, RunsWhenInputIsNotATerminal) {
  Pty pty;
  // A pipe is no terminal, so the quitting q has to come from a command. Its write end stays open
  // during the run, so the input never reports end of file.
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  Log log;
  Cmd<Msg> quit_soon([] { return Msg(KeyMsg{KeyType::kText, "q", false}); });
  auto status = RunRecording(log, in[0], pty.slave, quit_soon);
  EXPECT_TRUE(status.has_value());
  EXPECT_EQ(log.Snapshot(), (std::vector<std::string>{"size:80x30", "key:q"}));
  ::close(in[0]);
  ::close(in[1]);
}

TEST(ProgramTest, FailsWhenTheTerminalCannotBePrepared) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  Log log;
  auto status = RunRecording(log, in[0], 999, {});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Text(), "error preparing the terminal: bad file descriptor");
  ::close(in[0]);
  ::close(in[1]);
}

long ThreadId() { return ::syscall(SYS_gettid); }

// Delayed messages come from the loop's timer queue: in deadline order, a keyed
// one replacing the pending one of its key, and made on the loop's own thread,
// so a chain of ticks starts no thread at all.
TEST(ProgramTest, DelayedMessagesAreMadeOnTheLoopThread) {
  Pty pty;
  Log log;
  std::atomic<long> loop_thread{0};
  std::atomic<int> other_threads{0};
  // Builds the callback of a delayed message. text is captured by value because the parameter is
  // gone when the loop calls it; the counters are the test's locals and outlive the run.
  auto answer = [&](std::string text) {
    return [&, text](std::chrono::system_clock::time_point) {
      if (ThreadId() != loop_thread.load()) ++other_threads;
      return Msg(Answer{text});
    };
  };
  auto init = [&](const Model&) {
    loop_thread = ThreadId();
    // The list is not in deadline order: late (40 ms) stands before early (10 ms). The 30 ms
    // message takes the place of the 20 ms one that shares its key k, so replaced must not show
    // up.
    return Cmd<Msg>::Batch({
        After<Msg>(40ms, answer("late")),
        After<Msg>(10ms, answer("early")),
        After<Msg>(20ms, answer("replaced"), "k"),
        After<Msg>(30ms, answer("keyed"), "k"),
        After<Msg>(0ms, answer("tick")),
    });
  };
  auto update = [&](Model m, Msg msg) -> std::pair<Model, Cmd<Msg>> {
    auto* a = std::get_if<Answer>(&msg);
    if (!a) return {m, {}};
    log.Add(a->text);
    // The count goes up for ticks alone: ticks 1 to 49 each ask for the next in 1 ms, the 50th
    // asks for none. late, due at 40 ms, may quit first.
    if (a->text == "tick" && ++m.updates < 50) return {m, After<Msg>(1ms, answer("tick"), "tick")};
    if (a->text == "late") return {m, Cmd<Msg>::Quit()};
    return {m, {}};
  };
  auto view = [](const Model&) { return std::string("timers"); };
  auto status = RunWith<Msg>(Model{}, init, update, view,
                             ProgramOptions{.input_fd = pty.slave, .output_fd = pty.slave});
  ASSERT_TRUE(status.has_value());
  // Ticks fall between the other messages at points that depend on timing, so they are counted
  // apart and only a lower bound is checked.
  std::vector<std::string> order;
  int ticks = 0;
  for (const auto& line : log.Snapshot()) {
    if (line == "tick") {
      ++ticks;
    } else {
      order.push_back(line);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"early", "keyed", "late"}));
  EXPECT_GE(ticks, 2);
  EXPECT_EQ(other_threads.load(), 0);
}

// Messages from other threads reach Update through the program's sender while
// the loop runs; before and after, Send says they were dropped.
TEST(ProgramTest, SenderReachesTheRunningLoopOnly) {
  Pty pty;
  Log log;
  Sender<Msg> sender;
  EXPECT_FALSE(sender.Send(Answer{"too early"}));
  EXPECT_FALSE(sender.Ended());  // refused before the loop, not after it
  std::thread from_outside;
  auto init = [&](const Model&) {
    // The copied sender shares the queue. Starting the thread from init puts the Send inside the
    // run; the test relies on the queue being open by then.
    from_outside = std::thread([sender] { sender.Send(Answer{"from outside"}); });
    return Cmd<Msg>();
  };
  auto update = [&](Model m, Msg msg) -> std::pair<Model, Cmd<Msg>> {
    log.Add(Describe(msg));
    if (std::holds_alternative<Answer>(msg)) return {m, Cmd<Msg>::Quit()};
    return {m, {}};
  };
  auto view = [](const Model&) { return std::string(); };
  auto status = RunWith<Msg>(Model{}, init, update, view,
                             ProgramOptions{.input_fd = pty.slave, .output_fd = pty.slave}, sender);
  // Joined before the ASSERT, whose early return would destroy a joinable thread and so terminate
  // the process.
  from_outside.join();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(log.Has("answer:from outside"));
  EXPECT_FALSE(log.Has("answer:too early"));
  EXPECT_FALSE(sender.Send(Answer{"too late"}));
  EXPECT_TRUE(sender.Ended());
}

using SizedMsg = std::variant<KeyMsg, WindowSizeMsg, InputSizeMsg>;

// The size on the input descriptor, or the system's error, before the first window size.
std::vector<std::string> FirstMessages(int input_fd, int output_fd) {
  // Filled by update, which quits once two size messages are in; keys add nothing. The loop sends
  // InputSizeMsg because SizedMsg has it as an alternative.
  std::vector<std::string> seen;
  auto init = [](const Model&) { return Cmd<SizedMsg>(); };
  auto update = [&](Model m, SizedMsg msg) -> std::pair<Model, Cmd<SizedMsg>> {
    if (auto* in = std::get_if<InputSizeMsg>(&msg)) {
      seen.push_back(in->size ? fmt::format("input:{}x{}", in->size->width, in->size->height)
                              : "input error:" + in->size.error().message);
    } else if (auto* size = std::get_if<WindowSizeMsg>(&msg)) {
      seen.push_back(fmt::format("size:{}x{}", size->width, size->height));
    }
    return {m, seen.size() == 2 ? Cmd<SizedMsg>::Quit() : Cmd<SizedMsg>()};
  };
  auto view = [](const Model&) { return std::string(); };
  auto status = RunWith<SizedMsg>(Model{}, init, update, view,
                                  ProgramOptions{.input_fd = input_fd, .output_fd = output_fd});
  EXPECT_TRUE(status.has_value());
  return seen;
}

TEST(ProgramTest, InputSizeComesFirstAsTheSizeOrTheSystemError) {
  Pty pty;
  EXPECT_EQ(FirstMessages(pty.slave, pty.slave),
            (std::vector<std::string>{"input:80x30", "size:80x30"}));
  int null = ::open("/dev/null", O_RDONLY);
  EXPECT_EQ(FirstMessages(null, pty.slave),
            (std::vector<std::string>{"input error:inappropriate ioctl for device", "size:80x30"}));
  ::close(null);
}

// A program that ends on its first messages (standard input no terminal, here) ends before
// the terminal is prepared: not a byte reaches the screen.
TEST(ProgramTest, EndingOnTheFirstMessagesWritesNothing) {
  int screen[2];
  // Without O_NONBLOCK the read below would wait on the empty pipe, since the write end is still
  // open.
  ASSERT_EQ(::pipe2(screen, O_NONBLOCK), 0);
  int null = ::open("/dev/null", O_RDONLY);
  auto init = [](const Model&) { return Cmd<SizedMsg>(); };
  auto update = [](Model m, SizedMsg msg) -> std::pair<Model, Cmd<SizedMsg>> {
    const auto* in = std::get_if<InputSizeMsg>(&msg);
    return {m, in && !in->size ? Cmd<SizedMsg>::Quit() : Cmd<SizedMsg>()};
  };
  auto view = [](const Model&) { return std::string("drawn"); };
  auto status = RunWith<SizedMsg>(Model{}, init, update, view,
                                  ProgramOptions{.input_fd = null, .output_fd = screen[1]});
  EXPECT_TRUE(status.has_value());
  char buf[64];
  EXPECT_EQ(::read(screen[0], buf, sizeof buf), -1);
  EXPECT_EQ(errno, EAGAIN);
  for (int fd : {screen[0], screen[1], null}) ::close(fd);
}

// The fatal end requested by a command, or by a command that throws, comes from
// the loop: the terminal restored, one dated line, status 1 for main to return.
TEST(ProgramDeathTest, FatalCommandEndsTheProcessFromTheLoop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Anchored at the start, and each use ends in a newline and $, so any further line on standard
  // error fails the match.
  const std::string dated = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} ";
  auto run = [](Cmd<Msg> first) {
    Pty pty;
    Log log;
    // std::exit leaves without destroying pty or log, so the join in Pty's destructor is not
    // reached. 99 marks an error from Run and keeps it apart from the 1 expected here.
    std::exit(RunRecording(log, pty.slave, pty.slave, std::move(first)).value_or(99));
  };
  EXPECT_EXIT(run(Cmd<Msg>::Fatal("inappropriate ioctl for device")), ::testing::ExitedWithCode(1),
              dated + "inappropriate ioctl for device\n$");
  EXPECT_EXIT(run(Cmd<Msg>([]() -> Msg { throw std::runtime_error("command failed"); })),
              ::testing::ExitedWithCode(1), dated + "command failed\n$");
}

TEST(TerminalSizeTest, AnswersTheSizeOrTheSystemError) {
  Pty pty;
  auto size = TerminalSize(pty.slave);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 80);
  EXPECT_EQ(size->height, 30);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  auto bad = TerminalSize(p[0]);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "inappropriate ioctl for device");
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
}  // namespace ravlin::tui
