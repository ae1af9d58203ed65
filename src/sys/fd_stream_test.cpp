// Deadlines of the descriptor wait: a pipe whose other end never speaks (or
// never reads) ends a read or write with a time-out, not a wait without end.
#include "sys/fd_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sys/fd.h"

namespace ravlin::sys {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(FdStreamDeadline, ReadFromAPipeThatNeverSpeaksTimesOut) {
  auto pipe = MakePipe();
  ASSERT_TRUE(pipe);
  FdStream in(std::move(pipe->read), "|0");
  in.SetDeadline(Clock::now() + 50ms);
  char buf[16];
  auto r = in.Read(buf);
  ASSERT_FALSE(r.Ok());
  EXPECT_FALSE(r.eof);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(r.err->Text(), "read |0: i/o timeout");
  EXPECT_EQ(r.err->kind, base::ErrorKind::kTimeout);

  // Bytes that are there are read whatever the deadline; without one, it waits for them.
  ASSERT_EQ(::write(pipe->write.Get(), "hi", 2), 2);
  r = in.Read(buf);
  ASSERT_TRUE(r.Ok()) << (r.eof ? "end of stream" : r.err->Text());
  EXPECT_EQ(std::string(buf, r.count), "hi");
  in.SetDeadline(std::nullopt);
  std::thread late([&] {
    std::this_thread::sleep_for(100ms);
    [[maybe_unused]] auto n = ::write(pipe->write.Get(), "x", 1);
  });
  r = in.Read(buf);
  late.join();
  ASSERT_TRUE(r.Ok()) << (r.eof ? "end of stream" : r.err->Text());
  EXPECT_EQ(std::string(buf, r.count), "x");
}

TEST(FdStreamDeadline, WriteToAPipeNobodyReadsTimesOut) {
  auto pipe = MakePipe();
  ASSERT_TRUE(pipe);
  FdStream out(std::move(pipe->write), "|1");
  out.SetDeadline(Clock::now() + 50ms);
  const std::vector<char> big(1 << 20, 'x');  // more than the pipe holds
  auto r = out.Write(big);
  ASSERT_FALSE(r.Ok());
  EXPECT_GT(r.count, 0u);
  EXPECT_LT(r.count, big.size());
  EXPECT_EQ(r.err->Text(), "write |1: i/o timeout");
  EXPECT_EQ(r.err->kind, base::ErrorKind::kTimeout);
}

// A deadline set from another thread reaches a read that already waits, and a
// close still ends one that waits under a deadline.
TEST(FdStreamDeadline, ReachesAWaitingRead) {
  auto pipe = MakePipe();
  ASSERT_TRUE(pipe);
  FdStream in(std::move(pipe->read), "|0");
  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    in.SetDeadline(Clock::now());
  });
  char buf[16];
  auto r = in.Read(buf);  // no deadline when it starts: only the new one can end it
  setter.join();
  ASSERT_FALSE(r.Ok());
  EXPECT_EQ(r.err->kind, base::ErrorKind::kTimeout);

  in.SetDeadline(Clock::now() + 1h);
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    in.Close();
  });
  r = in.Read(buf);
  closer.join();
  ASSERT_TRUE(r.err) << "a read our close ended reads as closed, not as the end";
  EXPECT_EQ(r.err->Text(), "read |0: file already closed");
  EXPECT_EQ(r.err->kind, base::ErrorKind::kOther);
}

// The end of the stream is a state of its own, not an error: the bytes before
// it arrive first, then every read reports the end with no error.
TEST(FdStreamEnd, ClosedWriterGivesTheEndWithoutAnError) {
  auto pipe = MakePipe();
  ASSERT_TRUE(pipe);
  FdStream in(std::move(pipe->read), "|0");
  ASSERT_EQ(::write(pipe->write.Get(), "last", 4), 4);
  pipe->write.Reset();
  char buf[16];
  auto r = in.Read(buf);
  ASSERT_TRUE(r.Ok()) << (r.eof ? "end of stream" : r.err->Text());
  EXPECT_EQ(std::string(buf, r.count), "last");
  for (int i = 0; i < 2; ++i) {
    r = in.Read(buf);
    EXPECT_TRUE(r.eof);
    EXPECT_FALSE(r.err.has_value()) << r.err->Text();
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.count, 0u);
  }
}

// A socket read and written both ways: each direction closes on its own, the peer
// learns of it at once, and a read that waits ends with its direction.
TEST(FdStreamSocket, EachDirectionClosesOnItsOwn) {
  auto pair = MakeSocketPair();
  ASSERT_TRUE(pair);
  FdStream s(std::move(pair->ours), FdStream::TwoWay{"|0", "|1"});
  const int peer = pair->theirs.Get();
  char buf[16];
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    s.CloseRead();
  });
  auto r = s.Read(buf);
  closer.join();
  ASSERT_TRUE(r.err) << "a read our close ended reads as closed, not as the end";
  EXPECT_EQ(r.err->Text(), "read |0: file already closed");
  ASSERT_TRUE(s.Write(std::string_view("still")).Ok());  // the other direction goes on
  ASSERT_EQ(::read(peer, buf, sizeof buf), 5);
  s.CloseWrite();
  EXPECT_EQ(::read(peer, buf, sizeof buf), 0);  // the end, although the descriptor was ours
  auto w = s.Write(std::string_view("x"));
  ASSERT_TRUE(w.err);
  EXPECT_EQ(w.err->Text(), "write |1: file already closed");
}

// No descriptor besides the stream's own, however many streams and waits there are.
TEST(FdStreamSocket, AStreamHoldsOnlyItsDescriptor) {
  auto count = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  std::vector<UniqueFd> peers;
  std::vector<std::unique_ptr<FdStream>> streams;
  char buf[4];
  auto wait_once = [&](FdStream& s) {
    s.SetDeadline(Clock::now() + 1ms);
    return s.Read(buf);  // a wait, which times out
  };
  {
    auto pair = MakeSocketPair();
    ASSERT_TRUE(pair);
    FdStream warm(std::move(pair->ours), "warm", true);
    EXPECT_EQ(wait_once(warm).err->kind, base::ErrorKind::kTimeout);  // makes this thread's wake-up
  }
  const int before = count();
  for (int i = 0; i < 10; ++i) {
    auto pair = MakeSocketPair();
    ASSERT_TRUE(pair);
    peers.push_back(std::move(pair->theirs));
    streams.push_back(std::make_unique<FdStream>(std::move(pair->ours), "s", true));
    EXPECT_EQ(wait_once(*streams.back()).err->kind, base::ErrorKind::kTimeout);
  }
  EXPECT_EQ(count(), before + 20);  // the ten pairs, nothing else
}

}  // namespace
}  // namespace ravlin::sys
