// The demo's catalogue service as the program meets it (its own retrying client through the
// proxy, trusting the CA file), and the service's limits with the inputs that break them.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "http/client.h"
#include "support/fake_env.h"
#include "request_head.h"
#include "service.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace ravlin::demo_catalogue {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kUrl = "https://recipes.tessaly.org/recipes.json";
constexpr const char* kBody = R"({"gitea": {"name": "gitea"}})";
constexpr const char* kDate = "Sun, 20 Dec 2026 04:00:00 GMT";

// Limits not set here keep their defaults; a test that needs tighter ones changes the returned
// copy.
Options DemoOptions() {
  Options o;
  o.host = "recipes.tessaly.org";
  o.path = "/recipes.json";
  o.body = kBody;
  o.last_modified = kDate;
  return o;
}

// Returns null after recording the failure, so each test asserts on the pointer before using it.
// ASSERT_TRUE cannot be used here because it needs a function returning void.
std::unique_ptr<Service> StartService(Options o = DemoOptions()) {
  auto s = Service::Start(std::move(o));
  EXPECT_TRUE(s) << s.error().Text();
  return s ? std::move(*s) : nullptr;
}

// Returns a connected socket that the caller must close, or -1 if the connection is refused.
int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // After 5 s without data recv fails, so a server that neither answers nor closes makes a test
  // fail instead of hang.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Everything the server sends until it closes (or 5 s pass).
std::string ReadToClose(int fd) {
  std::string out;
  char buf[4096];
  // Ends on 0, when the server closed, and on -1, for a time-out or a reset; the caller sees the
  // bytes received up to then either way.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string Exchange(int port, std::string_view request) {
  int fd = Connect(port);
  // A distinct text, so that a test can tell a port nobody listens on from a server that accepts
  // and closes without answering, which gives "".
  if (fd < 0) return "no connection";
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out = ReadToClose(fd);
  ::close(fd);
  return out;
}

// The same over TLS, without verification: the server's own limits are under test here.
std::string TlsExchange(int port, std::string_view request) {
  // A failed handshake gives "", the same as a server that closes without answering.
  int fd = Connect(port);
  SSL_CTX* tls_context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(tls_context);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, "recipes.tessaly.org");
  std::string out;
  if (SSL_connect(ssl) == 1 &&
      SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
    char buf[4096];
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  }
  // SSL_set_fd does not hand over ownership of the socket, so it is closed separately, after the
  // SSL object is done with it.
  SSL_free(ssl);
  SSL_CTX_free(tls_context);
  ::close(fd);
  return out;
}

// Without a line end, find gives npos and the whole text comes back, so "" and "no connection"
// pass through unchanged and show up in a failed comparison.
std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The program's client, with the proxy the demo gives it in HTTPS_PROXY.
struct Client {
  // Holds the CA file that options points to, so it has to live as long as the client is used.
  testsupport::TempDir dir;
  http::Options options;
  // The pauses the client asked for between attempts; empty means it never waited to retry.
  std::vector<std::chrono::seconds> waits;
  Client(const Service& s, bool trust) {
    options = http::OptionsFromEnvironment(testsupport::FakeEnv(
        {{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(s.ProxyPort())}}));
    // Records the pause instead of sleeping, which keeps the tests fast. The lambda holds this, so
    // a Client must stay where it was constructed.
    options.sleep = [this](std::chrono::seconds d) { waits.push_back(d); };
    if (trust) {
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before a request reads it.
      std::ofstream(dir.Sub("ca.pem")) << s.AuthorityPem();
      options.ca_file = dir.Sub("ca.pem");
    }
  }
};

TEST(DemoCatalogue, ServesTheCatalogueThroughTheProxyToAClientTrustingItsCa) {
  auto service = StartService();
  ASSERT_TRUE(service);
  Client c(*service, true);
  auto head = http::Do(c.options, "HEAD", kUrl);
  ASSERT_TRUE(head) << head.error().Text();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("last-modified"), kDate);
  auto get = http::Do(c.options, "GET", kUrl);
  ASSERT_TRUE(get) << get.error().Text();
  EXPECT_EQ(get->body, kBody);
  EXPECT_EQ(get->Header("content-type"), "application/json");
  // Same host, different path: the tunnel is allowed and the 404 comes from the HTTPS server
  // behind it.
  auto other = http::Do(c.options, "GET", "https://recipes.tessaly.org/other.json");
  ASSERT_TRUE(other) << other.error().Text();
  EXPECT_EQ(other->status, 404);
  // None of the three answers, the 404 included, led to a retry.
  EXPECT_THAT(c.waits, IsEmpty());
}

// Verification stays on: without the CA the chain is refused, and the certificate names
// the catalogue's host only.
TEST(DemoCatalogue, CertificateTrustedOnlyThroughTheCaAndOnlyForTheHost) {
  auto service = StartService();
  ASSERT_TRUE(service);
  Client untrusting(*service, false);
  // A certificate failure is final for the client: it gives up after one attempt, as the text
  // below states.
  auto refused = http::Do(untrusting.options, "GET", kUrl);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            std::string("GET ") + kUrl + " giving up after 1 attempt(s): Get \"" + kUrl +
                "\": SSL certificate problem: unable to get local issuer certificate");

  Client trusting(*service, true);
  // Addresses the HTTPS port by IP. The CA is trusted here, so the failure comes from the name
  // alone: the certificate lists only the catalogue's DNS name.
  const std::string direct =
      "https://127.0.0.1:" + std::to_string(service->HttpsPort()) + "/recipes.json";
  auto wrong_name = http::Do(trusting.options, "GET", direct);
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_name.error().Text(),
            "GET " + direct + " giving up after 1 attempt(s): Get \"" + direct +
                "\": SSL: no alternative certificate subject name matches target host name "
                "'127.0.0.1'");
  EXPECT_THAT(untrusting.waits, IsEmpty());
  EXPECT_THAT(trusting.waits, IsEmpty());
}

TEST(DemoCatalogue, ProxyTunnelsToTheCataloguesHostOnly) {
  auto service = StartService();
  ASSERT_TRUE(service);
  const std::string many_headers = [] {
    std::string h;
    // The <= makes kMaxHeaderLines + 1 lines, one more than the parser accepts.
    for (size_t i = 0; i <= kMaxHeaderLines; ++i) h += "X-" + std::to_string(i) + ": y\r\n";
    return h;
  }();
  // "CONNECT " and " HTTP/1.1" take 8 + 9 = 17 bytes. A target of kMaxRequestLine - 17 therefore
  // fills the line exactly, parses, and is refused with 403 for its host; one byte more gives 414.
  // The last two cases name a host that would earn a 403, so their 431 shows that the limits are
  // applied before the target is looked at.
  struct Case {
    const char* name;
    std::string request;
    std::string status_line;
  } cases[] = {
      {"another host", "CONNECT git.tessaly.org:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      {"another port", "CONNECT recipes.tessaly.org:80 HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      {"not a tunnel", "GET http://recipes.tessaly.org/recipes.json HTTP/1.1\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed"},
      {"not HTTP", "hello\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"a control character", "CONNECT recipes.tessaly.org:443 HTTP/1.1\r\nX: a\x1b[2J\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"request line at the limit",
       "CONNECT " + std::string(kMaxRequestLine - 17, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"request line over the limit",
       "CONNECT " + std::string(kMaxRequestLine - 16, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 414 URI Too Long"},
      {"request line without end", std::string(kMaxRequestLine + 1, 'a'),
       "HTTP/1.1 414 URI Too Long"},
      {"head over the limit",
       "CONNECT x:443 HTTP/1.1\r\nX: " + std::string(kMaxHead, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"too many header lines", "CONNECT x:443 HTTP/1.1\r\n" + many_headers + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  // Each case uses a connection of its own, since a refusal ends it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusLine(Exchange(service->ProxyPort(), c.request)), c.status_line);
  }
  // A tunnel: the bytes after the 200 are the HTTPS server's.
  int fd = Connect(service->ProxyPort());
  // Mixed case on purpose: host names compare without regard to case, so this has to match the
  // configured lower-case host.
  std::string connect = "CONNECT Recipes.Tessaly.Org:443 HTTP/1.1\r\nHost: x\r\n\r\n";
  (void)!::send(fd, connect.data(), connect.size(), MSG_NOSIGNAL);
  char buf[256];
  // In TLS the client speaks first, and nothing more has been sent, so the proxy's reply is all
  // there is to read. A failed recv becomes an empty string instead of a huge length.
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
            "HTTP/1.1 200 Connection established\r\n\r\n");
  ::close(fd);
}

TEST(DemoCatalogue, HttpsServerAnswersGetAndHeadOfTheDocumentOnly) {
  auto service = StartService();
  ASSERT_TRUE(service);
  // These go straight to the HTTPS port, without the proxy. TlsExchange reads until the server
  // closes, so the successful GET asks for that with Connection: close; otherwise the read would
  // last until a time-out.
  struct Case {
    const char* name;
    std::string request;
    std::string status_line;
  } cases[] = {
      {"GET", "GET /recipes.json HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
      {"another method", "DELETE /recipes.json HTTP/1.1\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed"},
      {"a body", "GET /recipes.json HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 400 Bad Request"},
      {"head over the limit", "GET / HTTP/1.1\r\nX: " + std::string(kMaxHead, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusLine(TlsExchange(service->HttpsPort(), c.request)), c.status_line);
  }
  std::string get = TlsExchange(service->HttpsPort(),
                                "GET /recipes.json HTTP/1.0\r\n\r\n");  // 1.0: closed after
  EXPECT_THAT(get, HasSubstr("\r\nLast-Modified: " + std::string(kDate) + "\r\n"));
  // The 4 skips the blank line's "\r\n\r\n", leaving exactly the body.
  EXPECT_EQ(get.substr(get.find("\r\n\r\n") + 4), kBody);
}

// Connections over the caps are turned away at once, those that idle are closed, and a
// freed slot serves again.
TEST(DemoCatalogue, CapsOnConnectionsAndIdleTime) {
  Options o = DemoOptions();
  // Caps small enough to fill with three sockets, and an idle time well below the 5 s receive
  // time-out in Connect.
  o.max_tunnels = 2;
  o.max_connections = 1;
  o.idle_timeout = 300ms;
  auto service = StartService(o);
  ASSERT_TRUE(service);

  // Both tunnel slots are taken by connections that have sent nothing, so a connection counts
  // before its request arrives.
  int held[2] = {Connect(service->ProxyPort()), Connect(service->ProxyPort())};
  // Once admitted, this request would get 403 for its host, so a 503 can only come from the cap.
  EXPECT_EQ(StatusLine(Exchange(service->ProxyPort(), "CONNECT x:443 HTTP/1.1\r\n\r\n")),
            "HTTP/1.1 503 Service Unavailable");
  int tls_held = Connect(service->HttpsPort());
  // The single HTTPS slot is held by tls_held. An empty answer, unlike "no connection", means that
  // the server accepted the socket and then closed it.
  EXPECT_EQ(Exchange(service->HttpsPort(), "hello"), "") << "closed without a word";

  // Half a head, then silence: closed after the idle time, which frees the slots.
  (void)!::send(held[0], "CONNECT", 7, MSG_NOSIGNAL);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadToClose(held[0]), "");
  // The 4 s bound lies below the 5 s receive time-out, so a read that ended only because the
  // test's own socket gave up would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "closed by the idle time-out";
  for (int fd : {held[0], held[1], tls_held}) ::close(fd);
  std::string answer;
  // The server may need a moment to release the slots and answers 503 until then, so this polls
  // for up to 50 * 50 ms = 2.5 s plus the exchanges.
  for (int i = 0; i < 50 && StatusLine(answer) != "HTTP/1.1 403 Forbidden"; ++i) {
    std::this_thread::sleep_for(50ms);
    answer = Exchange(service->ProxyPort(), "CONNECT x:443 HTTP/1.1\r\n\r\n");
  }
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 403 Forbidden");
}

// The program: its files appear, and it ends on SIGTERM and when its parent ends.
TEST(DemoCatalogueProgram, WritesItsFilesAndStopsWithSignalOrParent) {
  testsupport::TempDir dir;
  std::ofstream(dir.Sub("recipes.json")) << kBody;
  const std::string cmd = std::string(DEMO_CATALOGUE_BINARY) + " --catalogue " +
                          dir.Sub("recipes.json") + " --out " + dir.Path();
  // A shell as the parent, which waits, then is killed: its child must not outlive it.
  pid_t shell = ::fork();
  // The shell starts the program in the background, writes its process ID to a file and waits. If
  // exec fails, _exit leaves at once, so the forked copy never goes on to run the test itself.
  if (shell == 0) {
    ::execl("/bin/sh", "sh", "-c", (cmd + " & echo $! > " + dir.Sub("pid") + "; wait").c_str(),
            nullptr);
    ::_exit(127);
  }
  auto until = std::chrono::steady_clock::now() + 10s;
  // The program renames this file into place last, after ca.pem and once both servers listen, so
  // its presence means that everything else is ready.
  while (!std::filesystem::exists(dir.Sub("proxy")) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  std::string proxy, pid;
  std::getline(std::ifstream(dir.Sub("proxy")), proxy);
  std::getline(std::ifstream(dir.Sub("pid")), pid);
  ASSERT_THAT(proxy, StartsWith("http://127.0.0.1:"));
  std::ifstream ca(dir.Sub("ca.pem"));
  std::string first;
  std::getline(ca, first);
  EXPECT_EQ(first, "-----BEGIN CERTIFICATE-----");
  // The assertion above has checked the prefix, so what is left after cutting it off starts at the
  // port number.
  const int port = std::stoi(proxy.substr(std::string("http://127.0.0.1:").size()));
  EXPECT_EQ(StatusLine(Exchange(port, "CONNECT x:443 HTTP/1.1\r\n\r\n")), "HTTP/1.1 403 Forbidden");

  ::kill(shell, SIGKILL);
  // SIGKILL cannot be caught, so the shell has no chance to stop its child; the program has to
  // notice the death by itself. This waitpid collects the shell only.
  int st = 0;
  ::waitpid(shell, &st, 0);
  // The program is a grandchild, which waitpid cannot wait for. Its /proc entry goes away once it
  // has ended and been reaped.
  const std::string proc = "/proc/" + pid;
  until = std::chrono::steady_clock::now() + 5s;
  while (std::filesystem::exists(proc) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(std::filesystem::exists(proc)) << "still runs after its parent ended";
  // The port no longer accepts connections, so the listening socket went with the process.
  EXPECT_EQ(Exchange(port, "CONNECT x:443 HTTP/1.1\r\n\r\n"), "no connection");

  // SIGTERM, as the demo script stops it: exit status 0.
  std::filesystem::remove(dir.Sub("proxy"));
  pid_t child = ::fork();
  if (child == 0) {
    ::execl(DEMO_CATALOGUE_BINARY, "demo-catalogue", "--catalogue", dir.Sub("recipes.json").c_str(),
            "--out", dir.Path().c_str(), nullptr);
    ::_exit(127);
  }
  // The first run's file was removed above, or this wait would end at once. The signal must not
  // arrive before the program has blocked it: the default action would then kill the process and
  // WIFEXITED would be false.
  until = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(dir.Sub("proxy")) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  ::kill(child, SIGTERM);
  ::waitpid(child, &st, 0);
  // Requires a normal return from main with status 0; death by the signal itself does not count.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

}  // namespace
}  // namespace ravlin::demo_catalogue
