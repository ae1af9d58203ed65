// The env file reader over any bytes: no crash, and no key spans two lines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "envfile/envfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto env = ravlin::envfile::Parse(text);
  if (env) {
    for (const auto& [key, value] : *env) {
      if (key.find('\n') != std::string::npos) std::abort();
      (void)value;
    }
  }
  return 0;
}
