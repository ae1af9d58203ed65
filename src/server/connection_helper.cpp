#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <utility>

#include "base/format.h"
#include "base/utf8.h"
#include "server/commandconn.h"

namespace ravlin::server {

namespace {

struct SshSpec {
  std::string user;
  std::string host;
  std::string port;
};

base::Result<SshSpec> ParseSshUrl(const boost::urls::url_view& u) {
  SshSpec sp;
  if (u.has_userinfo()) {
    sp.user = u.user();
    if (u.has_password()) return base::Fail("plain-text password is not supported");
  }
  sp.host = u.host_address();  // an IPv6 literal without its brackets
  if (sp.host.empty()) return base::Fail("no host specified");
  sp.port = u.port();
  if (std::string path = u.path(); !path.empty()) {
    return base::Fail("extra path after the host: " + base::QuoteText(path));
  }
  if (std::string query(u.encoded_query()); !query.empty()) {
    return base::Fail("extra query after the host: " + base::QuoteText(query));
  }
  if (std::string fragment = u.fragment(); !fragment.empty()) {
    return base::Fail("extra fragment after the host: " + base::QuoteText(fragment));
  }
  return sp;
}

std::vector<std::string> SshArgs(const SshSpec& sp, const std::vector<std::string>& ssh_flags) {
  std::vector<std::string> args = ssh_flags;
  if (!sp.user.empty()) args.insert(args.end(), {"-l", sp.user});
  if (!sp.port.empty()) args.insert(args.end(), {"-p", sp.port});
  args.insert(args.end(), {"--", sp.host, "docker", "system", "dial-stdio"});
  return args;
}

}  // namespace

base::Result<std::optional<ConnectionHelper>> NewConnectionHelper(const std::string& daemon_url,
                                                                  const std::string& search_path,
                                                                  bool keepalive) {
  std::vector<std::string> flags = {"-o ConnectTimeout=5"};
  if (keepalive)
    flags.insert(flags.end(), {"-o ServerAliveInterval=5", "-o ServerAliveCountMax=3"});
  return GetConnectionHelper(daemon_url, flags, search_path);
}

base::Result<std::optional<ConnectionHelper>> GetConnectionHelper(
    const std::string& daemon_url, const std::vector<std::string>& ssh_flags,
    const std::string& search_path) {
  auto parsed = boost::urls::parse_uri_reference(daemon_url);
  if (!parsed) {
    return base::Fail("parse " + base::QuoteText(daemon_url) + ": " + parsed.error().message());
  }
  const std::string scheme = base::AsciiLowerCase(parsed->scheme());
  if (scheme != "ssh") return std::optional<ConnectionHelper>();
  auto sp = ParseSshUrl(*parsed);
  if (!sp) return base::Fail(base::Wrap("ssh host connection is not valid", sp.error()));
  ConnectionHelper helper;
  helper.args = SshArgs(*sp, ssh_flags);
  helper.host = kPlaceholderBaseURL;
  helper.dialer = [args = helper.args,
                   search_path](std::stop_token stop) -> base::Result<std::unique_ptr<Conn>> {
    auto conn = CommandConn::New(std::move(stop), "ssh", args, search_path);
    if (!conn) return base::Fail(conn.error());
    return std::unique_ptr<Conn>(std::move(*conn));
  };
  return std::optional<ConnectionHelper>(std::move(helper));
}

}  // namespace ravlin::server
