/*
 * Runs one git command as a child process and turns the way it ends into a status. RunGit checks
 * the stop and the deadline, builds the arguments and a filtered environment, starts the child and
 * waits, with a stop callback ready to kill the process group. Standard error gathers meanwhile in
 * a bounded tail, which GitError reads after a failed exit to choose the message and the error
 * kind.
 */
#include "catalogue/git_command.h"

#include <fcntl.h>
#include <signal.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "base/format.h"
#include "sys/fd.h"
#include "sys/process.h"

namespace ravlin::catalogue {
namespace {

// What is kept of git's standard error: its end, where the reason is.
constexpr std::size_t kMaxStderrBytes = std::size_t{64} * 1024;

// The mutex lets chunks be added on one thread while another reads; Get returns a copy, so its
// caller holds no lock.
struct StderrTail {
  std::mutex mu;
  std::string text;
  void Add(std::string_view chunk) {
    std::lock_guard lock(mu);
    text.append(chunk);
    // The oldest bytes go first: 65,000 held and a chunk of 1,000 make 66,000, so 464 are erased
    // and 65,536 stay.
    if (text.size() > kMaxStderrBytes) text.erase(0, text.size() - kMaxStderrBytes);
  }
  std::string Get() {
    std::lock_guard lock(mu);
    return text;
  }
};

bool Dropped(std::string_view entry) {
  // Without a '=', find gives npos and the whole entry is taken as the name.
  std::string_view name = entry.substr(0, entry.find('='));
  if (name.starts_with("GIT_")) return true;  // GIT_DIR, GIT_SSL_NO_VERIFY, GIT_ASKPASS, ...
  for (std::string_view n :
       {"SSH_ASKPASS", "HOME", "XDG_CONFIG_HOME", "LC_ALL", "LANGUAGE", "http_proxy", "HTTP_PROXY",
        "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace

namespace detail {

std::vector<std::string> GitEnvironment(const std::vector<std::string>& environ) {
  std::vector<std::string> env;
  for (const auto& e : environ)
    if (!Dropped(e)) env.push_back(e);
  // No prompt, no configuration but our options, no ~/.netrc (curl reads it from HOME),
  // and git's own words, which the error kinds are read from.
  for (const char* e : {"GIT_TERMINAL_PROMPT=0", "GIT_CONFIG_NOSYSTEM=1",
                        "GIT_CONFIG_GLOBAL=/dev/null", "HOME=/nonexistent", "LC_ALL=C"})
    env.emplace_back(e);
  return env;
}

base::Error GitError(std::string_view stderr_text, const std::string& exit_text) {
  std::string_view last, fatal;
  while (!stderr_text.empty()) {
    size_t nl = stderr_text.find('\n');
    std::string_view line = stderr_text.substr(0, nl);
    stderr_text = nl == std::string_view::npos ? "" : stderr_text.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    last = line;
    // A later fatal line replaces an earlier one; 7 is the length of the prefix cut off.
    if (line.starts_with("fatal: ")) fatal = line.substr(7);
  }
  // The last fatal line wins, then the last line that is not blank, then the exit text: "warning:
  // a" followed by "fatal: b" gives "b".
  std::string message(!fatal.empty() ? fatal : !last.empty() ? last : "git: " + exit_text);
  // With prompts off, git says so where it would have asked for a name or password.
  bool auth = message.find("could not read Username") != std::string::npos ||
              message.find("could not read Password") != std::string::npos ||
              message.find("Authentication failed") != std::string::npos;
  return base::Error{message, 0,
                     auth ? base::ErrorKind::kUnauthenticated : base::ErrorKind::kOther};
}

}  // namespace detail

base::Status RunGit(const std::vector<std::string>& args, const std::string& url,
                    const CloneOptions& options, Deadline deadline) {
  auto timed_out = [&] {
    return base::Fail(base::ErrorKind::kTimeout, "clone of " + http::RedactURL(url) +
                                                     " timed out after " +
                                                     base::DurationText(options.time_limit));
  };
  auto stopped = [&] { return base::Fail("clone of " + http::RedactURL(url) + " stopped"); };
  if (options.stop.stop_requested()) return stopped();
  // Clone passes one deadline to each of its commands, so a later one may find the time already
  // spent.
  if (std::chrono::steady_clock::now() >= deadline) return timed_out();
  auto path = sys::LookPath(options.program, options.search_path);
  if (!path) return base::Fail(path.error());

  std::vector<std::string> argv = {
      options.program,
      "-c",
      "credential.helper=",
      "-c",
      "http.lowSpeedLimit=" + std::to_string(options.low_speed_bytes),
      "-c",
      "http.lowSpeedTime=" + std::to_string(options.stall_timeout.count()),
  };
  if (!options.trust.file.empty())
    argv.insert(argv.end(), {"-c", "http.sslCAInfo=" + options.trust.file});
  if (!options.trust.dir.empty())
    argv.insert(argv.end(), {"-c", "http.sslCAPath=" + options.trust.dir});
  // The -c options belong to git itself and must stand before the subcommand that args begins
  // with.
  argv.insert(argv.end(), args.begin(), args.end());

  sys::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return base::Fail(base::ErrnoError("open", "/dev/null", errno));
  auto tail = std::make_shared<StderrTail>();
  sys::Spec spec;
  spec.path = *path;
  spec.argv = std::move(argv);
  spec.env = detail::GitEnvironment(sys::Environ());
  // The proxy's URL may carry a password: an argument would show it to every local user.
  if (std::string proxy = http::ProxyForURL(options.proxies, url); !proxy.empty()) {
    // Added after the filtering, which would have dropped these names for their GIT_ prefix.
    spec.env.insert(spec.env.end(), {"GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=http.proxy",
                                     "GIT_CONFIG_VALUE_0=" + proxy});
  }
  spec.stdin_fd = null.Get();
  spec.stdout_fd = null.Get();
  spec.on_stderr = [tail](std::string_view chunk) { tail->Add(chunk); };
  auto child = sys::Start(spec);
  if (!child) return base::Fail(child.error());
  const sys::Child& git = **child;

  // The block below ends the stop callback before the outcome is judged; its destructor waits for
  // a kill already running on another thread.
  std::optional<sys::ExitErr> outcome;
  {
    // On the stopping thread, at once: the command's thread then sees git's exit. The
    // whole group goes, git-remote-https with git.
    std::stop_callback kill_on_stop(options.stop, [&git] { git.SignalGroup(SIGKILL); });
    // Rounded up so that 0.3 ms left waits 1 ms, not 0; a deadline already past gives a negative
    // value, raised to 0 below.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    outcome = git.WaitFor(std::max(left, std::chrono::milliseconds(0)));
  }
  // The stop is tested even with an outcome, since git killed by the callback would otherwise be
  // reported as an ordinary git failure.
  if (!outcome || options.stop.stop_requested()) {
    git.SignalGroup(SIGKILL);
    git.WaitFor(std::chrono::seconds(5));
    return options.stop.stop_requested() ? stopped() : timed_out();
  }
  // The outer optional says that git ended, the inner value whether it failed.
  if (!*outcome) return {};
  return base::Fail(detail::GitError(tail->Get(), (*outcome)->Text()));
}

}  // namespace ravlin::catalogue
