// The Engine's request paths: query escaping and the API version agreed on.
#pragma once

#include <string>
#include <string_view>

namespace ravlin::server {

// Query escaping as url.QueryEscape does it: unreserved bytes stay, blanks become "+".
std::string QueryEscape(std::string_view text);

// The lower of two dotted versions, compared part by part as numbers.
std::string LowerVersion(const std::string& a, const std::string& b);
// Whether version is least or later, compared the same way.
bool VersionAtLeast(const std::string& version, const std::string& least);

}  // namespace ravlin::server
