// The two RFC 3339 readers: a task's Status.Timestamp and a log line's time. Any
// time the task reader takes, the log reader takes too, as the same instant; a
// time taken keeps its instant when its zone "Z" is written "+00:00".
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/log_frames.h"
#include "server/task_decode.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace server = ravlin::server;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto task_time = server::ParseTimestamp(text);
  std::int64_t log_ns = 0;
  const bool log_ok = server::ParseLogTime(text, log_ns);
  if (task_time) {
    Check(log_ok);
    Check(std::chrono::duration_cast<std::chrono::nanoseconds>(task_time->time_since_epoch())
              .count() == log_ns);
  }
  if (log_ok && !text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
    std::string offset(text.substr(0, text.size() - 1));
    offset += "+00:00";
    std::int64_t again = 0;
    Check(server::ParseLogTime(offset, again) && again == log_ns);
    Check(server::ParseTimestamp(offset) == task_time);
  }
  return 0;
}
