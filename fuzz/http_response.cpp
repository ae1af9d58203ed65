// The Engine client's HTTP/1.1 response reader: a connection in memory answers the
// one request with the fuzz bytes, given whole in one read and cut at points the
// first bytes choose. The client's result (value or error, word for word, but for
// the words of a connection that broke) must not depend on the cuts; the request it
// wrote is a GET of the fixed API version.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/engine_http.h"
#include "split.h"

namespace {

namespace server = ravlin::server;
namespace base = ravlin::base;
using ravlin::fuzz::Check;

class MemoryConn final : public server::Conn {
 public:
  MemoryConn(std::vector<std::string_view> pieces, std::string& written)
      : pieces_(std::move(pieces)), written_(written) {}

  ravlin::sys::IoResult Read(std::span<char> buffer) override {
    ravlin::sys::IoResult r;
    if (next_ == pieces_.size()) {
      r.eof = true;
      return r;
    }
    std::string_view& piece = pieces_[next_];
    r.count = std::min(buffer.size(), piece.size());
    std::copy_n(piece.data(), r.count, buffer.data());
    piece.remove_prefix(r.count);
    if (piece.empty()) ++next_;
    return r;
  }
  ravlin::sys::IoResult Write(std::span<const char> bytes) override {
    written_.append(bytes.data(), bytes.size());
    ravlin::sys::IoResult r;
    r.count = bytes.size();
    return r;
  }
  base::Status Close() override { return {}; }
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point>) override {}

 private:
  std::vector<std::string_view> pieces_;
  std::size_t next_ = 0;
  std::string& written_;
};

struct Outcome {
  bool ok = false;
  std::string text;  // the error's words, or the value written out
  base::ErrorKind kind = base::ErrorKind::kOther;
  const base::ErrorDetail* detail = nullptr;
  bool operator==(const Outcome&) const = default;
};

template <class T>
Outcome From(const base::Result<T>& r, std::string (*show)(const T&)) {
  if (!r) return {false, r.error().message, r.error().kind, r.error().detail};
  return {true, show(*r)};
}

std::string ShowInfo(const server::EngineInfo& i) { return i.swarm_local_node_state; }
std::string ShowServices(const std::vector<server::Service>& all) {
  std::string out;
  for (const auto& s : all) {
    out += s.id + '\0' + s.name + '\0' + s.image + '\0' + (s.global ? "g" : "r") + '\0' +
           std::to_string(s.running_tasks.value_or(~0ull)) + '\0' +
           std::to_string(s.desired_tasks.value_or(~0ull)) + '\0';
    for (const auto& [k, v] : s.spec_labels) out += k + '\0' + v + '\0';
    out += '\n';
  }
  return out;
}
std::string ShowTasks(const std::vector<server::Task>& all) {
  std::string out;
  for (const auto& t : all) {
    out += t.service_id + '\0' + t.state + '\0' + t.err + '\0' + t.message + '\0' +
           std::to_string(t.timestamp ? t.timestamp->time_since_epoch().count() : -1) + '\0' +
           std::to_string(t.exit_code.value_or(-1)) + '\n';
  }
  return out;
}
std::string ShowSettings(const server::LogSettings& s) {
  return s.name + '\0' + s.driver + '\0' + (s.tty ? "t" : "-");
}
std::string ShowLines(const std::vector<server::LogLine>& all) {
  std::string out;
  for (const auto& l : all) {
    out += std::to_string(static_cast<int>(l.stream)) + '\0' + std::to_string(l.time_ns) + '\0' +
           l.text + '\0' + (l.cut ? "c" : "-") + '\n';
  }
  return out;
}

Outcome Ask(unsigned which, std::vector<std::string_view> pieces, std::string& written) {
  server::EngineHttpSettings settings;
  settings.dial = [&]() -> base::Result<std::unique_ptr<server::Conn>> {
    return std::make_unique<MemoryConn>(pieces, written);
  };
  settings.api_version = "1.41";
  settings.max_idle = 0;  // nothing kept: no reaper thread
  settings.server = "fuzz";
  server::EngineHttpClient client(std::move(settings));
  switch (which % 6) {
    case 0:
      return From(client.SystemInfo(), ShowInfo);
    case 1:
      return From(client.ServiceList("{}"), ShowServices);
    case 2:
      return From(client.TaskList("{}"), ShowTasks);
    case 3:
      return From(client.ServiceLogSettings("app"), ShowSettings);
    case 4:
      return From(client.ServiceLogs("app", {}), ShowLines);
    default:
      return From(client.ServiceLogs("app", {.tail = 5, .since_ns = 0, .tty = true}), ShowLines);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < ravlin::fuzz::kCutBytes) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view cuts = input.substr(0, ravlin::fuzz::kCutBytes);
  std::string_view answer = input.substr(ravlin::fuzz::kCutBytes);
  std::string written_whole, written_split;
  Outcome whole = Ask(data[0], {answer}, written_whole);
  Outcome split = Ask(data[0], ravlin::fuzz::Pieces(cuts, answer), written_split);
  // A malformed header is told from a cut-off one only as far as bytes came before
  // the end: the words of a broken connection may differ, nothing else.
  const std::string_view broken = "error during connect: ";
  if (!whole.ok && !split.ok && whole.text.starts_with(broken) && split.text.starts_with(broken)) {
    split.text = whole.text;
  }
  Check(whole == split);
  Check(written_whole == written_split && written_whole.starts_with("GET /v1.41/"));
  if (!whole.ok) Check(!whole.text.empty());
  return 0;
}
