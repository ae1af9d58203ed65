// Where the catalogue comes from and where it is kept: the built-in URLs, the
// configuration tree's paths (handed in), and how the HTTP client behaves.
#pragma once

#include <chrono>
#include <string>

#include "http/client.h"

namespace ravlin::catalogue {

struct Settings {
  std::string RECIPE_CATALOGUE_URL = "https://recipes.tessaly.org/recipes.json";
  // The organisation on the git host that holds the catalogue repository.
  std::string REPOS_BASE_URL = "https://git.tessaly.org/tessaly";
  std::string CATALOGUE_JSON_REPO_NAME = "recipes-catalogue-json";
  std::string MURN_DIR;       // the configuration directory
  std::string CATALOGUE_DIR;  // MURN_DIR/catalogue
  std::string RECIPES_JSON;   // CATALOGUE_DIR/recipes.json
  http::Options http;
  std::string search_path;  // PATH: where git is looked up for the clone
  // The longest a clone may take, waiting for another's included.
  std::chrono::milliseconds clone_time_limit{std::chrono::minutes(5)};
};

}  // namespace ravlin::catalogue
