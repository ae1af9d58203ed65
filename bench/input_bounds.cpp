// Peak memory and time of outside input at its worst: an Engine's service list of
// 200 MiB, one of 200 MiB of services that say nothing, an answer of 50 MiB of "[",
// a catalogue answer of 1 MB of gzip that unpacks to 1 GiB, catalogue documents of
// up to 64 MiB that decode to many small records (target: at most 4x the document
// and 32 MB), an env file of 30 lines "A=$A$A", env files of 1 GiB and of just over
// the size limit in short lines, one at the limit in distinct keys, and one that is
// a link to /dev/urandom. Each case runs in a child process; its figure is the
// child's peak resident size (VmHWM) less its size at the start.
//
//   bench_input_bounds [engine|catalogue|envfile ...] [--env-lines N] [--env-mib N]
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "catalogue/recipe.h"
#include "catalogue/source.h"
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

// {"r0000000":{},"r0000001":{},...} of about `bytes`, after `head`.
std::string EmptyRecords(std::size_t bytes, std::string head = "{") {
  std::string doc = std::move(head);
  doc.reserve(bytes + 32);
  for (int n = 0; doc.size() + 16 < bytes; ++n) {
    if (doc.back() != '{') doc += ',';
    doc += fmt::format("\"r{:07}\":{{}}", n);
  }
  return doc + "}";
}

// The catalogue read from a local web server, the cache file written.
void CatalogueDocument(const std::string& name, std::string body) {
  testsupport::TempDir dir;
  double mib = body.size() / 1048576.0;
  testsupport::HttpServer server;  // in this process: only the reader counts in the child
  server.Script("GET", "/recipes.json", testsupport::Ok(std::move(body)));
  catalogue::Settings settings;
  settings.recipe_catalogue_url = server.Url("/recipes.json");
  settings.recipes_json = dir.Sub("recipes.json");
  settings.http.sleep = [](std::chrono::seconds) {};
  Measure(name, mib, [&] {
    catalogue::RecipeCatalogue c;
    catalogue::SystemSource source(settings);
    auto read = catalogue::ReadRecipeCatalogueWeb(settings, source, c);
    if (!read) return "error: " + read.error().Text();
    return std::to_string(c.size()) + " recipes, cache file written";
  });
}

void CatalogueDocuments() {
  const std::size_t mib = 1u << 20;
  // About as many empty records as are taken (first: the heap is still fresh).
  CatalogueDocument("catalogue: 340 kB of empty records", EmptyRecords(340'000));
  CatalogueDocument("catalogue: 16 MiB of empty records", EmptyRecords(16 * mib));
  CatalogueDocument("catalogue: 64 MiB of empty records", EmptyRecords(64 * mib));
  CatalogueDocument("catalogue: 48 MiB unknown, empty records",
                    EmptyRecords(64 * mib, R"({"f":{"u":")" + std::string(48 * mib, 'x') + "\"}"));
  std::string maps = R"({"r":{"versions":[{})";
  while (maps.size() + 8 < 64 * mib) maps += ",{}";
  CatalogueDocument("catalogue: 64 MiB of empty version maps", maps + "]}}");
  CatalogueDocument("catalogue: a text of 60 MiB",
                    R"({"r":{"description":")" + std::string(60 * mib, 'a') + R"("}})");
}

// The env file's map, or its error: what reading the file came to.
std::string ReadEnvFile(const std::string& path) {
  // An unbounded read must end here rather than take the machine's memory.
  rlimit limit{std::size_t{8} << 30, std::size_t{8} << 30};
  ::setrlimit(RLIMIT_AS, &limit);
  try {
    auto env = envfile::ReadFile(path);
    if (!env) return "error: " + env.error().Text();
    return std::to_string(env->size()) + " keys";
  } catch (const std::bad_alloc&) {
    return "out of memory (std::bad_alloc)";
  }
}

// `bytes` of the lines that line(i) gives, whole lines only (blank lines fill
// what is left), written in large pieces.
void WriteLines(const std::string& path, std::size_t bytes,
                const std::function<std::string(std::size_t)>& line) {
  std::ofstream out(path, std::ios::binary);
  std::string piece;
  std::size_t written = 0;
  for (std::size_t i = 0;; ++i) {
    std::string next = line(i);
    const bool fits = written + piece.size() + next.size() <= bytes;
    if (fits) piece += next;
    if (!fits || piece.size() >= (1u << 20)) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      written += piece.size();
      piece.clear();
    }
    if (!fits) break;
  }
  out << std::string(bytes - written, '\n');
}

void Envfile(int lines, std::size_t big_mib) {
  testsupport::TempDir dir;
  std::string path = dir.Sub("doubling.env");
  std::string content = "A=0123456789abcdef\n";
  for (int i = 0; i < lines; ++i) content += "A=$A$A\n";
  std::ofstream(path) << content;
  Measure("envfile: " + std::to_string(content.size()) + " bytes, " + std::to_string(lines) +
              " doubling lines",
          content.size() / 1048576.0, [&] {
            auto env = envfile::ReadFile(path);
            if (!env) return "error: " + env.error().Text();
            return "A of " + std::to_string(env->at("A").size()) + " bytes";
          });

  const std::size_t cap = 16u << 20;
  const auto short_line = [](std::size_t) { return std::string("A=1\n"); };
  const auto distinct_key = [](std::size_t i) { return fmt::format("K{}=\n", i); };
  const struct {
    std::string name;
    std::size_t bytes;
    std::function<std::string(std::size_t)> line;
  } sized[] = {
      {"envfile: " + std::to_string(big_mib) + " MiB of \"A=1\"", big_mib << 20, short_line},
      {"envfile: 16 MiB + 4 bytes of \"A=1\"", cap + 4, short_line},
      {"envfile: 16 MiB of distinct keys", cap, distinct_key},
  };
  for (const auto& c : sized) {
    std::string file = dir.Sub("sized.env");
    WriteLines(file, c.bytes, c.line);
    Measure(c.name, static_cast<double>(c.bytes) / 1048576.0, [&] { return ReadEnvFile(file); });
    ::unlink(file.c_str());
  }

  std::string device = dir.Sub("random.env");
  if (::symlink("/dev/urandom", device.c_str()) == 0) {
    Measure("envfile: a link to /dev/urandom", 1, [&] { return ReadEnvFile(device); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Large blocks mapped and given back as a fresh process does, so that what one
  // case built and freed here is not found again, already resident, by the next.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  std::vector<std::string> cases;
  int env_lines = 30;
  std::size_t env_mib = 1024;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--env-lines" && i + 1 < argc) {
      env_lines = std::atoi(argv[++i]);
    } else if (a == "--env-mib" && i + 1 < argc) {
      env_mib = static_cast<std::size_t>(std::atol(argv[++i]));
    } else {
      cases.push_back(a);
    }
  }
  if (cases.empty()) cases = {"engine", "catalogue", "envfile"};
  for (const auto& c : cases) {
    if (c == "engine") Engine();
    if (c == "catalogue") {
      Catalogue();
      CatalogueDocuments();
    }
    if (c == "envfile") Envfile(env_lines, env_mib);
  }
}
