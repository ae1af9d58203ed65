// Cloning a repository with libgit2.
#pragma once

#include <string>

#include "base/error.h"

namespace ravlin::catalogue {

// Trust for an HTTPS remote: a CA bundle file and a CA directory used instead of
// the defaults; both "" keeps the default.
struct CertificateLocations {
  std::string file;
  std::string dir;
};

// Clones url into dir unless dir is there already (or cannot be looked up):
// the master branch first, the main branch second; only that branch, all tags,
// full history, the working tree checked out, no credentials. A failed attempt
// leaves no folder behind when dir did not exist before.
base::Status Clone(const std::string& dir, const std::string& url,
                   const CertificateLocations& trust = {});

}  // namespace ravlin::catalogue
