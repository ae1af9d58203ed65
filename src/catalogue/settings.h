// Where the catalogue comes from: built-in URLs, replaceable by tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace ravlin::catalogue {

struct Settings {
  std::string RECIPE_CATALOGUE_URL;  // the catalogue document
  std::string REPOS_BASE_URL;        // the organisation holding the catalogue repository
  std::string CATALOGUE_JSON_REPO_NAME = "recipes-catalogue-json";
  std::string MURN_DIR;       // the configuration directory
  std::string CATALOGUE_DIR;  // MURN_DIR/catalogue
  std::string RECIPES_JSON;   // CATALOGUE_DIR/recipes.json
  // Waits between retries; tests record instead of sleeping.
  std::function<void(std::chrono::seconds)> sleep;
  // Trust for HTTPS (catalogue requests and the clone): a CA bundle file and a CA
  // directory used instead of the defaults; "" keeps the default.
  std::string ca_file;
  std::string ca_dir;
  // A transfer that moves no byte for this long has stalled and fails; there is
  // no limit on a request's whole duration.
  std::chrono::seconds stall_timeout{60};
};

// The built-in URLs, the process's configuration paths and its certificate locations.
Settings DefaultSettings();

// SSL_CERT_FILE and SSL_CERT_DIR, as OpenSSL and Go programs read them (an operator behind
// a company CA sets them): each one that is set and not empty goes to ca_file or ca_dir.
void ReadCertificateLocations(Settings& settings);

}  // namespace ravlin::catalogue
