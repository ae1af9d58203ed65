/*
 * Makes the decisions around an HTTP request that need no connection: whether to try again and
 * after what wait, how a method or URL is written out, and which proxy applies. The functions keep
 * no state between calls and work from their arguments alone. For proxies, ProxyEnvironmentFrom
 * collects the settings, ProxyForURL cuts a URL into scheme, host and port, and ProxyFor checks
 * local hosts and the NO_PROXY entries before it returns a proxy URL. An empty result there means
 * a direct connection.
 */
#include "http/policy.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/utf8.h"

namespace ravlin::http {
namespace {

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped into IPv6).
struct Ip {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;
};

std::optional<Ip> ParseIp(std::string_view text) {
  std::string s(text);
  Ip ip;
  in_addr a4;
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    ip.v4 = true;
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::memcpy(&ip.bytes[12], &a4, 4);
    return ip;
  }
  in6_addr a6;
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
    std::memcpy(ip.bytes.data(), &a6, 16);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    ip.v4 = std::memcmp(ip.bytes.data(), kMapped, 12) == 0;
    return ip;
  }
  return std::nullopt;
}

bool IsLoopback(const Ip& ip) {
  if (ip.v4) return ip.bytes[12] == 127;
  static const unsigned char kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip.bytes.data(), kOne, 16) == 0;
}

// Compares the leading bits one by one; zero bits match every address. IPv4 callers add the 96
// bits of the mapped prefix, so /8 arrives as 104.
bool InPrefix(const Ip& ip, const Ip& net, int bits) {
  for (int i = 0; i < 128 && bits > 0; ++i, --bits) {
    int byte = i / 8, mask = 0x80 >> (i % 8);
    if ((ip.bytes[byte] & mask) != (net.bytes[byte] & mask)) return false;
  }
  return true;
}

// "host:port" or "[v6]:port" split; false when there is no port part.
bool SplitHostPort(std::string_view s, std::string& host, std::string& port) {
  if (s.starts_with('[')) {
    size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':')
      return false;
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
    return true;
  }
  // A second colon without brackets means a bare IPv6 address, which has no port to split off.
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos)
    return false;
  host = s.substr(0, colon);
  port = s.substr(colon + 1);
  return true;
}

// One NO_PROXY entry says whether it exempts host:port.
bool Exempts(std::string_view entry, const std::string& host, const std::optional<Ip>& host_ip,
             std::string_view port) {
  // An entry with a slash is a network or nothing: it never falls through to the name match, and
  // the port plays no part. A host given by name does not match, as no lookup is made.
  if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
    auto net = ParseIp(entry.substr(0, slash));
    int bits = 0;
    auto bits_text = entry.substr(slash + 1);
    auto [p, ec] = std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
    if (!net || ec != std::errc() || p != bits_text.data() + bits_text.size()) return false;
    int max = net->v4 ? 32 : 128;
    if (bits < 0 || bits > max) return false;
    return host_ip && host_ip->v4 == net->v4 &&
           InPrefix(*host_ip, *net, net->v4 ? bits + 96 : bits);
  }
  std::string entry_host(entry), entry_port;
  if (std::string h, pt; SplitHostPort(entry, h, pt)) {
    if (h.empty()) return false;
    entry_host = h;
    entry_port = pt;
  }
  bool port_ok = entry_port.empty() || entry_port == port;
  // An address entry is settled here by comparing bytes, so "::1" also matches its longer
  // spellings, and no suffix match is tried.
  if (auto ip = ParseIp(entry_host)) return host_ip && host_ip->bytes == ip->bytes && port_ok;
  if (entry_host.empty()) return false;
  // "*.example.com" becomes ".example.com" and matches subdomains only. "example.com" matches
  // itself too, but not "notexample.com", because the suffix compared starts with the dot.
  if (entry_host.starts_with("*.")) entry_host.erase(0, 1);
  bool match_host = false;
  if (entry_host.front() != '.') {
    match_host = true;
    entry_host = "." + entry_host;
  }
  bool hit = host.ends_with(entry_host) || (match_host && host == entry_host.substr(1));
  return hit && port_ok;
}

}  // namespace

RetryVerdict CheckRetry(TransportFailure failure, long status, std::string_view status_line) {
  switch (failure) {
    // Only here does the status decide; the other failures return their verdict without looking at
    // it.
    case TransportFailure::kNone:
      break;
    case TransportFailure::kOther:
      return {true, std::nullopt};
    case TransportFailure::kTooManyRedirects:
    case TransportFailure::kUnsupportedScheme:
    case TransportFailure::kUntrustedCertificate:
    case TransportFailure::kBodyTooLarge:
    case TransportFailure::kInsecureRedirect:
      return {false, std::nullopt};
  }
  if (status == 429) return {true, std::nullopt};
  // Status 0 counts as a server failure; 501 is the one status from 500 up that is not retried.
  if (status == 0 || (status >= 500 && status != 501))
    return {true, fmt::format("unexpected HTTP status {}", status_line)};
  return {false, std::nullopt};
}

std::chrono::seconds Backoff(int retry_index, long status, std::string_view retry_after) {
  if ((status == 429 || status == 503) && !retry_after.empty()) {
    std::string_view digits = retry_after;
    bool negative = false;
    // from_chars takes no leading '+', so the sign is handled by hand. A negative value means no
    // wait.
    if (digits.front() == '+' || digits.front() == '-') {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    long long secs = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), secs);
    // The number must fill the whole header value. A date or an overflowing number falls through
    // to the doubling wait below.
    if (!digits.empty() && ec == std::errc() && p == digits.data() + digits.size())
      return std::chrono::seconds(negative ? 0 : secs);
  }
  if (retry_index >= 5) return kRetryWaitMax;  // 2^5 s is past the cap already
  // Doubles from index 0: index 3 waits eight times kRetryWaitMin unless the cap is lower. The
  // return above also keeps the shift small.
  auto wait = kRetryWaitMin * (1 << retry_index);
  return std::min<std::chrono::seconds>(wait, kRetryWaitMax);
}

std::string OperationWord(std::string_view method) {
  if (method.empty()) return "";
  std::string word = base::AsciiLowerCase(method);
  // Restores the first letter as given, so "GET" becomes "Get" and "post" stays "post".
  word[0] = method[0];
  return word;
}

std::string RedactURL(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  size_t start = scheme_end + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? end : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "xxxxx";
  out += url.substr(start + at);
  return out;
}

ProxyEnvironment ProxyEnvironmentFrom(const base::EnvLookup& env) {
  auto any = [&](const char* upper, const char* lower) {
    std::string v = env(upper);
    // The upper-case name wins, and an empty value counts as unset.
    return v.empty() ? env(lower) : v;
  };
  return {any("HTTP_PROXY", "http_proxy"), any("HTTPS_PROXY", "https_proxy"),
          any("NO_PROXY", "no_proxy")};
}

std::string ProxyFor(const ProxyEnvironment& env, std::string_view scheme, std::string_view host,
                     std::string_view port) {
  std::string proxy = scheme == "https" ? env.https_proxy : scheme == "http" ? env.http_proxy : "";
  if (proxy.empty()) return "";
  std::string h = base::AsciiLowerCase(base::TrimWhiteSpace(host));
  // inet_pton takes no brackets, so "[::1]" has to lose them before ParseIp can see the loopback
  // address.
  if (h.size() > 1 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost") return "";
  std::optional<Ip> ip = ParseIp(h);
  if (ip && IsLoopback(*ip)) return "";
  std::string_view rest = env.no_proxy;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string entry = base::AsciiLowerCase(base::TrimWhiteSpace(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return "";
    if (Exempts(entry, h, ip, port)) return "";
  }
  // A value such as "proxy.local:3128" has no scheme: Go reads it as http://.
  size_t sep = proxy.find("://");
  std::string proxy_scheme =
      sep == std::string::npos ? "" : base::AsciiLowerCase(proxy.substr(0, sep));
  if (proxy_scheme != "http" && proxy_scheme != "https" && proxy_scheme != "socks5")
    return "http://" + proxy;
  // Go's SOCKS5 dialer leaves name lookup to the proxy.
  if (proxy_scheme == "socks5") return "socks5h" + proxy.substr(sep);
  return proxy;
}

std::string ProxyForURL(const ProxyEnvironment& env, std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return "";
  std::string scheme = base::AsciiLowerCase(url.substr(0, sep));
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // User info goes first, or the colon in "user:pw@host" would be taken for the one before a port.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  size_t colon = authority.rfind(':');
  size_t bracket = authority.rfind(']');
  // A colon inside brackets belongs to the address: "[::1]" has no port, "[::1]:8080" has 8080.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // Filled in so that a NO_PROXY entry such as "example.com:443" also matches an https URL that
  // names no port.
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return ProxyFor(env, scheme, host, port);
}

}  // namespace ravlin::http
