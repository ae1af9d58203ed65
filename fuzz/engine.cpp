// The Engine's answers: system information, services, tasks and the error body,
// read from the whole input at once and from it cut at points its first bytes
// choose. The result (value or error, word for word) must not depend on the cuts.
#include <cstdint>
#include <string>
#include <string_view>

#include "server/engine_decode.h"
#include "server/task_decode.h"
#include "split.h"

namespace {

namespace server = ravlin::server;
namespace base = ravlin::base;
using ravlin::fuzz::Check;

bool Same(const base::Error& a, const base::Error& b) {
  return a.message == b.message && a.kind == b.kind && a.detail == b.detail;
}

bool Same(const server::EngineInfo& a, const server::EngineInfo& b) {
  return a.swarm_local_node_state == b.swarm_local_node_state;
}

bool Same(const server::Service& a, const server::Service& b) {
  return a.spec_labels == b.spec_labels && a.name == b.name && a.image == b.image &&
         a.global == b.global && a.running_tasks == b.running_tasks &&
         a.desired_tasks == b.desired_tasks && a.id == b.id;
}

bool Same(const server::Task& a, const server::Task& b) {
  return a.service_id == b.service_id && a.state == b.state && a.err == b.err &&
         a.message == b.message && a.timestamp == b.timestamp && a.exit_code == b.exit_code;
}

template <class T>
bool Same(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!Same(a[i], b[i])) return false;
  }
  return true;
}

template <class T>
bool Same(const base::Result<T>& a, const base::Result<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return a ? Same(*a, *b) : Same(a.error(), b.error());
}

template <class Decode>
void Compare(std::string_view cuts, std::string_view body, Decode decode) {
  server::StringSource whole(body);
  ravlin::fuzz::PieceSource split(ravlin::fuzz::Pieces(cuts, body));
  auto a = decode(whole);
  auto b = decode(split);
  Check(Same(a, b));
  if (!a) Check(!a.error().message.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < ravlin::fuzz::kCutBytes) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view cuts = input.substr(0, ravlin::fuzz::kCutBytes);
  std::string_view body = input.substr(ravlin::fuzz::kCutBytes);

  Compare(cuts, body, [](server::BodySource& s) { return server::DecodeInfo(s, "fuzz"); });
  Compare(cuts, body, [](server::BodySource& s) { return server::DecodeServices(s, "fuzz"); });
  auto tasks = [](server::BodySource& s) { return server::DecodeTasks(s, "fuzz"); };
  Compare(cuts, body, tasks);
  server::StringSource whole(body);
  if (auto list = tasks(whole)) {
    for (const auto& t : *list) {
      for (const std::string* text : {&t.service_id, &t.state, &t.err, &t.message}) {
        Check(server::CutTaskText(*text) == *text);  // kept texts are already cut
      }
    }
  }

  // An error body: its "message" when it is JSON with one, else the body less
  // the blanks at its end.
  const std::string text(body);
  std::string message = server::ErrorMessage(text);
  Check(message.size() <= text.size());  // an escape never decodes longer than it is written
  std::string trimmed = text;
  while (!trimmed.empty() &&
         (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' ')) {
    trimmed.pop_back();
  }
  // Only an object (after blanks or a byte order mark) has a message.
  if (trimmed.empty() ||
      std::string_view("{ \t\n\r\xEF").find(trimmed.front()) == std::string_view::npos) {
    Check(message == trimmed);
  }
  return 0;
}
