// A logs answer, framed or raw, read whole and cut at points its first bytes
// choose: the same lines whatever the cuts, each within the line bound and
// without its line feed; and the log settings of a service's spec.
#include "server/log_frames.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "split.h"

namespace {

namespace server = ravlin::server;
using ravlin::fuzz::Check;

bool Same(const server::LogLine& a, const server::LogLine& b) {
  return a.stream == b.stream && a.time_ns == b.time_ns && a.text == b.text && a.cut == b.cut;
}

std::vector<server::LogLine> Decode(bool tty, std::size_t max_frame,
                                    const std::vector<std::string_view>& pieces) {
  server::LogDecoder decoder(tty, max_frame);
  std::vector<server::LogLine> lines;
  for (auto piece : pieces) decoder.Feed(piece, lines);
  decoder.Finish(lines);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < ravlin::fuzz::kCutBytes) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view cuts = input.substr(0, ravlin::fuzz::kCutBytes);
  std::string_view body = input.substr(ravlin::fuzz::kCutBytes);
  const bool tty = (data[0] & 0x80) != 0;
  // A small frame bound too, so that the fuzzer meets it.
  const std::size_t max_frame = (data[1] & 0x80) != 0 ? 300 : server::kMaxLogFrameBytes;

  auto whole = Decode(tty, max_frame, {body});
  auto split = Decode(tty, max_frame, ravlin::fuzz::Pieces(cuts, body));
  Check(whole.size() == split.size());
  for (std::size_t i = 0; i < whole.size(); ++i) Check(Same(whole[i], split[i]));
  for (const auto& line : whole) {
    if (line.stream == server::LogStream::kSystem && line.time_ns == 0 &&
        line.text.starts_with("log stream ended: ")) {
      continue;  // the decoder's own words
    }
    Check(line.text.size() <= server::kMaxLogLineBytes);
    Check(line.text.find('\n') == std::string::npos);
    Check(tty ? line.stream == server::LogStream::kStdout : true);
  }

  if (auto settings = server::DecodeLogSettings(body)) {
    Check(settings->name.size() <= body.size() && settings->driver.size() <= body.size());
  }
  return 0;
}
