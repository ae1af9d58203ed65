#include "server/context.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "server/json_member.h"
#include "sys/file.h"

namespace ravlin::server {

namespace {

using Json = nlohmann::ordered_json;

// A context's metadata is a few hundred bytes.
constexpr std::size_t kMaxMetaBytes = 1 << 20;

base::Error Malformed(const std::string& path, const std::string& why) {
  return base::Error{"parsing " + path + ": " + why};
}

base::Result<std::string> TextMember(const Json& object, std::string_view name,
                                     const std::string& path) {
  const Json* v = Member(object, name);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string())
    return base::Fail(Malformed(path, fmt::format("\"{}\" is not a text", name)));
  return v->get<std::string>();
}

base::Result<std::optional<EndpointMeta>> DockerEndpoint(const Json& value,
                                                         const std::string& path) {
  if (!value.is_object()) return std::optional<EndpointMeta>();
  EndpointMeta ep;
  auto host = TextMember(value, "Host", path);
  if (!host) return base::Fail(host.error());
  ep.host = *host;
  if (const Json* skip = Member(value, "SkipTLSVerify");
      skip && !skip->is_null() && !skip->is_boolean()) {
    return base::Fail(Malformed(path, "\"SkipTLSVerify\" is not a flag"));
  }
  return std::optional<EndpointMeta>(ep);
}

base::Result<ContextMetadata> Decode(const Json& doc, const std::string& path) {
  if (!doc.is_object()) return base::Fail(Malformed(path, "not a JSON object"));
  ContextMetadata meta;
  auto name = TextMember(doc, "Name", path);
  if (!name) return base::Fail(name.error());
  meta.name = *name;
  if (const Json* fields = Member(doc, "Metadata");
      fields && !fields->is_null() && !fields->is_object()) {
    return base::Fail(Malformed(path, "\"Metadata\" is not an object"));
  }
  if (const Json* endpoints = Member(doc, "Endpoints"); endpoints && !endpoints->is_null()) {
    if (!endpoints->is_object())
      return base::Fail(Malformed(path, "\"Endpoints\" is not an object"));
    for (const auto& [key, value] : endpoints->items()) {
      if (key != "docker") {
        meta.endpoints[key] = std::nullopt;
        continue;
      }
      auto ep = DockerEndpoint(value, path);
      if (!ep) return base::Fail(ep.error());
      meta.endpoints[key] = *ep;
    }
  }
  return meta;
}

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
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

std::string ContextStore::MetaPath(const std::string& name) const {
  return dir_ + "/contexts/meta/" + detail::ContextDigest(name) + "/meta.json";
}

base::Result<ContextMetadata> ContextStore::GetMetadata(const std::string& name) const {
  std::string path = MetaPath(name);
  auto text = sys::ReadFile(path, kMaxMetaBytes);
  if (!text) {
    if (text.error().NotFound()) {
      return base::Fail(base::Error{"context " + base::QuoteText(name) + ": not found", ENOENT});
    }
    return base::Fail(text.error());
  }
  Json doc;
  try {
    doc = Json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(Malformed(path, e.what()));
  }
  return Decode(doc, path);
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
