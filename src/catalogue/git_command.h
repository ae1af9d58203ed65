// Running Debian's git command for the clone: no shell, none of the user's or the
// system's git configuration, no credentials, the catalogue read's proxy and trust,
// a low-speed floor and a deadline.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "http/policy.h"

namespace ravlin::catalogue {

// Trust for an HTTPS remote: a CA bundle file and a CA directory used instead of
// the defaults; both "" keeps the default.
struct CertificateLocations {
  std::string file;
  std::string dir;
};

// How a clone reaches its remote and how long it may take.
struct CloneOptions {
  CertificateLocations trust;
  http::ProxyEnvironment proxies;  // decided as for the catalogue read (http::ProxyFor)
  // A transfer slower than low_speed_bytes a second for stall_timeout fails. Longer than
  // the catalogue read's: a server may count objects for a while before it sends any.
  std::chrono::seconds stall_timeout{30};
  long low_speed_bytes = 1024;
  // The whole clone: waiting for another clone, both branches and the tags.
  std::chrono::milliseconds time_limit{std::chrono::minutes(5)};
  std::string program = "git";  // looked up in search_path
  std::string search_path;      // a PATH value, handed down from main
  // Requested, it ends the clone at once: git and every helper it started are killed.
  std::stop_token stop;
};

using Deadline = std::chrono::steady_clock::time_point;

// Runs `git -c ... ARGS` for the remote url with standard input and output on
// /dev/null; its proxy (chosen from options.proxies), which may hold credentials, goes
// in git's environment, never its arguments. An exit other than 0 fails with git's
// last "fatal:" line (without the word): kind kAuth when the remote demanded
// credentials. Past the deadline, or on a stop, the command's process group (git and
// the helpers it started) is killed and reaped; it fails with kind kTimeout, or with
// "clone of URL stopped".
base::Status RunGit(const std::vector<std::string>& args, const std::string& url,
                    const CloneOptions& options, Deadline deadline);

namespace detail {
// The environment git runs in: this process's, less every GIT_* variable, proxy
// variables and askpass programs, plus what keeps git to its options.
std::vector<std::string> GitEnvironment(const std::vector<std::string>& environ);
// The error git's standard error and exit describe.
base::Error GitError(std::string_view stderr_text, const std::string& exit_text);
}  // namespace detail

}  // namespace ravlin::catalogue
