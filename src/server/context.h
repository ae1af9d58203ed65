// The Docker CLI context store: contexts/meta/<sha256 of name>/meta.json under
// DOCKER_CONFIG or ~/.docker.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/error.h"

namespace ravlin::context {

// The "docker" endpoint.
struct EndpointMeta {
  std::string Host;
  bool SkipTLSVerify = false;
};

struct Metadata {
  std::string Name;
  // Descriptive fields: member name to its JSON text (texts unquoted).
  std::map<std::string, std::string> Fields;
  // Endpoint name to its record; none when the endpoint is not an object or is
  // of a type that is not registered.
  std::map<std::string, std::optional<EndpointMeta>> Endpoints;
};

class Store {
 public:
  explicit Store(std::string configDir) : dir_(std::move(configDir)) {}
  base::Result<Metadata> GetMetadata(const std::string& name) const;
  // contexts/meta/<digest>/meta.json under the configuration folder.
  std::string MetaPath(const std::string& name) const;

 private:
  std::string dir_;
};

// DOCKER_CONFIG when set and not empty, else .docker in the home folder (HOME,
// else the account's entry). Worked out once, at the first call.
const std::string& DefaultConfigDir();

// The lower-case hexadecimal SHA-256 digest of a context name.
std::string ContextDigest(const std::string& name);

// The store over DefaultConfigDir(), with the "docker" endpoint type registered.
Store NewDefaultDockerContextStore();

// Opens the default store anew and reads the named context.
base::Result<Metadata> GetContext(const std::string& contextName);

}  // namespace ravlin::context
