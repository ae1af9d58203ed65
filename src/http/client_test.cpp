/*
 * Runs the client against scripted local servers and compares the exact error texts, the requests
 * that arrived and the waits that were asked for. Fixture replaces the sleeper with a recorder, so
 * tests of the retries need not sit through the backoff. Tests about stalls and stops do spend
 * real time, with limits cut to a few seconds or less. A server's script must be in place before
 * the request that uses it, and its request count goes on growing until it is cleared.
 */
#include "http/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>
#include <thread>

#include "http/test_gzip_zeros.h"
#include "support/child_peak.h"
#include "support/fake_env.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/tls_cert.h"

namespace ravlin::http {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::Fault;
using testsupport::HttpResponse;
using testsupport::HttpServer;
using testsupport::LogCapture;
using testsupport::Ok;
using testsupport::Status;

// Options whose sleeper records the waits instead of sleeping.
struct Fixture {
  std::vector<seconds> waits;
  Options options;
  Fixture() {
    // The function takes only the time, so Sleeper wraps it and reports each wait as completed. It
    // captures this, so a Fixture must not be copied or moved while its options are in use.
    options.sleep = [this](seconds d) { waits.push_back(d); };
  }
};

TEST(RetryClient, Gives503UpAfterFiveAttemptsWithDoublingWaits) {
  HttpServer server;
  // Given without a count, the answer is repeated for every attempt.
  server.Script("GET", "/recipes.json", Status(503, "busy"));
  Fixture f;
  LogCapture log;
  std::string url = server.Url("/recipes.json");
  auto r = Do(f.options, "GET", url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "GET " + url +
                                  " giving up after 5 attempt(s): unexpected HTTP status 503 "
                                  "Service Unavailable");
  // Five attempts have four gaps; there is no wait after the last one.
  EXPECT_THAT(f.waits, ElementsAre(seconds(1), seconds(2), seconds(4), seconds(8)));
  EXPECT_EQ(server.RequestCount(), 5u);
  EXPECT_EQ(server.ConnectionCount(), 1u) << "the connection is kept between attempts";
  auto lines = log.Lines();
  // One line for the request and one for each of the four retries. A bad status is no transport
  // error, so no "[ERR]" line is added.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[0], HasSubstr("[DEBUG] GET " + url));
  EXPECT_THAT(lines[1],
              HasSubstr("[DEBUG] GET " + url + " (status: 503): retrying in 1s (4 left)"));
  // The fourth wait has i = 3, which leaves 5 - 1 - 3 = 1 attempt.
  EXPECT_THAT(lines[4], HasSubstr("retrying in 8s (1 left)"));
  for (const auto& l : lines)
    EXPECT_TRUE(l.find("level=debug") != l.npos || l.find("DEBU") != l.npos) << l;
}

// An answer without a reason phrase (as every HTTP/2 answer is) is named with
// the standard one.
TEST(RetryClient, GiveUpNamesTheStandardPhraseOfAServerError) {
  std::pair<int, std::string> cases[] = {
      {503, "Service Unavailable"},
      {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [status, phrase] : cases) {
    HttpServer server;
    HttpResponse bare;
    // Sent raw so that the status line ends right after the number. OnHeader then finds no reason
    // text and takes the phrase from StatusText.
    bare.raw = "HTTP/1.1 " + std::to_string(status) + "\r\nContent-Length: 0\r\n\r\n";
    server.Script("GET", "/recipes.json", bare);
    Fixture f;
    std::string url = server.Url("/recipes.json");
    auto r = Do(f.options, "GET", url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "GET " + url +
                                    " giving up after 5 attempt(s): unexpected HTTP status " +
                                    std::to_string(status) + " " + phrase);
  }
}

TEST(RetryClient, RecoversAfterRetries) {
  HttpServer server;
  // The answers are used up in order: 500 once, 502 once, then 200 from there on. That makes two
  // failures and so the waits of 1 and 2 s.
  server.Script("GET", "/x", Status(500), 1);
  server.Script("GET", "/x", Status(502), 1);
  server.Script("GET", "/x", Ok("{}", {{"Last-Modified", "Sun, 20 Dec 2026 04:00:00 GMT"}}));
  Fixture f;
  auto r = Do(f.options, "GET", server.Url("/x"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->status_line, "200 OK");
  EXPECT_EQ(r->body, "{}");
  // The value has colons of its own; only the first colon of the line separates it from the name.
  EXPECT_EQ(r->Header("last-modified"), "Sun, 20 Dec 2026 04:00:00 GMT");
  EXPECT_THAT(f.waits, ElementsAre(seconds(1), seconds(2)));
}

TEST(RetryClient, RetryAfterOn429And503) {
  struct Case {
    int status;
    const char* retry_after;
    std::vector<seconds> waits;
  };
  const Case cases[] = {
      {429, "7", {seconds(7)}},
      {503, "3", {seconds(3)}},
      {429, "Sun, 20 Dec 2026 04:00:00 GMT", {seconds(1)}},  // only whole seconds count
      {500, "7", {seconds(1)}},                              // and only on 429 and 503
  };
  for (const Case& c : cases) {
    HttpServer server;
    // One bad answer and then a good one, so each case has exactly one wait to compare.
    server.Script("HEAD", "/x", Status(c.status, "", {{"Retry-After", c.retry_after}}), 1);
    server.Script("HEAD", "/x", Ok(""));
    Fixture f;
    auto r = Do(f.options, "HEAD", server.Url("/x"));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(f.waits, c.waits) << c.status << " " << c.retry_after;
  }
}

// CheckRetry gives no cause for a 429, so the message ends after the attempt count.
TEST(RetryClient, Persistent429GivesUpWithoutCause) {
  HttpServer server;
  server.Script("HEAD", "/x", Status(429, "", {{"Retry-After", "2"}}));
  Fixture f;
  auto r = Do(f.options, "HEAD", server.Url("/x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "HEAD " + server.Url("/x") + " giving up after 5 attempt(s)");
  // Retry-After replaces the doubling each time; without it the waits would be 1, 2, 4 and 8 s.
  EXPECT_THAT(f.waits, ElementsAre(seconds(2), seconds(2), seconds(2), seconds(2)));
}

TEST(RetryClient, OtherStatusesHandedBackAtOnce) {
  // The 301 has no Location here, so Attempt returns it instead of following it. The 501 is the
  // one 5xx in the list, and it is not retried, unlike the 500, 502 and 503 above.
  for (int status : {200, 204, 301, 304, 400, 401, 404, 501}) {
    HttpServer server;
    server.Script("GET", "/x", Status(status, "<html>not json</html>"));
    Fixture f;
    auto r = Do(f.options, "GET", server.Url("/x"));
    ASSERT_TRUE(r) << status << ": " << r.error().Text();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(server.RequestCount(), 1u) << status;
    EXPECT_THAT(f.waits, IsEmpty()) << status;
  }
}

TEST(RetryClient, ConnectionRefusedIsRetried) {
  int port = testsupport::ClosedPort();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/recipes.json";
  Fixture f;
  auto r = Do(f.options, "HEAD", url);
  ASSERT_FALSE(r);
  // The outer text has the method as given, the inner one the form from OperationWord. The "dial
  // tcp" part is built by TransportError from the system's error number, in place of curl's own
  // words.
  EXPECT_EQ(r.error().Text(), "HEAD " + url + " giving up after 5 attempt(s): Head \"" + url +
                                  "\": dial tcp 127.0.0.1:" + std::to_string(port) +
                                  ": connect: connection refused");
  EXPECT_EQ(f.waits.size(), 4u);
}

TEST(RetryClient, UntrustedCertificateIsNotRetried) {
  HttpServer server({.tls = true});
  server.Script("GET", "/recipes.json", Ok("{}"));
  Fixture f;
  std::string url = server.Url("/recipes.json");
  auto r = Do(f.options, "GET", url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "GET " + url + " giving up after 1 attempt(s): Get \"" + url +
                                  "\": SSL certificate problem: self-signed certificate");
  EXPECT_THAT(f.waits, IsEmpty());
  // The handshake fails before a request is sent, so the server has none to count.
  EXPECT_EQ(server.RequestCount(), 0u);

  testsupport::TempDir dir;  // the same server, trusted: verification passes
  server.WriteCertificate(dir.Sub("ca.pem"));
  // The certificate is self-signed and so serves as its own CA. Only the trust setting changes
  // between the two calls.
  f.options.ca_file = dir.Sub("ca.pem");
  auto ok = Do(f.options, "GET", url);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->body, "{}");
}

// The server's certificate is trusted through the settings' CA file or CA directory
// alone; a file that holds another certificate leaves it untrusted, with no retry.
TEST(RetryClient, TrustFromTheCertificateLocations) {
  HttpServer server({.tls = true});
  server.Script("GET", "/recipes.json", Ok("{}"));
  // Never asked for anything; it only supplies a certificate that does not match the first
  // server's.
  HttpServer other({.tls = true});
  testsupport::TempDir dir;
  server.WriteCertificate(dir.Sub("ca.pem"));
  other.WriteCertificate(dir.Sub("other.pem"));
  std::filesystem::create_directory(dir.Sub("certs"));
  // OpenSSL finds a certificate in a directory by a file name made from a hash of its subject, so
  // under an ordinary name it would not be found.
  server.WriteCertificate(dir.Sub("certs/" + testsupport::HashedName(server.CertificatePem())));
  const std::string url = server.Url("/recipes.json");

  struct Case {
    const char* name;
    std::string ca_file, ca_dir;
    bool trusted;
  } cases[] = {
      {"CA file", dir.Sub("ca.pem"), "", true},
      {"CA directory", "", dir.Sub("certs"), true},
      {"a CA file without it", dir.Sub("other.pem"), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.options.ca_file = c.ca_file;
    f.options.ca_dir = c.ca_dir;
    auto r = Do(f.options, "GET", url);
    if (c.trusted) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->body, "{}");
    } else {
      ASSERT_FALSE(r);
      // One attempt in the text and no waits: a certificate failure is final at once.
      EXPECT_EQ(r.error().Text(), "GET " + url + " giving up after 1 attempt(s): Get \"" + url +
                                      "\": SSL certificate problem: self-signed certificate");
    }
    EXPECT_THAT(f.waits, IsEmpty());
  }
}

TEST(RetryClient, RedirectsFollowedUpToTen) {
  HttpServer server;
  server.Redirect("/old", "/new");
  server.Script("HEAD", "/new", Ok("", {{"Last-Modified", "Sun, 20 Dec 2026 04:00:00 GMT"}}));
  // The two paths point at each other, so the chain has no end of its own.
  server.RedirectLoop("/a", "/b");
  Fixture f;
  auto r = Do(f.options, "HEAD", server.Url("/old"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Header("last-modified"), "Sun, 20 Dec 2026 04:00:00 GMT");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second request must still be a HEAD; a switch to GET would fetch a body nobody asked for.
  EXPECT_EQ(requests[1].method, "HEAD");

  // Drops the two requests made above, so that the count below belongs to the loop alone.
  server.ClearRequests();
  auto loop = Do(f.options, "GET", server.Url("/a"));
  ASSERT_FALSE(loop);
  // The tenth answer's Location, as sent.
  EXPECT_EQ(loop.error().Text(), "GET " + server.Url("/a") +
                                     " giving up after 1 attempt(s): Get \"/a\": stopped after 10 "
                                     "redirects");
  EXPECT_EQ(server.RequestCount(), 10u);
  EXPECT_THAT(f.waits, IsEmpty());
}

TEST(RetryClient, UnsupportedSchemeIsNotRetried) {
  Fixture f;
  // Refused by the scheme check in Attempt before any connection is tried, so the host need not
  // exist.
  auto r = Do(f.options, "GET", "ftp://files.example/recipes.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "GET ftp://files.example/recipes.json giving up after 1 attempt(s): Get "
            "\"ftp://files.example/recipes.json\": unsupported protocol scheme \"ftp\"");
  HttpServer server;
  server.Redirect("/x", "ftp://files.example/recipes.json");
  auto via = Do(f.options, "GET", server.Url("/x"));
  ASSERT_FALSE(via);
  // The same check runs on the next pass of the redirect loop. The inner text then names the
  // redirect's target, while the outer one still names the first URL.
  EXPECT_THAT(via.error().Text(), HasSubstr("giving up after 1 attempt(s): Get \"ftp://"));
  EXPECT_THAT(f.waits, IsEmpty());
}

TEST(RetryClient, NoHeadersOfOurOwn) {
  HttpServer server;
  server.Script("*", "/x", Ok("{}"));
  Fixture f;
  ASSERT_TRUE(Do(f.options, "GET", server.Url("/x")));
  ASSERT_TRUE(Do(f.options, "HEAD", server.Url("/x")));
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> names;
  for (const auto& [k, v] : requests[0].headers) names.push_back(k + ": " + v);
  // The order counts too. Accept is missing because the client's header list removes it, and
  // libcurl sends no User-Agent unless one is set.
  EXPECT_THAT(names, ElementsAre("Host: 127.0.0.1:" + std::to_string(server.Port()),
                                 "Accept-Encoding: gzip"));
  // Just Host: compression is not asked for on a HEAD.
  EXPECT_EQ(requests[1].headers.size(), 1u);
  EXPECT_TRUE(requests[1].body.empty());
}

TEST(ReadJSON, BodyHandedOverWhateverTheStatus) {
  HttpServer server;
  server.Script("GET", "/recipes.json", Status(404, "404 page not found"));
  Fixture f;
  std::string seen;
  auto st =
      ReadJSON(f.options, server.Url("/recipes.json"), [&](std::string_view body) -> base::Status {
        seen = body;
        // An error from decode has to come back word for word, with no method, URL or attempt
        // count put around it.
        return base::Fail("invalid character 'p' after top-level value");
      });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "invalid character 'p' after top-level value");
  EXPECT_EQ(seen, "404 page not found");
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_THAT(f.waits, IsEmpty());
}

TEST(ReadJSON, BodyThatBreaksOffIsAnErrorNotARetry) {
  struct Case {
    Fault fault;
    std::string want;  // after `Get "URL": `
  };
  const Case cases[] = {
      {Fault::kStallMidBody,
       "Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds"},
      {Fault::kCloseMidBody, "transfer closed with 1 bytes remaining to read"},
  };
  for (const Case& c : cases) {
    HttpServer server;
    // The body is two bytes long and stops after the first, which is where the "1 bytes remaining"
    // of the second case comes from.
    server.Script("GET", "/recipes.json", HttpResponse{200, "", {}, "[]", c.fault, std::nullopt});
    Fixture f;
    // Together with the floor of 1 byte a second, this ends the stalled case after about a second
    // and supplies both numbers in its message.
    f.options.stall_timeout = seconds(1);
    f.options.low_speed_bytes = 1;
    bool decoded = false;
    std::string url = server.Url("/recipes.json");
    auto st = ReadJSON(f.options, url, [&](std::string_view) -> base::Status {
      decoded = true;
      return {};
    });
    ASSERT_FALSE(st);
    // There is no "giving up after" here: the headers had arrived, so Do returned an answer and
    // ReadJSON passed on its body_error.
    EXPECT_EQ(st.error().Text(), "Get \"" + url + "\": " + c.want);
    EXPECT_EQ(st.error().kind, c.fault == Fault::kStallMidBody ? base::ErrorKind::kTimeout
                                                               : base::ErrorKind::kOther);
    // Half a document must not reach decode, even where it might happen to parse.
    EXPECT_FALSE(decoded);
    EXPECT_EQ(server.RequestCount(), 1u);
  }
}

// A peer that trickles or stays silent fails each attempt within its limits, as one that
// cannot be reached does: a body at one byte a second once held a poll for as many seconds
// as it had bytes, and a proxy silent after CONNECT for 166 s.
TEST(RetryClient, StalledPeersFailWithinTheAttemptLimits) {
  using std::chrono::milliseconds;
  const std::string slow =
      "Operation too slow. Less than 1024 bytes/sec transferred the last 1 seconds";
  struct Case {
    const char* name;
    const char* method;
    HttpResponse response;  // of the origin, or of the proxy to CONNECT when via_proxy
    bool via_proxy;
    long low_speed_bytes;
    int attempts;       // 1: the answer came and its body broke off
    std::string cause;  // a regular expression, after `Get "URL": `
  };
  // The body is the padding plus the two bytes of "{}", so 100 gives the 102 bytes named in one of
  // the cases. A pace of 100 ms makes 10 bytes a second.
  auto trickle = [](Fault fault, int bytes, milliseconds pace) {
    HttpResponse r = Ok(std::string(bytes, ' ') + "{}");
    r.fault = fault;
    r.trickle = pace;
    return r;
  };
  // A body that breaks off counts as one attempt, while a head or a CONNECT that never finishes is
  // retried up to five. In the third case 10 bytes a second is above the floor of 1, so only the 3
  // s deadline can end a body that needs over 10 s.
  const Case cases[] = {
      {"body at 10 bytes a second", "GET", trickle(Fault::kTrickleBody, 100, milliseconds(100)),
       false, 1024, 1, slow},
      {"head at 10 bytes a second", "HEAD", trickle(Fault::kTrickle, 0, milliseconds(100)), false,
       1024, 5, slow},
      {"body above the floor, past the attempt's deadline", "GET",
       trickle(Fault::kTrickleBody, 100, milliseconds(100)), false, 1, 1,
       "Operation timed out after [0-9]+ milliseconds with [0-9]+ out of 102 bytes received"},
      {"a proxy silent after CONNECT", "GET",
       HttpResponse{200, "", {}, "", Fault::kSilence, std::nullopt}, true, 1024, 5,
       "Proxy CONNECT aborted due to timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server;
    Fixture f;
    f.options.stall_timeout = seconds(1);
    f.options.low_speed_bytes = c.low_speed_bytes;
    // Covers the proxy's answer to CONNECT as well, so it bounds the silent proxy.
    f.options.connect_timeout = milliseconds(1500);
    f.options.attempt_timeout = milliseconds(3000);
    std::string url = server.Url("/recipes.json");
    if (c.via_proxy) {
      server.Script("CONNECT", "*", c.response);
      url = "https://catalogue.invalid/recipes.json";  // named to the proxy only
      // The URL is https, so the https entry is the one that applies, and the client opens a
      // tunnel with CONNECT.
      f.options.proxies.https_proxy = server.BaseUrl();
    } else {
      server.Script("*", "/recipes.json", c.response);
    }
    auto r = Do(f.options, c.method, url);
    // A failure can come out of Do or be attached to the answer. The word "answered" makes an
    // unexpected success fail the comparison with a readable text.
    std::string got = !r ? r.error().Text() : r->body_error ? r->body_error->Text() : "answered";
    std::string op = OperationWord(c.method) + " \"" + url + "\": ";
    // For one attempt the text is that of body_error alone; for more, Do's summary stands before
    // it. MatchesRegex compares the whole string, so the parentheses of "attempt(s)" are escaped.
    std::string want = c.attempts == 1 ? op + "(" + c.cause + ")"
                                       : std::string(c.method) + " " + url + " giving up after " +
                                             std::to_string(c.attempts) + " attempt\\(s\\): " + op +
                                             "(" + c.cause + ")";
    EXPECT_THAT(got, ::testing::MatchesRegex(want));
    EXPECT_EQ(server.RequestCount(), static_cast<size_t>(c.attempts));
    EXPECT_EQ(f.waits.size(), static_cast<size_t>(c.attempts - 1));
  }
}

TEST(RetryWait, AStopCutsTheWaitShort) {
  // A wait of no length on a token that can never be stopped counts as waited out.
  EXPECT_TRUE(WaitFor(seconds(0), {}));
  std::stop_source source;
  bool waited_out = true;
  // The stop may arrive before or after the wait begins, and both must end it. waited_out starts
  // as true, so the check below passes only if WaitFor really returned false.
  std::thread waiter([&] { waited_out = WaitFor(std::chrono::hours(1), source.get_token()); });
  source.request_stop();
  waiter.join();  // an hour, were the stop not seen
  EXPECT_FALSE(waited_out);
  EXPECT_FALSE(WaitFor(std::chrono::hours(1), source.get_token()));  // stopped before it starts
  // The program's sleeper is this wait.
  EXPECT_FALSE(Options().sleep(std::chrono::hours(1), source.get_token()));
}

// A stop during a wait between attempts ends the retries: the last failure is the answer.
TEST(RetryClient, AStopEndsTheRetries) {
  HttpServer server;
  server.Script("GET", "/recipes.json", Status(503, "busy"));
  std::stop_source source;
  std::vector<seconds> waits;
  Options options;
  options.stop = source.get_token();
  // Taking the token as well selects Sleeper's other constructor, which passes on the returned
  // bool instead of always reporting true.
  options.sleep = [&](seconds d, std::stop_token stop) {
    waits.push_back(d);
    // The first failure waits 1 s in full and the second asks for 2 s, during which the stop
    // comes. No third request follows, hence two attempts in the message.
    if (waits.size() == 2) source.request_stop();  // arrives while the program waits
    return !stop.stop_requested();
  };
  std::string url = server.Url("/recipes.json");
  auto r = Do(options, "GET", url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "GET " + url +
                                  " giving up after 2 attempt(s): unexpected HTTP status 503 "
                                  "Service Unavailable");
  EXPECT_THAT(waits, ElementsAre(seconds(1), seconds(2)));
  EXPECT_EQ(server.RequestCount(), 2u);
}

// A stop ends a transfer in flight: here a body that stalls, with no stall limit that
// would end it otherwise.
TEST(RetryClient, AStopAbortsATransferInFlight) {
  HttpServer server;
  server.Script("GET", "/recipes.json",
                HttpResponse{200, "", {}, "[]", Fault::kStallMidBody, std::nullopt});
  std::stop_source source;
  Fixture f;
  // Zero leaves curl's low-speed check off. Only the attempt's default deadline of two minutes
  // would remain to end the transfer.
  f.options.stall_timeout = seconds(0);
  f.options.stop = source.get_token();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    source.request_stop();
  });
  std::string url = server.Url("/recipes.json");
  auto st = ReadJSON(f.options, url, [](std::string_view) -> base::Status { return {}; });
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the program.
  stopper.join();
  ASSERT_FALSE(st);
  // curl's words for a non-zero return from OnProgress. The headers had come before the stall, so
  // the error arrives as body_error, without the attempt count.
  EXPECT_EQ(st.error().Text(), "Get \"" + url + "\": Callback aborted");
  EXPECT_THAT(f.waits, IsEmpty());
}

// A body is capped after gzip is unpacked: 1 MB of gzip once became a 1 GiB body.
TEST(ReadJSON, BodyOverTheLimitFailsWithoutRetry) {
  const size_t kMiB = 1u << 20;
  struct Case {
    const char* name;
    HttpResponse response;
    bool fails;
  };
  // The second case would be retried for its status, but Attempt reports the size first. The last
  // one shows that the limit itself is allowed: OnBody refuses only what goes beyond it.
  const Case cases[] = {
      {"gzip of 1 GiB", Ok(GzipZeros(1024), {{"Content-Encoding", "gzip"}}), true},
      {"503 of the limit and a byte", Status(503, std::string(kMaxBodyBytes + 1, 'x')), true},
      {"the limit", Ok(std::string(kMaxBodyBytes, 'x')), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server;  // here, so that only the client counts in the child
    server.Script("GET", "/recipes.json", c.response);
    std::string url = server.Url("/recipes.json");
    // The result returns as text, since f and size belong to the child and the parent cannot look
    // at them afterwards.
    auto peak = testsupport::PeakInChild([&] {
      Fixture f;
      size_t size = 0;
      auto st = ReadJSON(f.options, url, [&](std::string_view body) {
        size = body.size();
        return base::Status();
      });
      std::string said = st ? "body of " + std::to_string(size) : st.error().Text();
      // The waits are known only inside the child, so a retry has to show in the text to be
      // noticed.
      return said + (f.waits.empty() ? "" : " after retries");
    });
    ASSERT_TRUE(peak.ran);
    EXPECT_EQ(peak.said, c.fails ? "GET " + url + " giving up after 1 attempt(s): Get \"" + url +
                                       "\": response body larger than 64 MiB"
                                 : "body of " + std::to_string(kMaxBodyBytes));
    EXPECT_EQ(server.RequestCount(), 1u);
    if (testsupport::kPeaksMeasurable) {
      // With the limit of 64 MiB this allows 136 MiB, enough for the body and a second copy while
      // its buffer grows, but far below the 1 GiB that the gzip case unpacks to.
      EXPECT_LT(peak.bytes, 2 * kMaxBodyBytes + 8 * kMiB) << peak.bytes / kMiB << " MiB";
    }
  }
}

// Once a request is encrypted, it is never followed into clear text.
TEST(RetryClient, RedirectFromHttpsToHttpIsRefused) {
  HttpServer tls({.tls = true});
  HttpServer plain;
  plain.Script("*", "/recipes.json", Ok("{}"));
  tls.Redirect("/start", "/next", 301);
  // The second hop is the one refused. The first stays within https, so the test also shows that
  // the check runs beyond the first redirect.
  tls.Redirect("/next", plain.Url("/recipes.json"), 307);
  tls.Script("*", "/stay", Ok("secure"));
  tls.Redirect("/up", tls.Url("/stay"), 302);
  plain.Redirect("/up", tls.Url("/up"));  // http to https is fine
  testsupport::TempDir dir;
  tls.WriteCertificate(dir.Sub("ca.pem"));
  Fixture f;
  f.options.ca_file = dir.Sub("ca.pem");

  for (const char* method : {"GET", "HEAD"}) {
    auto r = Do(f.options, method, tls.Url("/start"));
    ASSERT_FALSE(r);
    // The outer text names the URL asked for, the inner one the hop whose answer was refused.
    EXPECT_EQ(r.error().Text(), std::string(method) + " " + tls.Url("/start") +
                                    " giving up after 1 attempt(s): " + OperationWord(method) +
                                    " \"" + tls.Url("/next") + "\": redirect to \"" +
                                    plain.Url("/recipes.json") + "\" refused: not https");
  }
  // Nothing may reach the clear-text server, not even a request whose answer is thrown away.
  EXPECT_EQ(plain.RequestCount(), 0u);
  // Two hops for GET and two for HEAD. It is checked before the upgrade below, which adds requests
  // to the same server.
  EXPECT_EQ(tls.RequestCount(), 4u);
  EXPECT_THAT(f.waits, IsEmpty());

  // Goes from http to https and then from https to https, and both steps are allowed.
  auto up = Do(f.options, "GET", plain.Url("/up"));
  ASSERT_TRUE(up) << up.error().Text();
  EXPECT_EQ(up->body, "secure");
}

TEST(RetryClient, UpperCaseHttpProxyIsUsedForHttp) {
  HttpServer proxy;
  // A request through a plain HTTP proxy has the whole URL as its target, so the script is keyed
  // by that and not by a path.
  proxy.Script("GET", "http://catalogue.invalid/recipes.json", Ok("{\"via\": \"proxy\"}"));
  Fixture f;
  f.options.proxies = ProxyEnvironmentFrom(testsupport::FakeEnv({
      {"HTTP_PROXY", proxy.BaseUrl()},
      {"http_proxy", "http://127.0.0.1:1"},  // the upper-case one wins
  }));
  // Names under .invalid do not resolve, so an answer can only have come through the proxy.
  auto r = Do(f.options, "GET", "http://catalogue.invalid/recipes.json");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body, "{\"via\": \"proxy\"}");
  ASSERT_EQ(proxy.RequestCount(), 1u);
  // The Host header names the origin, not the proxy that the connection goes to.
  EXPECT_EQ(proxy.Requests()[0].Header("Host"), "catalogue.invalid");

  // Loopback addresses never go through the proxy.
  HttpServer origin;
  origin.Script("GET", "/x", Ok("direct"));
  auto direct = Do(f.options, "GET", origin.Url("/x"));
  ASSERT_TRUE(direct) << direct.error().Text();
  EXPECT_EQ(direct->body, "direct");
  // Still the one request from before, so the second URL went straight to its server.
  EXPECT_EQ(proxy.RequestCount(), 1u);
}

// By a name that no resolver is asked for: curl takes *.localhost for loopback itself.
TEST(RetryClient, NoProxyNamesAreReachedDirectly) {
  HttpServer proxy;
  proxy.Script("*", "*", Ok("via proxy"));
  HttpServer origin;
  origin.Script("GET", "/recipes.json", Ok("direct"));
  std::string url = "http://catalogue.localhost:" + std::to_string(origin.Port()) + "/recipes.json";
  struct Case {
    const char* no_proxy;
    const char* want;
  } cases[] = {{"example.com, .localhost", "direct"}, {"example.com", "via proxy"}};
  for (const Case& c : cases) {
    Fixture f;
    f.options.proxies = ProxyEnvironmentFrom(
        testsupport::FakeEnv({{"HTTP_PROXY", proxy.BaseUrl()}, {"NO_PROXY", c.no_proxy}}));
    auto r = Do(f.options, "GET", url);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->body, c.want) << c.no_proxy;
  }
  // One request each over both cases, so neither case touched the other server as well.
  EXPECT_EQ(origin.RequestCount(), 1u);
  ASSERT_EQ(proxy.RequestCount(), 1u);
  EXPECT_EQ(proxy.Requests()[0].target, url);
}

TEST(Options, FromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want_file, want_dir;
  } cases[] = {
      {{{"SSL_CERT_FILE", "/etc/company/ca.pem"}, {"SSL_CERT_DIR", "/etc/company/certs"}},
       "/etc/company/ca.pem",
       "/etc/company/certs"},
      {{{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}}, "", ""},  // set but empty: the defaults
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    Options o = OptionsFromEnvironment(testsupport::FakeEnv(c.env));
    EXPECT_EQ(o.ca_file, c.want_file);
    EXPECT_EQ(o.ca_dir, c.want_dir);
  }
  // The proxy variable is in lower case and the exception list in upper case, and both spellings
  // are read.
  Options proxied = OptionsFromEnvironment(testsupport::FakeEnv(
      {{"https_proxy", "http://proxy.test:3128"}, {"NO_PROXY", "internal.test"}}));
  EXPECT_EQ(proxied.proxies.https_proxy, "http://proxy.test:3128");
  EXPECT_EQ(proxied.proxies.no_proxy, "internal.test");
}

}  // namespace
}  // namespace ravlin::http
