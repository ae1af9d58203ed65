/*
 * Turns a context name into the path of its meta.json, reads that file within a size limit and
 * reduces it to the name and endpoints callers use. GetMetadata walks the JSON once with a
 * MetaDecoder, which keeps the last value of a few members and judges nothing. Decode checks their
 * types only after the whole document is read, so a syntax error anywhere is reported before a
 * wrong type. The environment decides only the configuration folder, through DockerConfigDir.
 */
#include "server/context.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "json/walk.h"
#include "sys/file.h"

namespace ravlin::server {

namespace {

// A context's metadata is a few hundred bytes.
constexpr std::size_t kMaxMetaBytes = 1 << 20;
constexpr std::size_t kMaxMetaDepth = 64;

// The full path goes into the message because the folder name is a digest, from which the context
// name cannot be read back.
base::Error Malformed(const std::string& path, const std::string& why) {
  return base::Error{"parsing " + path + ": " + why};
}

// The last value of a member, by type, and its text when it is one.
struct Seen {
  bool present = false;
  json::Type type = json::Type::kNull;
  std::string text;

  void Set(json::Type t, std::string* value) {
    present = true;
    type = t;
    // Only a string's text is moved out. For other types the pointer is left alone and any text
    // from an earlier duplicate is dropped.
    text = t == json::Type::kString ? std::move(*value) : std::string();
  }
  // Absent or null, or of one of the types given.
  bool NullOr(json::Type want) const {
    return !present || type == json::Type::kNull || type == want;
  }
};

// What the checks need of meta.json, as it is walked: of each member its last
// value (names in any case), of Endpoints every key and the docker record.
class MetaDecoder final : public json::Handler {
 public:
  bool object = false;
  Seen name, metadata, endpoints;
  std::map<std::string, bool> endpoint_keys;  // of the last Endpoints: key, is "docker"
  Seen docker, host, skip_tls_verify;         // of its last "docker" member

  // Called as each value starts. The role comes from the enclosing container and the last key: in
  // {"Name":"c"} the object is kTop, Key sets pending_ to kName, and "c" is then stored in name.
  void Value(json::Type type, std::string* text) override {
    // A skipped container is tested before pending_, so everything below it is skipped too, such
    // as a "Host" deep inside Metadata.
    const Role role = open_.empty()                 ? Role::kTop
                      : open_.back() == Role::kSkip ? Role::kSkip
                                                    : pending_;
    // A role serves one value only; the next one needs its own Key.
    pending_ = Role::kSkip;
    switch (role) {
      case Role::kTop:
        object = type == json::Type::kObject;
        return Open(object ? Role::kTop : Role::kSkip, type);
      case Role::kName:
        name.Set(type, text);
        break;
      case Role::kMetadata:
        metadata.Set(type, text);
        break;
      case Role::kEndpoints:
        endpoints.Set(type, text);
        // A repeated Endpoints replaces the earlier one whole. Without these resets a docker
        // record from the first would be mixed into the second.
        endpoint_keys.clear();
        docker = host = skip_tls_verify = {};
        return Open(type == json::Type::kObject ? Role::kEndpoints : Role::kSkip, type);
      case Role::kDocker:
        docker.Set(type, text);
        // A second "docker" likewise starts empty: a Host given only in the first does not carry
        // over.
        host = skip_tls_verify = {};
        return Open(type == json::Type::kObject ? Role::kDocker : Role::kSkip, type);
      case Role::kHost:
        host.Set(type, text);
        break;
      case Role::kSkipTls:
        skip_tls_verify.Set(type, text);
        break;
      case Role::kSkip:
        break;
    }
    // Scalars and the contents of Metadata end here. A container must still be opened, as kSkip,
    // so that its End has an entry to pop.
    Open(Role::kSkip, type);
  }

  // Keys occur only inside an object, which Value has already pushed, so open_ is not empty here.
  void Key(std::string& key) override {
    switch (open_.back()) {
      case Role::kTop:
        pending_ = base::EqualFoldAscii(key, "Name")        ? Role::kName
                   : base::EqualFoldAscii(key, "Metadata")  ? Role::kMetadata
                   : base::EqualFoldAscii(key, "Endpoints") ? Role::kEndpoints
                                                            : Role::kSkip;
        break;
      case Role::kEndpoints:  // an endpoint's name is a key, matched exactly
        pending_ = key == "docker" ? Role::kDocker : Role::kSkip;
        // Every endpoint name is recorded, including those whose record is not read, so that
        // Decode can list them without a value.
        endpoint_keys[key] = key == "docker";
        break;
      case Role::kDocker:
        pending_ = base::EqualFoldAscii(key, "Host")            ? Role::kHost
                   : base::EqualFoldAscii(key, "SkipTLSVerify") ? Role::kSkipTls
                                                                : Role::kSkip;
        break;
      default:
        pending_ = Role::kSkip;
    }
  }

  void End() override { open_.pop_back(); }

 private:
  enum class Role { kTop, kName, kMetadata, kEndpoints, kDocker, kHost, kSkipTls, kSkip };

  // Only objects and arrays are pushed, since scalars have no End. Each push here is matched by
  // one pop there.
  void Open(Role role, json::Type type) {
    if (type == json::Type::kObject || type == json::Type::kArray) open_.push_back(role);
  }

  // Roles of the containers now open, outermost first.
  std::vector<Role> open_;
  // Role of the value after the last key, kSkip when nobody wants it.
  Role pending_ = Role::kSkip;
};

// The checks in the order a reader of the whole document makes them.
base::Result<ContextMetadata> Decode(MetaDecoder& d, const std::string& path) {
  using json::Type;
  if (!d.object) return base::Fail(Malformed(path, "not a JSON object"));
  if (!d.name.NullOr(Type::kString)) return base::Fail(Malformed(path, "\"Name\" is not a text"));
  if (!d.metadata.NullOr(Type::kObject)) {
    return base::Fail(Malformed(path, "\"Metadata\" is not an object"));
  }
  if (!d.endpoints.NullOr(Type::kObject)) {
    return base::Fail(Malformed(path, "\"Endpoints\" is not an object"));
  }
  ContextMetadata meta;
  // Empty when Name is absent or null, which passes the check above.
  meta.name = std::move(d.name.text);
  for (const auto& [key, is_docker] : d.endpoint_keys) {
    std::optional<EndpointMeta>& ep = meta.endpoints[key];
    // Creating the entry first keeps the key. It stays without a record for any other endpoint,
    // and for a "docker" that is null or not an object; neither is an error.
    if (!is_docker || d.docker.type != Type::kObject) continue;
    if (!d.host.NullOr(Type::kString)) return base::Fail(Malformed(path, "\"Host\" is not a text"));
    if (!d.skip_tls_verify.NullOr(Type::kBool)) {
      return base::Fail(Malformed(path, "\"SkipTLSVerify\" is not a flag"));
    }
    // The text can be moved inside the loop because map keys are unique, so at most one key is
    // "docker".
    ep = EndpointMeta{std::move(d.host.text)};
  }
  return meta;
}

// Falls back to the account's entry when HOME is unset or empty. The entry's strings lie in buf,
// so the result is copied out before return. If the lookup fails too, the result is empty and
// DockerConfigDir gives "/.docker".
std::string HomeDir(const base::EnvLookup& env) {
  if (std::string home = env("HOME"); !home.empty()) return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return "";
}

}  // namespace

std::string detail::ContextDigest(const std::string& name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(name.data(), name.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so the byte 0xba becomes "ba"; the 32 bytes of SHA-256 give 64 characters.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

// Only the digest of the name enters the path, so a slash or dots in a name cannot change the
// folder.
std::string ContextStore::MetaPath(const std::string& name) const {
  return dir_ + "/contexts/meta/" + detail::ContextDigest(name) + "/meta.json";
}

base::Result<ContextMetadata> ContextStore::GetMetadata(const std::string& name) const {
  std::string path = MetaPath(name);
  auto text = sys::ReadFile(path, kMaxMetaBytes);
  if (!text) {
    // A missing file means an unknown context, so the message names the context instead of the
    // path and keeps ENOENT as its code. Other read errors pass through unchanged.
    if (text.error().NotFound()) {
      return base::Fail(base::Error{"context " + base::QuoteText(name) + ": not found", ENOENT});
    }
    return base::Fail(text.error());
  }
  json::StringSource source(*text);
  MetaDecoder d;
  auto walked =
      json::Walk(source, d, {.max_depth = kMaxMetaDepth, .max_value_bytes = kMaxMetaBytes});
  if (!walked) {
    // Excess depth gets its own message with the limit in it; other refusals carry the walker's
    // words.
    if (walked.error().why == json::Refusal::kTooDeep) {
      return base::Fail(Malformed(path, fmt::format("nests deeper than {} levels", kMaxMetaDepth)));
    }
    return base::Fail(Malformed(path, walked.error().message));
  }
  return Decode(d, path);
}

std::string DockerConfigDir(const base::EnvLookup& env) {
  if (std::string dir = env("DOCKER_CONFIG"); !dir.empty()) return dir;
  return HomeDir(env) + "/.docker";
}

base::Result<ContextMetadata> GetContext(const std::string& config_dir,
                                         const std::string& context_name) {
  return ContextStore(config_dir).GetMetadata(context_name);
}

}  // namespace ravlin::server
