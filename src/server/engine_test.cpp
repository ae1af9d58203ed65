/*
 * Drives EngineHttpClient over a unix socket against a small HTTP server that runs on threads of
 * the test process. A test starts a FakeEngine with a handler that maps a request line to a Reply,
 * makes requests through a client, then compares the client's result and the requests and
 * connections the fake counted. The counters are written by the fake's threads and read by the
 * test, so they share one mutex. Tests that loop over cases remove the socket file before the next
 * fake binds the same path.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "server/connection_pool.h"
#include "server/engine_http.h"
#include "server/engine_url.h"
#include "server/error_details.h"
#include "server/test_util.h"
#include "server/unix_socket.h"

namespace ravlin::server {
namespace {

using namespace std::chrono_literals;

const std::string kFilter = R"({"label":{"com.docker.stack.namespace":true}})";
// The percent-encoded form of kFilter as it stands in a request line: %7B is {, %22 is a quote,
// %3A is a colon and %7D is }. A change to kFilter needs the same change here.
const std::string kFilterQuery =
    "filters=%7B%22label%22%3A%7B%22com.docker.stack.namespace%22%3Atrue%7D%7D";

// An aggregate filled by position, so Reply{"", true} closes without sending a byte and Reply{"",
// false, true} leaves the client waiting.
struct Reply {
  std::string bytes;
  bool close = false;  // close the connection after the reply
  bool hang = false;   // read the request and never answer
};

// The blank line that ends the head follows headers directly, so a non-empty headers must bring
// its own \r\n. Ok("OK") carries Content-Length: 2.
Reply Ok(const std::string& body, const std::string& headers = "") {
  return {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body};
}

// A tiny Engine on a unix socket for the faults a real one does not show, and
// to see which requests were made.
class FakeEngine {
 public:
  using Handler = std::function<Reply(const std::string& request_line)>;

  // Binds and listens before the thread starts, so a client may connect as soon as the constructor
  // returns. The path must not exist yet, or bind fails.
  FakeEngine(const std::string& path, Handler handler) : handler_(std::move(handler)) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the array, and addr starts zeroed, so the path always ends
    // in a zero byte.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_, 16), 0);
    acceptor_ = std::thread([this] { Accept(); });
  }

  // The shutdown makes the blocked accept4 fail, which ends Accept. Only after that join is it
  // certain that fds_ and conns_ grow no more, so the connections can be shut down and their
  // threads collected.
  ~FakeEngine() {
    ::shutdown(listen_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_);
    std::vector<std::thread> conns;
    {
      std::lock_guard lock(mu_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
      // The threads are moved out so that the joins run without mu_. Serve takes mu_ when its read
      // ends, and joining it with the lock held would deadlock.
      conns.swap(conns_);
    }
    for (auto& t : conns) t.join();
  }

  std::vector<std::string> Requests() {
    // Returns a copy made under the lock, since Serve threads may still be appending.
    std::lock_guard lock(mu_);
    return requests_;
  }
  int Accepted() {
    std::lock_guard lock(mu_);
    return accepted_;
  }
  int ClosedByClient() {
    std::lock_guard lock(mu_);
    return closed_by_client_;
  }
  // Requests that came before the answer to the one ahead of them.
  int Pipelined() {
    std::lock_guard lock(mu_);
    return pipelined_;
  }

 private:
  void Accept() {
    for (;;) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      // Held until the thread is stored, so the count, the descriptor and the thread of a
      // connection appear together.
      std::lock_guard lock(mu_);
      ++accepted_;
      fds_.push_back(fd);
      conns_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Cuts requests out of the byte stream at the blank line and answers them in order. Bytes past
  // the blank line stay in the buffer for the next round. Bodies are not looked for, which is
  // enough for the GET requests made here.
  void Serve(int fd) {
    std::string in;
    char buf[4096];
    bool answered = false;  // and nothing read since
    for (;;) {
      auto end = in.find("\r\n\r\n");
      if (end == std::string::npos) {
        // Reaching a read means no further request was waiting whole in the buffer, so the next
        // one does not count as pipelined.
        answered = false;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
          std::lock_guard lock(mu_);
          // Only an end of stream counts as closed by the client; a read error ends the connection
          // uncounted.
          if (n == 0) ++closed_by_client_;
          break;
        }
        in.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      std::string line = in.substr(0, in.find("\r\n"));
      line = line.substr(0, line.rfind(' '));  // drop " HTTP/1.1"
      in.erase(0, end + 4);
      {
        std::lock_guard lock(mu_);
        // Recorded before the handler runs, so a request that is never answered still shows up in
        // Requests(). The cancel test waits for exactly that.
        requests_.push_back(line);
        // Adds 1 when this request was already buffered as the one before it was answered. With
        // "/_ping" and "/v1.41/info" in one read, the first adds 0, the second adds 1.
        pipelined_ += answered;
      }
      // Runs without mu_ on the connection's own thread, so a handler may be called by several
      // threads at once.
      Reply reply = handler_(line);
      // Goes back to reading with the connection open, so the client sees silence and not an end
      // of stream.
      if (reply.hang) continue;
      [[maybe_unused]] auto n = ::write(fd, reply.bytes.data(), reply.bytes.size());
      answered = true;
      if (reply.close) {
        ::shutdown(fd, SHUT_RDWR);
        // Leaves without another read, so a close made by the fake is not added to
        // closed_by_client_.
        break;
      }
    }
  }

  Handler handler_;
  int listen_ = -1;
  std::thread acceptor_;
  // Guards the descriptors, threads, requests and counters below.
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> conns_;
  std::vector<std::string> requests_;
  int accepted_ = 0;
  int closed_by_client_ = 0;
  int pipelined_ = 0;
};

// The default handler. It offers 1.43, above the 1.41 the client settles on, and answers under
// whatever version prefix the path has.
Reply Engine(const std::string& line) {
  if (line == "GET /_ping") return Ok("OK", "API-Version: 1.43\r\n");
  if (line.ends_with("/info")) return Ok(R"({"swarm":{"localNodeState":"active"}})");
  if (line.find("/services?") != std::string::npos) {
    return Ok(R"([{"ID":"a","Spec":{"Name":"web_app","Labels":{"com.docker.stack.namespace":"web",)"
              R"("tessaly.web.version":"1.2.0+5.4"}}},{"ID":"b","Spec":{"Name":"x"}}])");
  }
  return {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
}

class EngineFake : public ::testing::Test {
 protected:
  // Without a version the client has to ask the ping for one. Tests that fix it see their own
  // request as the first.
  EngineHttpClient Client(std::optional<std::string> version = std::nullopt,
                          std::chrono::milliseconds request_timeout = 5s) {
    EngineHttpSettings s;
    s.dial = UnixSocketDialer(socket_);
    s.api_version = std::move(version);
    s.request_timeout = request_timeout;
    return EngineHttpClient(std::move(s));
  }

  TempDir dir_;
  // Built from dir_, which must therefore be declared first.
  std::string socket_ = dir_.Sub("e.sock");
};

// The fake offers 1.43 and the requests go out at 1.41, so the lower of the two sides wins. The
// second service has no labels at all and must read as an empty map, not as an error.
TEST_F(EngineFake, NegotiatesTheLowerVersionAndReadsLabels) {
  FakeEngine fake(socket_, Engine);
  auto cl = Client();
  auto info = cl.SystemInfo();
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->swarm_local_node_state, "active");  // member names in any case
  auto services = cl.ServiceList(kFilter);
  ASSERT_TRUE(services) << services.error().Text();
  ASSERT_EQ(services->size(), 2u);
  EXPECT_EQ((*services)[0].spec_labels.at("tessaly.web.version"), "1.2.0+5.4");
  EXPECT_TRUE((*services)[1].spec_labels.empty());
  // From 1.41 on, the list also gives each service's task counts.
  EXPECT_EQ(fake.Requests(),
            (std::vector<std::string>{"GET /_ping", "GET /v1.41/info",
                                      "GET /v1.41/services?" + kFilterQuery + "&status=true"}));
  EXPECT_EQ(fake.Accepted(), 1);  // one connection, reused
}

TEST_F(EngineFake, TaskCountsAskedFromVersion141On) {
  const std::pair<std::string, std::string> cases[] = {
      {"1.40", "GET /v1.40/services?" + kFilterQuery},
      {"1.41", "GET /v1.41/services?" + kFilterQuery + "&status=true"},
      {"1.43", "GET /v1.43/services?" + kFilterQuery + "&status=true"},
  };
  for (const auto& [version, want] : cases) {
    // A fake leaves its socket file behind when it is destroyed, and bind fails on a path that
    // exists.
    std::filesystem::remove(socket_);
    FakeEngine fake(socket_, [](const std::string& line) {
      if (!line.ends_with("&status=true")) return Engine(line);
      return Ok(
          R"([{"Spec":{"Name":"web_app","TaskTemplate":{"ContainerSpec":)"
          R"({"Image":"nginx:1.25"}}},"ServiceStatus":{"RunningTasks":2,"DesiredTasks":3}}])");
    });
    auto services = Client(version).ServiceList(kFilter);
    ASSERT_TRUE(services) << services.error().Text();
    EXPECT_EQ(fake.Requests(), std::vector<std::string>{want});
    // The answer at 1.40 comes from Engine, whose two services carry no image or task counts to
    // compare.
    if (version == "1.40") continue;
    ASSERT_EQ(services->size(), 1u);
    EXPECT_EQ(services->front().name, "web_app");
    EXPECT_EQ(services->front().image, "nginx:1.25");
    EXPECT_EQ(services->front().running_tasks, 2u);
    EXPECT_EQ(services->front().desired_tasks, 3u);
  }
}

// Versions compare by number: 1.9 is below 1.41 and is kept, though as text it would sort above.
// The header counts even on a 500 answer; without one, or without any answer, the client falls
// back to 1.24.
TEST_F(EngineFake, VersionFromThePing) {
  struct Case {
    Reply ping;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Ok("OK", "API-Version: 1.30\r\n"), "1.30"},
      {Ok("OK", "API-Version: 1.41\r\n"), "1.41"},
      {Ok("OK", "API-Version: 1.9\r\n"), "1.9"},
      {Ok("OK"), "1.24"},
      {Reply{"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"}, "1.24"},
      {Reply{
           "HTTP/1.1 500 Internal Server Error\r\nAPI-Version: 1.40\r\nContent-Length: 0\r\n\r\n"},
       "1.40"},
      {Reply{"", true}, "1.24"},  // the ping fails
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::filesystem::remove(socket_);
    FakeEngine fake(socket_, [&](const std::string& line) {
      return line == "GET /_ping" ? c.ping : Engine(line);
    });
    auto cl = Client();
    EXPECT_EQ(cl.APIVersion(), c.want);
    ASSERT_TRUE(cl.SystemInfo());
    // Looks at the last request only, which leaves open how many pings came before it.
    EXPECT_EQ(fake.Requests().back(), "GET /v" + c.want + "/info");
  }
}

TEST_F(EngineFake, FixedVersionSkipsThePing) {
  FakeEngine fake(socket_, Engine);
  auto cl = Client("1.35");
  ASSERT_TRUE(cl.SystemInfo());
  ASSERT_TRUE(cl.ServiceList(kFilter));
  EXPECT_EQ(fake.Requests(),
            (std::vector<std::string>{"GET /v1.35/info", "GET /v1.35/services?" + kFilterQuery}));
}

TEST_F(EngineFake, BadAnswers) {
  // Prefix of the faults met while connecting or reading the HTTP answer. Answers that arrive
  // whole but cannot be decoded, or that report an error, have prefixes of their own.
  const std::string url = "error during connect: Get \"http://docker.invalid/v1.41/info\": ";
  struct Case {
    Reply reply;
    std::string want;
  };
  // The cut-off body promises 100 bytes, sends 9 and closes; left open, the client would wait for
  // the rest. The unfinished JSON is 27 characters long, so its error is at column 28. An error
  // answer with an empty body falls back to the status text.
  const std::vector<Case> cases = {
      {Reply{"garbage\r\n\r\n", true}, url + "malformed HTTP response: bad version"},
      {Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"Swarm\":", true},
       url + "unexpected EOF"},
      {Reply{"", true}, url + "EOF"},
      {Ok("{\"Swarm\":{\"LocalNodeState\":"),
       "reading the system information: [json.exception.parse_error.101] parse error at line 1, "
       "column 28: syntax error while parsing value - unexpected end of input; expected '[', '{', "
       "or a literal"},
      {Ok("<html>"),
       "reading the system information: [json.exception.parse_error.101] parse error at line 1, "
       "column 1: syntax error while parsing value - invalid literal; last read: '<'"},
      {Ok(R"({"Swarm":{"LocalNodeState":3}})"),
       "reading the system information: cannot decode Swarm.LocalNodeState: not a text"},
      {Reply{"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 18\r\n\r\n"
             "{\"message\":\"boom\"}"},
       "Error response from daemon: boom"},
      {Reply{"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"},
       "Error response from daemon: 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::filesystem::remove(socket_);
    FakeEngine fake(socket_, [&](const std::string&) { return c.reply; });
    auto info = Client("1.41").SystemInfo();
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().Text(), c.want);
  }
}

// One label that is not a text fails the whole list; the service is not skipped.
TEST_F(EngineFake, ServiceListWithBadLabels) {
  FakeEngine fake(socket_, [](const std::string&) {
    return Ok(R"([{"Spec":{"Labels":{"com.docker.stack.namespace":1}}}])");
  });
  auto services = Client("1.41").ServiceList(kFilter);
  ASSERT_FALSE(services);
  EXPECT_EQ(services.error().Text(),
            "reading the service list: cannot decode Spec.Labels: the value of "
            "com.docker.stack.namespace is not a text");
}

TEST_F(EngineFake, RequestNeverAnsweredEndsAfterTheTimeLimit) {
  FakeEngine fake(socket_, [](const std::string&) { return Reply{"", false, true}; });
  auto info = Client("1.41", 300ms).SystemInfo();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().Text(),
            "error during connect: Get \"http://docker.invalid/v1.41/info\": no answer from the "
            "Engine within 300ms");
}

TEST_F(EngineFake, RequestNeverAnsweredTimesOutWithItsKind) {
  FakeEngine fake(socket_, [](const std::string&) { return Reply{"", false, true}; });
  auto info = Client("1.41", 100ms).SystemInfo();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().kind, base::ErrorKind::kTimeout);
}

// Cancel from another thread ends a request the Engine never answers (no time limit
// would), and every later request fails at once without a new connection.
TEST_F(EngineFake, CancelEndsARequestInFlightAndEveryLaterOne) {
  FakeEngine fake(socket_, [](const std::string&) { return Reply{"", false, true}; });
  // An hour, so that within the test only Cancel can end the request.
  auto cl = Client("1.41", std::chrono::hours(1));
  // Written by the request thread and read only after the join.
  base::Result<EngineInfo> info;
  std::thread request([&] { info = cl.SystemInfo(); });
  // Waits up to 500 times 10ms, 5 seconds in all, for the fake to record the request, so that
  // Cancel meets it in flight and not before it was sent.
  for (int i = 0; i < 500 && fake.Requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(fake.Requests().size(), 1u);
  cl.Cancel();
  request.join();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().Text(),
            "error during connect: Get \"http://docker.invalid/v1.41/info\": context canceled");
  EXPECT_EQ(info.error().kind, base::ErrorKind::kCancelled);
  auto later = cl.ServiceList(kFilter);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Text(),
            "error during connect: Get \"http://docker.invalid/v1.41/services?" + kFilterQuery +
                "&status=true\": context canceled");
  // Still one connection: the later request failed without dialing, and the cancelled connection
  // was not kept for reuse.
  EXPECT_EQ(fake.Accepted(), 1);
  EXPECT_EQ(cl.IdleConnections(), 0u);
}

// An Engine error answer is of kind kEngine; a refused socket of kind kRefused.
TEST_F(EngineFake, ErrorAnswersAndRefusedSocketsHaveTheirKinds) {
  {
    // The message in the body takes the place of the status text, which is used when the body is
    // empty.
    FakeEngine fake(socket_, [](const std::string&) {
      const std::string body = R"({"message":"This node is not a swarm manager."})";
      return Reply{"HTTP/1.1 503 Service Unavailable\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body};
    });
    auto services = Client("1.41").ServiceList(kFilter);
    ASSERT_FALSE(services);
    EXPECT_EQ(services.error().Text(),
              "Error response from daemon: This node is not a swarm manager.");
    EXPECT_TRUE(services.error().Is(kEngineAnswer));
  }
  // A socket file nobody listens on any more refuses the connection.
  auto info = Client("1.41").SystemInfo();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().Text(),
            "error during connect: Get \"http://docker.invalid/v1.41/info\": "
            "dial unix " +
                socket_ + ": connect: connection refused");
  EXPECT_EQ(info.error().kind, base::ErrorKind::kUnavailable);
  EXPECT_TRUE(info.error().Is(kRefused));
}

TEST_F(EngineFake, ReusedConnectionClosedByTheEngineIsRetriedOnANewOne) {
  // Closes after each answer without saying so: the next request meets a dead connection.
  FakeEngine fake(socket_, [](const std::string& line) {
    Reply r = Engine(line);
    r.close = true;
    return r;
  });
  auto cl = Client("1.41");
  ASSERT_TRUE(cl.SystemInfo());
  // Gives the fake time to shut the connection down, so that the second request finds it dead.
  std::this_thread::sleep_for(50ms);
  auto again = cl.SystemInfo();
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(fake.Accepted(), 2);
}

// The client has no timer: the pool that keeps it closes it after the idle time.
TEST_F(EngineFake, IdleConnectionsCloseAfterTheIdleTime) {
  FakeEngine fake(socket_, Engine);
  ConnectionPool pool(
      [&](const std::string&, std::stop_token) -> base::Result<std::shared_ptr<EngineClient>> {
        EngineHttpSettings s;
        s.dial = UnixSocketDialer(socket_);
        s.api_version = "1.41";
        return std::make_shared<EngineHttpClient>(std::move(s));
      },
      {.idle_timeout = 200ms});
  std::size_t idle = 0;
  const auto info = [&](EngineClient& c) -> base::Status {
    if (auto got = c.SystemInfo(); !got) return base::Fail(got.error());
    // The pool hands out the EngineClient interface, while the idle count belongs to the HTTP
    // client. It is taken inside Use, where the client is certain to exist.
    idle = dynamic_cast<EngineHttpClient&>(c).IdleConnections();
    return {};
  };
  ASSERT_TRUE(pool.Use("default", {}, info));
  EXPECT_EQ(idle, 1u);
  // Three times the idle time, to leave room for a slow machine.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(pool.Open(), 0u);
  EXPECT_EQ(fake.ClosedByClient(), 1);
  ASSERT_TRUE(pool.Use("default", {}, info));  // a new connection
  EXPECT_EQ(fake.Accepted(), 2);
  pool.CloseAll();  // a client that is gone leaves no connection open
  // The fake counts a close only when its thread reads the end of the stream, a little after
  // CloseAll.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(fake.ClosedByClient(), 2);
}

// The ping and the information go out together, at the highest version; an
// older Engine, or a ping that fails, takes the one-by-one road.
TEST_F(EngineFake, GreetAsksThePingAndTheInformationInOneWrite) {
  struct Case {
    std::string name;
    std::string ping;  // the ping's answer: its API-Version, "fail" or "none"
    std::vector<std::string> want;
    int pipelined;
  };
  // The information is asked at 1.41 before the ping's answer is known. At 1.43 or 1.41 that
  // answer stands. At 1.40 the fake refuses it and the client asks again at 1.40; with no version
  // it asks again at 1.24, although the first answer was good.
  const Case cases[] = {
      {"newer", "1.43", {"GET /_ping", "GET /v1.41/info"}, 1},
      {"same", "1.41", {"GET /_ping", "GET /v1.41/info"}, 1},
      {"older", "1.40", {"GET /_ping", "GET /v1.41/info", "GET /v1.40/info"}, 1},
      {"no version", "none", {"GET /_ping", "GET /v1.41/info", "GET /v1.24/info"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(socket_);
    FakeEngine fake(socket_, [&](const std::string& line) -> Reply {
      if (line == "GET /_ping") {
        return c.ping == "none" ? Ok("OK") : Ok("OK", "API-Version: " + c.ping + "\r\n");
      }
      if (line == "GET /v1.41/info" && c.ping == "1.40") {
        // The length must match the two bytes of the body, because the repeated request uses the
        // same connection.
        return {"HTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\n\r\n{}"};
      }
      return Engine(line);
    });
    auto cl = Client();
    auto info = cl.Greet();
    ASSERT_TRUE(info) << info.error().Text();
    EXPECT_EQ(info->swarm_local_node_state, "active");
    EXPECT_EQ(fake.Requests(), c.want);
    // Stays 1 where three requests were made: the third went out only after the first two answers
    // were read.
    EXPECT_EQ(fake.Pipelined(), c.pipelined);
    EXPECT_EQ(fake.Accepted(), 1);
  }
}

// A fixed version needs no ping: the information alone.
TEST_F(EngineFake, GreetWithAFixedVersionAsksTheInformationAlone) {
  FakeEngine fake(socket_, Engine);
  auto cl = Client("1.40");
  ASSERT_TRUE(cl.Greet());
  EXPECT_EQ(fake.Requests(), (std::vector<std::string>{"GET /v1.40/info"}));
}

TEST_F(EngineFake, ConcurrentRequestsOnOneClient) {
  FakeEngine fake(socket_, Engine);
  auto cl = Client();
  std::vector<std::thread> threads;
  // Atomic because eight threads add to it; 8 threads with 5 lists each make the 40 expected
  // below.
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) ok += cl.ServiceList(kFilter).has_value();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
  // However many connections the threads opened, at most two are kept idle.
  EXPECT_LE(cl.IdleConnections(), 2u);
}

// No fake is started, so the socket file does not exist and the dial error differs from that of a
// file nobody listens on. The ping fails too, which is why the address names 1.24.
TEST_F(EngineFake, NoEngineAtTheSocket) {
  EngineHttpSettings s;
  s.dial = UnixSocketDialer(socket_);
  s.base_url = "http://" + QueryEscape(socket_);
  auto info = EngineHttpClient(std::move(s)).SystemInfo();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().Text(), "error during connect: Get \"http://" + QueryEscape(socket_) +
                                     "/v1.24/info\": dial unix " + socket_ +
                                     ": connect: no such file or directory");
}

}  // namespace
}  // namespace ravlin::server
