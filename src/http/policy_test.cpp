#include "http/policy.h"

#include <gtest/gtest.h>

namespace ravlin::http {
namespace {

using std::chrono::seconds;

TEST(CheckRetry, WhatIsRetriedAndWhy) {
  struct Case {
    TransportFailure failure;
    long status;
    const char* status_line;
    bool retry;
    const char* cause;  // nullptr: none
  };
  const Case cases[] = {
      {TransportFailure::kOther, 0, "", true, nullptr},
      {TransportFailure::kTooManyRedirects, 0, "", false, nullptr},
      {TransportFailure::kUnsupportedScheme, 0, "", false, nullptr},
      {TransportFailure::kUntrustedCertificate, 0, "", false, nullptr},
      // The status of an answer whose body passed the limit does not count.
      {TransportFailure::kBodyTooLarge, 503, "503 Service Unavailable", false, nullptr},
      {TransportFailure::kInsecureRedirect, 0, "", false, nullptr},
      {TransportFailure::kNone, 200, "200 OK", false, nullptr},
      {TransportFailure::kNone, 302, "302 Found", false, nullptr},
      {TransportFailure::kNone, 404, "404 Not Found", false, nullptr},
      {TransportFailure::kNone, 428, "428 Precondition Required", false, nullptr},
      {TransportFailure::kNone, 429, "429 Too Many Requests", true, nullptr},
      {TransportFailure::kNone, 0, "0", true, "unexpected HTTP status 0"},
      {TransportFailure::kNone, 500, "500 Internal Server Error", true,
       "unexpected HTTP status 500 Internal Server Error"},
      {TransportFailure::kNone, 501, "501 Not Implemented", false, nullptr},
      {TransportFailure::kNone, 503, "503 Service Unavailable", true,
       "unexpected HTTP status 503 Service Unavailable"},
      {TransportFailure::kNone, 599, "599 Odd", true, "unexpected HTTP status 599 Odd"},
      {TransportFailure::kNone, 600, "600 Beyond", true, "unexpected HTTP status 600 Beyond"},
  };
  for (const Case& c : cases) {
    RetryVerdict v = CheckRetry(c.failure, c.status, c.status_line);
    EXPECT_EQ(v.retry, c.retry) << c.status_line << " failure " << static_cast<int>(c.failure);
    EXPECT_EQ(v.cause.value_or("<none>"), c.cause ? c.cause : "<none>") << c.status_line;
  }
}

TEST(Backoff, DoublingCappedAndRetryAfter) {
  struct Case {
    int index;
    long status;
    const char* retry_after;
    long long want;
  };
  const Case cases[] = {
      {0, 503, "", 1},
      {1, 503, "", 2},
      {2, 0, "", 4},
      {3, 500, "", 8},
      {4, 500, "", 16},
      {5, 500, "", 30},
      {40, 500, "", 30},
      {0, 503, "7", 7},
      {3, 429, "120", 120},
      {0, 429, "+3", 3},
      {2, 429, "-3", 0},
      {0, 500, "7", 1},
      {1, 503, "Wed, 21 Oct 2026 07:28:00 GMT", 2},
      {0, 429, "1.5", 1},
      {0, 429, "", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Backoff(c.index, c.status, c.retry_after), seconds(c.want))
        << c.index << " " << c.status << " " << c.retry_after;
}

TEST(RedactURL, PasswordsHidden) {
  EXPECT_EQ(RedactURL("https://u:secret@h.example/x@y"), "https://u:xxxxx@h.example/x@y");
  EXPECT_EQ(RedactURL("https://u@h.example/x"), "https://u@h.example/x");
  EXPECT_EQ(RedactURL("https://h.example/a:b@c"), "https://h.example/a:b@c");
  EXPECT_EQ(OperationWord("GET"), "Get");
  EXPECT_EQ(OperationWord("HEAD"), "Head");
}

TEST(ProxyFor, AsAGoProgramChooses) {
  ProxyEnvironment env{"http://hp:3128", "https://sp:3129",
                       "skip.example, .sub.example,*.star.example, 10.1.0.0/16, 192.0.2.7,"
                       "port.example:8080, [2001:db8::1]:443"};
  struct Case {
    const char* scheme;
    const char* host;
    const char* port;
    const char* want;
  };
  const Case cases[] = {
      {"http", "catalogue.example", "80", "http://hp:3128"},
      {"https", "catalogue.example", "443", "https://sp:3129"},
      {"ftp", "catalogue.example", "21", ""},
      {"http", "localhost", "80", ""},
      {"http", "127.0.0.9", "80", ""},
      {"http", "[::1]", "80", ""},
      {"http", "skip.example", "80", ""},
      {"http", "a.skip.example", "80", ""},
      {"http", "SKIP.example", "80", ""},
      {"http", "noskip.example", "80", "http://hp:3128"},
      {"http", "sub.example", "80", "http://hp:3128"},
      {"http", "x.sub.example", "80", ""},
      {"http", "star.example", "80", "http://hp:3128"},
      {"http", "x.star.example", "80", ""},
      {"http", "10.1.200.3", "80", ""},
      {"http", "10.2.0.1", "80", "http://hp:3128"},
      {"http", "192.0.2.7", "80", ""},
      {"http", "192.0.2.8", "80", "http://hp:3128"},
      {"http", "port.example", "8080", ""},
      {"http", "port.example", "80", "http://hp:3128"},
      {"https", "[2001:db8::1]", "443", ""},
      {"https", "[2001:db8::1]", "8443", "https://sp:3129"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProxyFor(env, c.scheme, c.host, c.port), c.want)
        << c.scheme << "://" << c.host << ":" << c.port;

  EXPECT_EQ(ProxyFor({"hp:3128", "", ""}, "http", "a.example", "80"), "http://hp:3128");
  EXPECT_EQ(ProxyFor({"socks5://sp:1080", "", ""}, "http", "a.example", "80"), "socks5h://sp:1080");
  EXPECT_EQ(ProxyFor({"http://hp:3128", "", ""}, "https", "a.example", "443"), "");
  EXPECT_EQ(ProxyFor({"http://hp:3128", "", "*"}, "http", "a.example", "80"), "");
}

TEST(ProxyForURL, HostAndPortFromTheURL) {
  ProxyEnvironment env{"http://hp:3128", "http://sp:3129", "port.example:8443, [2001:db8::1]:443"};
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://git.example/tessaly/r.git", "http://sp:3129"},
      {"http://git.example/tessaly/r.git", "http://hp:3128"},
      {"HTTPS://user:pw@git.example:8443/r.git?x#y", "http://sp:3129"},
      {"https://port.example:8443/r.git", ""},
      {"https://port.example/r.git", "http://sp:3129"},  // 443 is not the exempted port
      {"https://[2001:db8::1]/r.git", ""},
      {"https://[2001:db8::1]:8443/r.git", "http://sp:3129"},
      {"https://127.0.0.1:8443/r.git", ""},
      {"https://localhost/r.git", ""},
      {"file:///srv/r.git", ""},
      {"/srv/r.git", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ProxyForURL(env, c.url), c.want) << c.url;
}

}  // namespace
}  // namespace ravlin::http
