// An endpoint URL to the ssh command line. Where ssh reads an option, only the
// given flags, -l and -p stand; the user is -l's argument, the port -p's (digits),
// the host stands after "--", then the remote command. (A NUL that "%00" puts in
// the user or host is refused where the child starts, sys::Start.)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/commandconn.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> flags = {"-o ConnectTimeout=5"};
  auto helper = ravlin::server::GetConnectionHelper(url, flags, "");
  if (!helper) {
    Check(!helper.error().message.empty());
    return 0;
  }
  if (!*helper) return 0;  // not ssh
  const std::vector<std::string>& args = (*helper)->args;
  std::size_t at = 0;
  Check(args.size() >= flags.size() + 5);
  for (; at < flags.size(); ++at) Check(args[at] == flags[at]);
  if (args[at] == "-l") {
    Check(!args[at + 1].empty());
    at += 2;
  }
  if (args[at] == "-p") {
    const std::string& port = args[at + 1];
    Check(!port.empty() && port.find_first_not_of("0123456789") == std::string::npos);
    at += 2;
  }
  Check(args.size() == at + 5);
  Check(args[at] == "--" && !args[at + 1].empty());
  Check(args[at + 2] == "docker" && args[at + 3] == "system" && args[at + 4] == "dial-stdio");
  return 0;
}
