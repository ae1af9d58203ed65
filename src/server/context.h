// The Docker CLI context store: contexts/meta/<sha256 of name>/meta.json under
// the Docker CLI configuration folder.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/environment.h"
#include "base/error.h"

namespace ravlin::server {

// The "docker" endpoint: only its host is used.
struct EndpointMeta {
  std::string host;
};

// A context's name and endpoints; its descriptive fields are checked for their
// type but not kept, since nothing reads them.
struct ContextMetadata {
  std::string name;
  // Endpoint name to its record; none when the endpoint is not an object or is
  // of a type that is not registered.
  std::map<std::string, std::optional<EndpointMeta>> endpoints;
};

class ContextStore {
 public:
  explicit ContextStore(std::string config_dir) : dir_(std::move(config_dir)) {}
  base::Result<ContextMetadata> GetMetadata(const std::string& name) const;
  // contexts/meta/<digest>/meta.json under the configuration folder.
  std::string MetaPath(const std::string& name) const;

 private:
  std::string dir_;
};

// DOCKER_CONFIG when set and not empty, else .docker in the home folder (HOME,
// else the account's entry).
std::string DockerConfigDir(const base::EnvLookup& env);

// Opens the store anew and reads the named context.
base::Result<ContextMetadata> GetContext(const std::string& config_dir,
                                         const std::string& context_name);

namespace detail {
// The lower-case hexadecimal SHA-256 digest of a context name.
std::string ContextDigest(const std::string& name);
}  // namespace detail

}  // namespace ravlin::server
