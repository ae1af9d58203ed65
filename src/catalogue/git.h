// Cloning the catalogue repository with the git command.
#pragma once

#include <string>

#include "base/error.h"
#include "catalogue/git_command.h"

namespace ravlin::catalogue {

// Clones url into dir unless dir is there already (or cannot be looked up): the
// master branch first, the main branch second; only that branch, all tags, full
// history, the working tree checked out, no credentials. One clone at a time, in
// this process and across processes (a lock file beside dir, "dir.lock"); the clone
// is made in a temporary folder beside dir and renamed into place, so dir is either
// absent or whole, and a caller that waited for another's clone finds it done. A stop
// of options.stop ends the wait for the lock and the clone.
base::Status Clone(const std::string& dir, const std::string& url,
                   const CloneOptions& options = {});

}  // namespace ravlin::catalogue
