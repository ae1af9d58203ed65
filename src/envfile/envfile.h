// The env file reader: KEY=value lines into a map.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "envfile/env_map.h"

namespace ravlin::envfile {

// The longest line accepted, in bytes (a carriage return before the line feed counts).
inline constexpr size_t kMaxLineBytes = 65535;
// References make values longer than their lines: a value is held to the line limit,
// and what references bring into one file to this in all, so that a few short lines
// cannot double a value into gigabytes or copy a long one into every key.
inline constexpr size_t kMaxExpandedBytes = 16u << 20;

// The largest env file read, in bytes.
inline constexpr size_t kMaxFileBytes = 16u << 20;

// One regular file (links followed) of at most kMaxFileBytes: opened read-only,
// parsed, closed.
base::Result<EnvMap> ReadFile(const std::string& filename);
// The same for the file `name` of the folder open as dir_fd; messages name `path`.
base::Result<EnvMap> ReadFileAt(int dir_fd, const std::string& name, const std::string& path);

// The format itself, over the whole content of one file. A UTF-8 byte order
// mark at its start is no part of the first line.
base::Result<EnvMap> Parse(std::string_view content);

bool IsIgnoredLine(std::string_view line);

}  // namespace ravlin::envfile
