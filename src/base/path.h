// Lexical path handling: no links consulted, no disk touched.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace ravlin::base {

// Collapses repeated slashes, drops ".", resolves ".." against the element
// before it (dropped at the root), no trailing slash; "" becomes ".".
std::string CleanPath(std::string_view path);

// The parts joined with "/" (empty parts skipped), then cleaned.
std::string JoinPath(std::initializer_list<std::string_view> parts);

// The last element of a path ("" gives ".").
std::string BaseName(std::string_view path);

// The extension of the last element: from its last "." on, or "" when it has none.
std::string Extension(std::string_view path);

}  // namespace ravlin::base
