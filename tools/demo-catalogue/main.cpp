// demo-catalogue: the catalogue's web endpoint for the demo, on this machine only.
//
//   demo-catalogue --catalogue FILE --out DIR [--url URL]
//
// Serves FILE as the document at URL (by default the program's own catalogue URL) over
// HTTPS, behind an HTTP CONNECT proxy, both on 127.0.0.1. Writes the CA certificate to
// DIR/ca.pem, then the proxy's address ("http://127.0.0.1:PORT") to DIR/proxy, which
// appears whole once both servers listen. Runs until SIGTERM, SIGINT or SIGHUP, or until
// its parent ends.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "catalogue/settings.h"
#include "service.h"

namespace {

using ravlin::demo_catalogue::HttpDate;
using ravlin::demo_catalogue::Options;
using ravlin::demo_catalogue::Service;

constexpr std::streamoff kMaxCatalogue = 16 << 20;  // bytes; the demo's is about 12 KB

int Fail(const std::string& what) {
  std::fprintf(stderr, "demo-catalogue: %s\n", what.c_str());
  return 1;
}

// Writes text to path through a temporary file, so that a reader never sees half of it.
bool WriteWhole(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string catalogue, out_dir, url = ravlin::catalogue::Settings().recipe_catalogue_url;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--catalogue") {
      catalogue = argv[i + 1];
    } else if (flag == "--out") {
      out_dir = argv[i + 1];
    } else if (flag == "--url") {
      url = argv[i + 1];
    } else {
      return Fail("unknown option " + std::string(flag));
    }
  }
  if (catalogue.empty() || out_dir.empty() || argc % 2 == 0)
    return Fail("usage: demo-catalogue --catalogue FILE --out DIR [--url URL]");

  // Blocked in every thread; the main thread waits for them below. The parent's death
  // arrives as SIGTERM.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop_signals, s);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;

  const std::string prefix = "https://";
  if (url.rfind(prefix, 0) != 0 || url.find('/', prefix.size()) == std::string::npos)
    return Fail("the URL must be https://HOST/PATH: " + url);
  Options options;
  size_t slash = url.find('/', prefix.size());
  options.host = url.substr(prefix.size(), slash - prefix.size());
  options.path = url.substr(slash);
  if (options.host.empty() || options.host.find_first_of(":@[]") != std::string::npos)
    return Fail("the URL's host must be a plain name: " + url);

  std::ifstream in(catalogue, std::ios::binary | std::ios::ate);
  if (!in) return Fail("cannot read " + catalogue);
  if (in.tellg() > kMaxCatalogue) return Fail(catalogue + " is larger than 16 MiB");
  in.seekg(0);
  options.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  struct stat st;
  if (::stat(catalogue.c_str(), &st) != 0) return Fail("cannot look up " + catalogue);
  options.last_modified = HttpDate(std::chrono::system_clock::from_time_t(st.st_mtime));

  auto service = Service::Start(std::move(options));
  if (!service) return Fail(service.error().Text());
  if (!WriteWhole(out_dir + "/ca.pem", (*service)->AuthorityPem()) ||
      !WriteWhole(out_dir + "/proxy",
                  "http://127.0.0.1:" + std::to_string((*service)->ProxyPort()) + "\n"))
    return Fail("cannot write to " + out_dir);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  return 0;  // the service stops and its threads end with it
}
