// Folders: their entries, and where a path leads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace ravlin::sys {

// What a name stands for on disk.
enum class EntryType { kOther, kDirectory, kLink, kRegular };

struct FolderEntry {
  std::string name;
  EntryType type;  // as the entry stands: a link is a link
};

// The folder's entries but "." and "..", in byte order of their names. Fails
// with "open DIR: ..." or "readdirent DIR: ..." (the system's reason).
base::Result<std::vector<FolderEntry>> ListFolder(const std::string& path);

// The absolute path with every link, "." and ".." resolved; nothing when a part
// of it is missing or cannot be searched, or the links loop.
std::optional<std::string> RealPath(const std::string& path);

// What the path leads to, links followed; "stat PATH: ..." when it cannot be examined.
base::Result<EntryType> TypeOf(const std::string& path);

// Whether this process may search the folder (open its entries by name).
bool CanSearch(const std::string& path);

}  // namespace ravlin::sys
