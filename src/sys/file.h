// Whole files: read with a bound, replaced atomically.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ravlin::sys {

// The bytes of a regular file (links followed). Any other kind fails before
// more than one small buffer is read: "read PATH: is a directory", "read PATH:
// not a regular file". A file longer than max_bytes fails with "read PATH: file is larger
// than N bytes" before more than that is held. The open does not wait, so a
// FIFO cannot stall it.
base::Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes);
// The same for the entry `name` of the folder open as dir_fd (AT_FDCWD: the
// working folder); messages name `path`.
base::Result<std::string> ReadFileAt(int dir_fd, const std::string& name, const std::string& path,
                                     std::size_t max_bytes);
// The same into `room`, which is kept from read to read (a reader of many files
// allocates once): the bytes are a view of it, valid until it changes. A file
// its folder's listing showed as regular ends where a read first comes back
// short, as a regular file's read does only at its end: it costs one read less.
enum class Listed { kUnknown, kRegular };
base::Result<std::string_view> ReadFileAt(int dir_fd, const char* name, std::string_view path,
                                          std::size_t max_bytes, std::string& room,
                                          Listed listed = Listed::kUnknown);

// Replaces path by a file holding what produce hands to write, piece by piece,
// through a temporary file in the same folder that is flushed and renamed over
// it: a failure, or produce's error (or write's, which it passes on), leaves the
// old file as it was. Keeps an existing file's permission bits; a new one gets
// new_mode less the umask. A link stays a link: its target is replaced.
// Temporaries that writers which are no longer alive left behind are removed first.
using Writer = std::function<base::Status(std::string_view piece)>;
base::Status ReplaceFileWith(const std::string& path, unsigned new_mode,
                             const std::function<base::Status(const Writer& write)>& produce);

namespace detail {
// ".NAME.tmp-PID-RANDOM" beside path: the temporary a writer with this pid uses.
std::string TemporaryName(const std::string& path, long pid, unsigned random);
}  // namespace detail

}  // namespace ravlin::sys
