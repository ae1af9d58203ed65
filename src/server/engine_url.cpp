/*
 * Percent-escapes text for a URL query and orders dotted version strings. LowerVersion and
 * VersionAtLeast both rest on CompareVersions, so they agree on which versions are equal.
 */
#include "server/engine_url.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace ravlin::server {

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // As unsigned char, a byte above 127 stays positive; a negative value is not allowed for
  // std::isalnum and would index kHex out of range.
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

namespace {

// Below zero when a is the lower version, zero when they are equal.
int CompareVersions(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& v) {
    std::vector<long> out;
    std::size_t start = 0;
    for (;;) {
      std::size_t dot = v.find('.', start);
      // After the last dot the count reaches past the end and substr takes the rest. A part
      // without leading digits counts as 0.
      out.push_back(std::strtol(v.substr(start, dot - start).c_str(), nullptr, 10));
      if (dot == std::string::npos) return out;
      start = dot + 1;
    }
  };
  auto pa = parts(a), pb = parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    // The shorter version is padded with zeros, so 1.41 equals 1.41.0.
    long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

std::string LowerVersion(const std::string& a, const std::string& b) {
  return CompareVersions(a, b) <= 0 ? a : b;
}

bool VersionAtLeast(const std::string& version, const std::string& least) {
  return CompareVersions(version, least) >= 0;
}

}  // namespace ravlin::server
