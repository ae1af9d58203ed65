// Entry point: the command line, loading and counting the apps, then the dashboard.
#include <fmt/format.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/format.h"
#include "base/log.h"
#include "base/utf8.h"
#include "base/write.h"
#include "config/app.h"
#include "config/env.h"
#include "dashboard/dashboard.h"
#include "dashboard/settings.h"
#include "http/client.h"
#include "server/client.h"
#include "sys/process.h"
#include "tui/settings.h"

namespace {

constexpr std::string_view kHelp =
    "ravlin [options]\n\nravlin is a Tessaly TUI.\n\nOptions:\n  -h    output help\n";

// Set once by handleCliFlags, before anything else reads it.
bool help_flag = false;

// The program path and the arguments are outside text: shown with their control
// characters replaced, as every line is.
std::string Usage(std::string_view program) {
  return fmt::format("Usage of {}:\n  -h\toutput help\n", ravlin::base::DisplayText(program));
}

// A parse error: the message and the usage on standard error; gives status 2.
int FailFlags(std::string_view program, const std::string& message) {
  ravlin::base::WriteAll(STDERR_FILENO, message + "\n" + Usage(program));
  return 2;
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
// Gives the exit status when the command line ends the program ("-help", a parse error).
std::optional<int> HandleCliFlags(int argc, char** argv) {
  const std::string_view program = argc > 0 ? argv[0] : "ravlin";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') return std::nullopt;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) return std::nullopt;  // "--"
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return FailFlags(program, fmt::format("bad flag syntax: {}", ravlin::base::DisplayText(arg)));
    }
    bool has_value = false;
    std::string_view value;
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      has_value = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name != "h") {
      if (name == "help") {
        ravlin::base::WriteAll(STDERR_FILENO, Usage(program));
        return 0;
      }
      return FailFlags(program, fmt::format("flag provided but not defined: -{}",
                                            ravlin::base::DisplayText(name)));
    }
    if (!has_value) {
      help_flag = true;
    } else if (!ParseBool(value, help_flag)) {
      return FailFlags(program, fmt::format("invalid boolean value {} for -{}: parse error",
                                            ravlin::base::QuoteText(value), name));
    }
  }
  return std::nullopt;
}

// Every app of every server, sorted by ByName; errors as "getApps: %s".
ravlin::base::Result<ravlin::config::AppList> GetApps(const ravlin::config::Paths& paths) {
  using namespace ravlin;
  auto app_files = config::LoadAppFiles(paths.servers_dir, {""});
  if (!app_files) return base::Fail(base::Wrap("getApps", app_files.error()));
  auto apps = config::GetApps(*app_files, "");
  *app_files = {};  // the list keeps what it needs: the rest goes before sorting
  if (!apps) return base::Fail(base::Wrap("getApps", apps.error()));
  config::SortByName(*apps);
  return apps;
}

// The settings of a status poll, from the environment and the configuration paths.
ravlin::dashboard::PollSettings PollSettingsFrom(const ravlin::base::EnvLookup& env,
                                                 const ravlin::config::Paths& paths) {
  using namespace ravlin;
  dashboard::PollSettings settings;
  settings.server = server::SettingsFromEnvironment(env);
  settings.catalogue.murn_dir = paths.murn_dir;
  settings.catalogue.catalogue_dir = paths.catalogue_dir;
  settings.catalogue.recipes_json = paths.recipes_json;
  settings.catalogue.http = http::OptionsFromEnvironment(env);
  settings.catalogue.search_path = env("PATH");
  settings.home = env("HOME");
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ravlin;
  // Read once, before anything else runs; handed down from here.
  const base::EnvLookup env = base::ProcessEnv;
  const config::Paths paths = config::PathsFor(env("HOME"));

  if (auto status = HandleCliFlags(argc, argv)) return *status;
  if (help_flag) {
    base::WriteAll(STDOUT_FILENO, kHelp);
    return 0;
  }

  sys::RaiseOpenFileLimit();  // every kept server holds descriptors
  auto apps = GetApps(paths);
  if (!apps) return base::LogFatal(apps.error().message);
  // Every thread the dashboard started is joined when it returns.
  return dashboard::Run(std::move(*apps), PollSettingsFrom(env, paths),
                        tui::TerminalSettingsFromEnvironment(env));
}
