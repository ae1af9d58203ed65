// Entry point: the command line, loading and counting the apps, then the dashboard.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "config/all_apps.h"
#include "config/env.h"
#include "dashboard/dashboard.h"
#include "tui/program.h"

namespace {

constexpr std::string_view kHelp =
    "ravlin [options]\n\nravlin is a Tessaly TUI.\n\nOptions:\n  -h    output help\n";

// Set once by handleCliFlags, before anything else reads it.
bool helpFlag = false;

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string Usage(std::string_view program) {
  return fmt::format("Usage of {}:\n  -h\toutput help\n", program);
}

// A parse error: the message and the usage on standard error, status 2.
[[noreturn]] void FailFlags(std::string_view program, const std::string& message) {
  WriteAll(STDERR_FILENO, message + "\n" + Usage(program));
  std::exit(2);
}

bool ParseBool(std::string_view v, bool& out) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return out = false, true;
  }
  return false;
}

// The one option, -h, as a single-dash option parser reads it: one or two
// dashes, an optional "=value", parsing stops at the first non-option or "--".
void handleCliFlags(int argc, char** argv) {
  const std::string_view program = argc > 0 ? argv[0] : "ravlin";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') return;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) return;  // "--"
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      FailFlags(program, fmt::format("bad flag syntax: {}", arg));
    }
    bool hasValue = false;
    std::string_view value;
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      hasValue = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name != "h") {
      if (name == "help") {
        WriteAll(STDERR_FILENO, Usage(program));
        std::exit(0);
      }
      FailFlags(program, fmt::format("flag provided but not defined: -{}", name));
    }
    if (!hasValue) {
      helpFlag = true;
    } else if (!ParseBool(value, helpFlag)) {
      FailFlags(program, fmt::format("invalid boolean value {} for -{}: parse error",
                                     ravlin::base::GoQuote(value), name));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ravlin;
  config::Paths();  // computed once, from HOME, before anything reads it

  handleCliFlags(argc, argv);
  if (helpFlag) {
    WriteAll(STDOUT_FILENO, kHelp);
    return 0;
  }

  auto apps = config::getApps();
  if (!apps) base::FatalExit(apps.error().message);
  auto counts = config::getNumServersAndRecipes(*apps);
  const int numApps = static_cast<int>(apps->size());

  dashboard::Run(std::move(*apps), numApps, counts.servers, counts.recipes);
  // Commands may still run (a poll waiting on a server): end without unwinding them.
  tui::ExitProcess(0);
}
