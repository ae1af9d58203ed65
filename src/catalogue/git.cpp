#include "catalogue/git.h"

#include <fmt/format.h>
#include <git2.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "base/log.h"
#include "base/path.h"

namespace ravlin::catalogue {
namespace {

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

// The remote gets only the one branch's refspec, which makes the clone single-branch.
int CreateRemote(git_remote** out, git_repository* repo, const char* name, const char* url,
                 void* payload) {
  return git_remote_create_with_fetchspec(out, repo, name, url,
                                          static_cast<const std::string*>(payload)->c_str());
}

bool Exists(const std::string& dir) {
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 || errno != ENOENT;
}

base::Status CloneBranch(const std::string& dir, const std::string& url, std::string_view ref) {
  std::string branch(ref.substr(std::string_view("refs/heads/").size()));
  std::string refspec = fmt::format("+{}:refs/remotes/origin/{}", ref, branch);

  git_clone_options opts;
  git_clone_options_init(&opts, GIT_CLONE_OPTIONS_VERSION);
  opts.bare = 0;
  opts.checkout_branch = branch.c_str();
  opts.remote_cb = CreateRemote;
  opts.remote_cb_payload = &refspec;
  opts.fetch_opts.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_ALL;
  // No credential, certificate or progress callbacks: no credentials are offered,
  // certificates are verified (against the trust locations of Clone), nothing is printed.
  // No proxy: the packaged libgit2 1.5 ignored proxy options in git_clone when tried
  // (GIT_PROXY_SPECIFIED and GIT_PROXY_AUTO alike), so the clone connects directly.

  bool existed = Exists(dir);
  git_repository* repo = nullptr;
  if (git_clone(&repo, url.c_str(), dir.c_str(), &opts) == 0) {
    git_repository_free(repo);
    return {};
  }
  const git_error* e = git_error_last();
  std::string message = e && e->message ? e->message : "clone of " + url + " failed";
  if (!existed) {  // libgit2 cleans up too; make sure the next attempt starts afresh
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return base::Fail(message);
}

// libgit2 keeps its trust process-wide and (built on mbedTLS here) a new location
// replaces its default bundle rather than adding to it.
base::Status UseCertificateLocations(const CertificateLocations& trust) {
  if (trust.file.empty() && trust.dir.empty()) return {};
  if (git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS,
                       trust.file.empty() ? nullptr : trust.file.c_str(),
                       trust.dir.empty() ? nullptr : trust.dir.c_str()) == 0)
    return {};
  const git_error* e = git_error_last();
  return base::Fail(e && e->message ? e->message : "cannot use the certificate locations");
}

}  // namespace

base::Status Clone(const std::string& dir, const std::string& url,
                   const CertificateLocations& trust) {
  InitOnce();
  if (Exists(dir)) {
    base::log::Debugf("{} already exists", dir);
    return {};
  }
  if (auto used = UseCertificateLocations(trust); !used) return used;
  base::log::Debugf("{} does not exist, attempting to git clone from {}", dir, url);
  if (!CloneBranch(dir, url, "refs/heads/master")) {
    base::log::Debugf("cloning {} default branch failed, attempting from main branch", url);
    if (auto second = CloneBranch(dir, url, "refs/heads/main"); !second) {
      if (second.error().Text().find("authentication required") != std::string::npos)
        return base::Fail(
            fmt::format("unable to clone {}, does {} exist?", base::BaseName(dir), url));
      return second;
    }
  }
  base::log::Debugf("{} has been git cloned successfully", dir);
  return {};
}

}  // namespace ravlin::catalogue
