// Peak memory and time of outside input at its worst: an Engine's service list of
// 200 MiB, one of 200 MiB of services that say nothing, an answer of 50 MiB of "[",
// a catalogue answer of 1 MB of gzip that unpacks to 1 GiB, an env file of 30 lines
// "A=$A$A". Each case runs in a child process; its figure is the child's peak
// resident size (VmHWM) less its size at the start.
//
//   bench_input_bounds [engine|catalogue|envfile ...] [--env-lines N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "envfile/envfile.h"
#include "http/client.h"
#include "http/test_gzip_zeros.h"
#include "server/engine_http.h"
#include "server/test_streaming_engine.h"
#include "server/unix_socket.h"
#include "support/child_peak.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {

using namespace ravlin;

// Runs work in a child and prints its peak memory growth, its time and what it said.
void Measure(const std::string& name, double input_mib, const std::function<std::string()>& work) {
  std::fflush(stdout);
  testsupport::ChildPeak peak = testsupport::PeakInChild(work);
  if (!peak.ran) {
    std::printf("%-38s the child ended without a figure\n", name.c_str());
    return;
  }
  double mib = peak.bytes / 1048576.0;
  std::printf("%-38s peak +%8.1f MiB (%6.2f x the input) %9.1f ms  %s\n", name.c_str(), mib,
              mib / input_mib, peak.ms, peak.said.substr(0, 150).c_str());
}

std::string AskEngine(server::BodyPieces body) {
  testsupport::TempDir dir;
  std::string socket = dir.Sub("e.sock");
  server::StreamingEngine engine(socket, [&](const std::string&) {
    return server::StreamedAnswer{"200 OK", body, std::nullopt};
  });
  server::EngineHttpSettings s;
  s.dial = server::UnixSocketDialer(socket);
  s.api_version = "1.41";
  s.request_timeout = std::chrono::minutes(30);
  server::EngineHttpClient cl(std::move(s));
  auto services = cl.ServiceList(R"({"label":{"com.docker.stack.namespace":true}})");
  if (!services) return "error: " + services.error().Text();
  return std::to_string(services->size()) + " services";
}

void Engine() {
  Measure("engine: service list of 200 MiB", 200,
          [] { return AskEngine(server::ServiceList(200)); });
  Measure("engine: 200 MiB, 100 ports a service", 200,
          [] { return AskEngine(server::ServiceList(200, 100)); });
  Measure("engine: 50 MiB of \"[\"", 50, [] { return AskEngine(server::Repeated("[", 50)); });
  Measure("engine: 200 MiB of services of 8 bytes", 200,
          [] { return AskEngine(server::Repeated(R"({"a":0},)", 200, "[", "{}]")); });
}

void Catalogue() {
  std::string gz = http::GzipZeros(1024);
  double gz_mib = gz.size() / 1048576.0;
  Measure("catalogue: " + std::to_string(gz.size() / 1000) + " kB gzip of 1 GiB", gz_mib, [&] {
    testsupport::HttpServer server;
    server.Script("GET", "/recipes.json", testsupport::Ok(gz, {{"Content-Encoding", "gzip"}}));
    http::Options options;
    options.sleep = [](std::chrono::seconds) {};
    std::size_t seen = 0;
    auto st = http::ReadJSON(options, server.Url("/recipes.json"), [&](std::string_view body) {
      seen = body.size();
      return base::Status{};
    });
    if (!st) return "error: " + st.error().Text();
    return "body of " + std::to_string(seen) + " bytes";
  });
}

void Envfile(int lines) {
  testsupport::TempDir dir;
  std::string path = dir.Sub("doubling.env");
  std::string content = "A=0123456789abcdef\n";
  for (int i = 0; i < lines; ++i) content += "A=$A$A\n";
  std::ofstream(path) << content;
  Measure("envfile: " + std::to_string(content.size()) + " bytes, " + std::to_string(lines) +
              " doubling lines",
          content.size() / 1048576.0, [&] {
            auto env = envfile::readFile(path);
            if (!env) return "error: " + env.error().Text();
            return "A of " + std::to_string(env->at("A").size()) + " bytes";
          });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> cases;
  int env_lines = 30;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--env-lines" && i + 1 < argc) {
      env_lines = std::atoi(argv[++i]);
    } else {
      cases.push_back(a);
    }
  }
  if (cases.empty()) cases = {"engine", "catalogue", "envfile"};
  for (const auto& c : cases) {
    if (c == "engine") Engine();
    if (c == "catalogue") Catalogue();
    if (c == "envfile") Envfile(env_lines);
  }
}
