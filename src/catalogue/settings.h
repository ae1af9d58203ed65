// Where the catalogue comes from and where it is kept: the built-in URLs, the
// configuration tree's paths (handed in), and how the HTTP client behaves.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "http/client.h"

namespace ravlin::catalogue {

class Source;

struct Settings {
  std::string recipe_catalogue_url = "https://recipes.tessaly.org/recipes.json";
  // The organisation on the git host that holds the catalogue repository.
  std::string repos_base_url = "https://git.tessaly.org/tessaly";
  std::string catalogue_json_repo_name = "recipes-catalogue-json";
  std::string murn_dir;       // the configuration directory
  std::string catalogue_dir;  // MURN_DIR/catalogue
  std::string recipes_json;   // CATALOGUE_DIR/recipes.json
  http::Options http;
  std::string search_path;  // PATH: where git is looked up for the clone
  // The longest a clone may take, waiting for another's included.
  std::chrono::milliseconds clone_time_limit{std::chrono::minutes(5)};
  // Where a read gets the cache file and the web's answers: a new source for each read;
  // none: the file system and the web (a SystemSource). Tests hand in their own.
  std::function<std::unique_ptr<Source>()> source;
};

}  // namespace ravlin::catalogue
