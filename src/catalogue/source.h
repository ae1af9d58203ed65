// Where a catalogue read gets its bytes: the cache file's status and contents, and
// the web document's HEAD and GET. The program's source is the file system and the
// web; a test hands the read one of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "catalogue/settings.h"
#include "http/client.h"

namespace ravlin::catalogue {

class Source {
 public:
  virtual ~Source() = default;
  // The file's modification time in whole seconds since the epoch; none when there is
  // no such file. A look-up that fails otherwise is the error ("stat PATH: ...").
  virtual base::Result<std::optional<std::int64_t>> Modified(const std::string& path) = 0;
  // The file's bytes; one longer than max_bytes fails before more is held.
  virtual base::Result<std::string> Read(const std::string& path, std::size_t max_bytes) = 0;
  // One request ("HEAD" or "GET") as the retrying client answers it.
  virtual base::Result<http::Response> Fetch(std::string_view method, const std::string& url) = 0;
};

// The file system, and the web through one retrying client (made at the first request)
// for every request of the source, so that the GET takes the connection the HEAD left
// open: the program's options with the catalogue's bound on a body.
class SystemSource final : public Source {
 public:
  explicit SystemSource(const Settings& settings);
  ~SystemSource() override;
  SystemSource(const SystemSource&) = delete;
  SystemSource& operator=(const SystemSource&) = delete;

  base::Result<std::optional<std::int64_t>> Modified(const std::string& path) override;
  base::Result<std::string> Read(const std::string& path, std::size_t max_bytes) override;
  base::Result<http::Response> Fetch(std::string_view method, const std::string& url) override;

 private:
  http::Options options_;
  std::optional<http::HTTPRetryClient> client_;
};

}  // namespace ravlin::catalogue
