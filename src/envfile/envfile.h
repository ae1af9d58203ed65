// The env file reader: KEY=value lines into a map.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ravlin::envfile {

using EnvMap = std::map<std::string, std::string>;

// The longest line accepted, in bytes (a carriage return before the line feed counts).
inline constexpr size_t kMaxLineBytes = 65535;
// References make values longer than their lines: a value is held to the line limit,
// and what references bring into one file to this in all, so that a few short lines
// cannot double a value into gigabytes or copy a long one into every key.
inline constexpr size_t kMaxExpandedBytes = 16u << 20;

// Reads the files in order, later values winning; no names means ".env".
base::Result<EnvMap> Read(const std::vector<std::string>& filenames);

// One file: opened read-only, parsed, closed.
base::Result<EnvMap> readFile(const std::string& filename);
// The same for the file `name` of the folder open as dir_fd; messages name `path`.
base::Result<EnvMap> ReadFileAt(int dir_fd, const std::string& name, const std::string& path);

// The format itself, over the whole content of one file.
base::Result<EnvMap> Parse(std::string_view content);

bool isIgnoredLine(std::string_view line);
// A line by itself: the limits on expansion apply to it alone.
base::Result<std::pair<std::string, std::string>> parseLine(std::string_view line,
                                                            const EnvMap& env_map);
base::Result<std::string> parseValue(std::string_view value, const EnvMap& env_map);
base::Result<std::string> expandVariables(std::string_view value, const EnvMap& env_map);

}  // namespace ravlin::envfile
