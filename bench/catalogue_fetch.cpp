// Figures for the catalogue's network side against local servers: a HEAD plus a
// GET of a 5 MB document (each through a new retrying client, as a catalogue read
// makes them), and cloning a catalogue-sized repository over file:// and HTTP.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/git.h"
#include "http/client.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using ravlin::testsupport::HttpServer;
using ravlin::testsupport::TempDir;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Wall time here, so waiting for a server or a git process counts. runs must be at least 1; the
// odd counts used below have a true middle value.
template <class F>
double Median(int runs, F f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    t.push_back(Ms(Clock::now() - start));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  std::string body = "{";
  for (int i = 0; body.size() < 5 << 20; ++i)
    body += "\"recipe-" + std::to_string(i) + "\": {\"versions\": [{\"1.0.0+1.2\": {\"app\": " +
            "{\"image\": \"tessaly/app\", \"tag\": \"1.2\"}}}]},";
  // Turns the last record's trailing comma into the closing brace. At least one record is there,
  // as the loop starts with a body of one byte.
  body.back() = '}';
  HttpServer server;
  server.Script(
      "*", "/recipes.json",
      ravlin::testsupport::Ok(body, {{"Last-Modified", "Sun, 20 Dec 2026 04:00:00 GMT"}}));
  ravlin::http::Options options;
  std::string url = server.Url("/recipes.json");
  size_t got = 0;
  double head = Median(21, [&] { got += ravlin::http::Do(options, "HEAD", url)->status; });
  double get = Median(21, [&] { got += ravlin::http::Do(options, "GET", url)->body.size(); });
  std::printf("HEAD (new client, new connection): median %.2f ms\n", head);
  // Bytes / 1e3 / ms is kB per ms, which equals MB per second: 5,242,880 bytes in 10 ms give 524.
  std::printf("GET of %.1f MB (new client): median %.2f ms (%.0f MB/s)\n", body.size() / 1e6, get,
              body.size() / 1e3 / get);

  TempDir tmp;
  // Keeps system-wide settings and those in the user's home out of the figures; the commits then
  // need the identity given here.
  std::string g =
      "GIT_CONFIG_NOSYSTEM=1 HOME=/nonexistent git -c user.name=b -c user.email=b@example.com";
  std::string w = tmp.Sub("work");
  // recipes.json is committed empty beside 200 small files, because the later commit -a picks up
  // tracked files only. The bare clone is taken before the large catalogue is committed.
  std::string script =
      g + " init -q -b main " + w + " && cd " + w + " && mkdir r && for i in $(seq 200); do " +
      "echo \"recipe $i\" > r/$i.md; done && cp /dev/null recipes.json && " + g + " add . && " + g +
      " commit -qm one && for t in $(seq 50); do " + g + " tag v$t; done && " + g +
      " clone -q --bare " + w + " " + tmp.Sub("repo.git");
  if (ravlin::testsupport::Sh(script) != 0) return 1;
  FILE* f = std::fopen(tmp.Sub("work/recipes.json").c_str(), "w");
  std::fwrite(body.data(), 1, body.size(), f);
  // Must close before the commit, so that buffered bytes reach the file.
  std::fclose(f);
  ravlin::testsupport::Sh("cd " + w + " && " + g + " commit -qam catalogue && " + g + " push -q " +
                          tmp.Sub("repo.git") + " main");
  HttpServer git_host;
  git_host.SetHandler(ravlin::testsupport::GitHttpBackendHandler(tmp.Path()));
  int n = 0;
  ravlin::catalogue::CloneOptions clone;
  clone.search_path = std::getenv("PATH");
  double file_clone = Median(7, [&] {
    (void)ravlin::catalogue::Clone(tmp.Sub('c' + std::to_string(n++)),
                                   "file://" + tmp.Sub("repo.git"), clone);
  });
  double http_clone = Median(7, [&] {
    (void)ravlin::catalogue::Clone(tmp.Sub('c' + std::to_string(n++)), git_host.Url("/repo.git"),
                                   clone);
  });
  std::printf(
      "clone (main after a failed master, 201 files, 50 tags, 5 MB recipes.json): "
      "file:// median %.1f ms, HTTP via git http-backend median %.1f ms\n",
      file_clone, http_clone);
  // got sums the statuses and body sizes, so this gives 1 only if they were all zero.
  return got == 0;
}
