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
  // Extra CA bundle for tests' TLS servers; empty in the program.
  std::string ca_file;
  // A transfer that moves no byte for this long has stalled and fails; there is
  // no limit on a request's whole duration.
  std::chrono::seconds stall_timeout{60};
};

// The built-in URLs and the process's configuration paths.
Settings DefaultSettings();

}  // namespace ravlin::catalogue
