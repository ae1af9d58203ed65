// Folders: their entries, and where a path leads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text_arena.h"

namespace ravlin::sys {

// What a name stands for on disk.
enum class EntryType { kOther, kDirectory, kLink, kRegular };

struct FolderEntry {
  std::string_view name;  // a view of the listing's texts
  EntryType type;         // as the entry stands: a link is a link
};

// A folder's entries and the texts of their names, one arena for all.
struct FolderListing {
  std::vector<FolderEntry> entries;
  base::TextArena names{4096};
};

// The folder's entries but "." and "..", in byte order of their names. Fails
// with "open DIR: ..." or "readdirent DIR: ..." (the system's reason).
base::Result<FolderListing> ListFolder(const std::string& path);

// The absolute path with every link, "." and ".." resolved; nothing when a part
// of it is missing or cannot be searched, or the links loop.
std::optional<std::string> RealPath(const std::string& path);

// What the path leads to, links followed; "stat PATH: ..." when it cannot be examined.
base::Result<EntryType> TypeOf(const std::string& path);

// Whether this process may search the folder (open its entries by name).
bool CanSearch(const std::string& path);

}  // namespace ravlin::sys
