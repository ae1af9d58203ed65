// The local clone of the catalogue repository.
#pragma once

#include <string>

#include "base/error.h"
#include "catalogue/settings.h"

namespace ravlin::catalogue {

// Clones the catalogue repository into MURN_DIR/catalogue when that folder is
// missing; a folder that is there, whatever it holds, is left alone. A stop of
// settings.http.stop ends the clone (its git processes killed).
base::Status EnsureCatalogue(const Settings& settings);

namespace detail {
// "%s/%s.git": REPOS_BASE_URL and CATALOGUE_JSON_REPO_NAME.
std::string CatalogueRepositoryURL(const Settings& settings);
}  // namespace detail

}  // namespace ravlin::catalogue
