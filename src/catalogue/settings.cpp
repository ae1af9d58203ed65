/*
 * Builds the start-up settings from built-in URLs, the configured paths and the certificate
 * variables in the environment.
 */
#include "catalogue/settings.h"

#include <cstdlib>
#include <thread>

#include "config/env.h"

namespace ravlin::catalogue {

Settings DefaultSettings() {
  const config::ConfigPaths& paths = config::Paths();
  Settings s;
  s.RECIPE_CATALOGUE_URL = "https://recipes.tessaly.org/recipes.json";
  s.REPOS_BASE_URL = "https://git.tessaly.org/tessaly";
  s.MURN_DIR = paths.MURN_DIR;
  s.CATALOGUE_DIR = paths.CATALOGUE_DIR;
  s.RECIPES_JSON = paths.RECIPES_JSON;
  s.sleep = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
  ReadCertificateLocations(s);
  return s;
}

void ReadCertificateLocations(Settings& settings) {
  // An unset or empty variable leaves the field as it was. File and folder are looked up
  // separately, so either may be given alone.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) settings.ca_file = file;
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) settings.ca_dir = dir;
}

}  // namespace ravlin::catalogue
