#include "server/engine_decode.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "server/engine_http.h"
#include "server/fd_stream.h"
#include "server/json_member.h"

namespace ravlin::engine {

namespace {

using Json = nlohmann::ordered_json;
using jsonmember::Member;

base::Result<Json> Parse(const std::string& body) {
  try {
    return Json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(e.what());
  }
}

class UnixConn final : public netconn::Conn {
 public:
  UnixConn(int fd, const std::string& path)
      : stream_(fd, "unix " + path, true), local_("unix", ""), remote_("unix", path) {}
  netconn::IoResult Read(std::span<char> buffer) override { return stream_.Read(buffer); }
  netconn::IoResult Write(std::span<const char> bytes) override { return stream_.Write(bytes); }
  base::Status Close() override {
    stream_.Close();
    return {};
  }
  const netconn::Addr& LocalAddr() const override { return local_; }
  const netconn::Addr& RemoteAddr() const override { return remote_; }
  base::Status SetDeadline(netconn::Time) override { return {}; }
  base::Status SetReadDeadline(netconn::Time) override { return {}; }
  base::Status SetWriteDeadline(netconn::Time) override { return {}; }

 private:
  class Addr final : public netconn::Addr {
   public:
    Addr(std::string n, std::string s) : n_(std::move(n)), s_(std::move(s)) {}
    std::string Network() const override { return n_; }
    std::string String() const override { return s_; }

   private:
    std::string n_, s_;
  };
  netconn::FdStream stream_;
  Addr local_, remote_;
};

}  // namespace

base::Result<Info> DecodeInfo(const std::string& body) {
  auto doc = Parse(body);
  if (!doc) return base::Fail(doc.error());
  Info info;
  const Json* swarm = Member(*doc, "Swarm");
  if (!doc->is_object() || (swarm && !swarm->is_null() && !swarm->is_object())) {
    return base::Fail("cannot decode the system information: not an object");
  }
  if (const Json* state = swarm ? Member(*swarm, "LocalNodeState") : nullptr;
      state && !state->is_null()) {
    if (!state->is_string()) return base::Fail("cannot decode Swarm.LocalNodeState: not a text");
    info.SwarmLocalNodeState = state->get<std::string>();
  }
  return info;
}

base::Result<std::vector<Service>> DecodeServices(const std::string& body) {
  auto doc = Parse(body);
  if (!doc) return base::Fail(doc.error());
  std::vector<Service> services;
  if (doc->is_null()) return services;
  if (!doc->is_array()) return base::Fail("cannot decode the service list: not an array");
  for (const Json& item : *doc) {
    if (!item.is_object()) return base::Fail("cannot decode a service: not an object");
    Service service;
    const Json* spec = Member(item, "Spec");
    const Json* labels = spec ? Member(*spec, "Labels") : nullptr;
    if (labels && !labels->is_null()) {
      if (!labels->is_object()) return base::Fail("cannot decode Spec.Labels: not an object");
      for (auto it = labels->begin(); it != labels->end(); ++it) {
        if (!it.value().is_string()) {
          return base::Fail("cannot decode Spec.Labels: the value of " + it.key() +
                            " is not a text");
        }
        service.SpecLabels[it.key()] = it.value().get<std::string>();
      }
    }
    services.push_back(std::move(service));
  }
  return services;
}

std::string ErrorMessage(const std::string& body) {
  if (auto doc = Parse(body); doc && doc->is_object()) {
    if (const Json* m = Member(*doc, "message"); m && m->is_string()) return m->get<std::string>();
  }
  std::string text = body;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

Dialer UnixSocketDialer(std::string socketPath) {
  return [socketPath]() -> base::Result<std::unique_ptr<netconn::Conn>> {
    auto fail = [&](int e) {
      return base::Fail(base::Error{"dial unix " + socketPath + ": connect: " + base::ErrnoText(e),
                                    base::ErrorKind::kGeneric, e});
    };
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) return fail(ENAMETOOLONG);
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno);
    int rc;
    do {
      rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      int e = errno;
      ::close(fd);
      return fail(e);
    }
    return std::unique_ptr<netconn::Conn>(std::make_unique<UnixConn>(fd, socketPath));
  };
}

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::string LowerVersion(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& v) {
    std::vector<long> out;
    std::size_t start = 0;
    for (;;) {
      std::size_t dot = v.find('.', start);
      out.push_back(std::strtol(v.substr(start, dot - start).c_str(), nullptr, 10));
      if (dot == std::string::npos) return out;
      start = dot + 1;
    }
  };
  auto pa = parts(a), pb = parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? a : b;
  }
  return a;
}

std::string FormatDuration(std::chrono::milliseconds d) {
  long long ms = d.count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  long long h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, rest = ms % 1000;
  std::string out;
  if (h > 0) out += fmt::format("{}h", h);
  if (h > 0 || m > 0) out += fmt::format("{}m", m);
  out += std::to_string(s);
  if (rest > 0) {
    std::string frac = fmt::format("{:03d}", rest);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "s";
}

}  // namespace ravlin::engine
