// How long a catalogue request takes to fail against a peer that stalls, with the
// program's own limits and retry waits (real sleeps): a body trickled at one byte a
// second, a head trickled likewise, and a proxy that never answers CONNECT. Each
// should fail within the retry schedule, as an unreachable peer does. Takes minutes.
#include <chrono>
#include <cstdio>
#include <string>

#include "http/client.h"
#include "support/http_server.h"

namespace {

using ravlin::testsupport::Fault;
using ravlin::testsupport::HttpResponse;
using ravlin::testsupport::HttpServer;

void Measure(const char* name, const char* method, HttpResponse response, bool via_proxy) {
  HttpServer server;
  ravlin::http::Options options;
  std::string url = server.Url("/recipes.json");
  if (via_proxy) {
    server.Script("CONNECT", "*", response);
    url = "https://catalogue.invalid/recipes.json";  // named to the proxy only
    options.proxies.https_proxy = server.BaseUrl();
  } else {
    server.Script("*", "/recipes.json", response);
  }
  auto start = std::chrono::steady_clock::now();
  auto r = ravlin::http::Do(options, method, url);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string outcome = !r              ? r.error().Text()
                        : r->body_error ? r->body_error->Text()
                                        : "answered " + std::to_string(r->body.size()) + " bytes";
  std::printf("%-34s %6.1f s, %zu attempt(s): %s\n", name, secs, server.RequestCount(),
              outcome.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  HttpResponse body = ravlin::testsupport::Ok(std::string(118, ' ') + "{}");
  body.fault = Fault::kTrickleBody;
  HttpResponse head = ravlin::testsupport::Ok("{}");
  head.fault = Fault::kTrickle;
  HttpResponse silent;
  silent.fault = Fault::kSilence;
  Measure("GET, 120-byte body at 1 byte/s", "GET", body, false);
  Measure("HEAD, head at 1 byte/s", "HEAD", head, false);
  Measure("GET via a proxy silent after CONNECT", "GET", silent, true);
  return 0;
}
