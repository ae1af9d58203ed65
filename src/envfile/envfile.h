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

namespace detail {
// Where a value's changed texts are made, kept from line to line: a line that
// changes nothing is only viewed, and one that does costs no allocation of its own.
struct Scratch {
  std::string once, unescaped, expanded;
};
}  // namespace detail

// Reads env files one after another into one map, keeping its buffers from
// file to file: a loader of many files has one per thread.
class Reader {
 public:
  // The file `name` of the folder open as dir_fd (AT_FDCWD: the working
  // folder) into Map(); messages name `path`. Fails as ReadFileAt does.
  // `regular`: the folder's listing saw a regular file there.
  base::Status ReadAt(int dir_fd, const char* name, std::string_view path, bool regular = false);
  // What the last read gave, until the next; changes to it are the caller's.
  EnvMap& Map() { return map_; }

 private:
  static constexpr size_t kKeptRoom = size_t{1} << 20;
  std::string room_;  // the file's bytes
  detail::Scratch scratch_;
  EnvMap map_;
};

}  // namespace ravlin::envfile
