// Test helper: the catalogue's web document in memory, behind the catalogue's source
// seam, so that the dashboard's tests need no web server. The cache file stays a
// real file of the test's own folder. The catalogue's own tests read the real web.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/settings.h"
#include "catalogue/source.h"

namespace ravlin::dashboard::testing {

// What the web answers: a document with its date, or nothing (out of reach); every
// request made is counted. Reads run on the poll's and the watch's threads.
class CatalogueWeb {
 public:
  // The document, dated `last_modified` (an HTTP date).
  void Serve(std::string doc, std::string last_modified) {
    std::lock_guard lock(mu_);
    answer_ = http::Response{};
    answer_->status = 200;
    answer_->headers["last-modified"] = {std::move(last_modified)};
    answer_->body = std::move(doc);
  }
  // Out of reach: every request fails as the retrying client gives up.
  void GoAway() {
    std::lock_guard lock(mu_);
    answer_.reset();
  }
  std::size_t Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  base::Result<http::Response> Fetch(std::string_view method, const std::string& url) {
    std::lock_guard lock(mu_);
    ++requests_;
    if (!answer_) return base::Fail(std::string(method) + " " + url + " giving up after 5 attempt(s)");
    http::Response response = *answer_;
    if (method == "HEAD") response.body.clear();
    return response;
  }

 private:
  std::mutex mu_;
  std::optional<http::Response> answer_;  // none: out of reach
  std::size_t requests_ = 0;
};

// The file system's source with the web of `web`.
class FakeWebSource final : public catalogue::Source {
 public:
  FakeWebSource(const catalogue::Settings& settings, std::shared_ptr<CatalogueWeb> web)
      : files_(settings), web_(std::move(web)) {}
  base::Result<std::optional<std::int64_t>> Modified(const std::string& path) override {
    return files_.Modified(path);
  }
  base::Result<std::string> Read(const std::string& path, std::size_t max_bytes) override {
    return files_.Read(path, max_bytes);
  }
  base::Result<http::Response> Fetch(std::string_view method, const std::string& url) override {
    return web_->Fetch(method, url);
  }

 private:
  catalogue::SystemSource files_;
  std::shared_ptr<CatalogueWeb> web_;
};

// The reads of `settings` ask `web` instead of the network; gives `web`.
inline std::shared_ptr<CatalogueWeb> UseWeb(catalogue::Settings& settings,
                                            std::shared_ptr<CatalogueWeb> web =
                                                std::make_shared<CatalogueWeb>()) {
  settings.source = [settings, web]() -> std::unique_ptr<catalogue::Source> {
    return std::make_unique<FakeWebSource>(settings, web);
  };
  return web;
}

}  // namespace ravlin::dashboard::testing
