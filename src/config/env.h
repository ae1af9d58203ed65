// Configuration paths, ReadEnv and the two directory listings.
#pragma once

#include <fcntl.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text_arena.h"
#include "config/app.h"

namespace ravlin::config {

struct Paths {
  std::string murn_dir;
  std::string servers_dir;
  std::string recipes_json;
  std::string catalogue_dir;
};

// The paths for a given HOME value ("" gives "/.murn"), worked out once by
// main and handed to whoever needs them.
Paths PathsFor(std::string_view home);

// Reads one env file. With dir_fd, the file's own name is opened in that folder
// (its path still names it in messages).
base::Result<EnvMap> ReadEnv(const std::string& file_path, int dir_fd = AT_FDCWD);

// The debug line of an env file read (ReadEnv's, for readers of their own).
void LogEnvRead(const EnvMap& env, std::string_view path);

// "[A B C]": what the debug log shows of an env map (its values are secrets).
std::string EnvKeys(const EnvMap& env);

// A cleaned folder path joined with one entry name, written to `path` (whose
// room is kept): the same text as JoinPath gives, without cleaning again.
void JoinNameInto(std::string& path, std::string_view clean_dir, std::string_view name);

struct DirEntry {
  std::string_view name;  // a view of the FolderFiles' texts
  bool regular = false;   // a regular file as listed, not a link
};

// The env files of one folder, in byte order of their names.
struct FolderFiles {
  std::vector<DirEntry> files;
  base::TextArena names;  // the texts the entries view
};

// The folders of a directory, in byte order of their names; `resolves` marks
// those known to resolve without asking (a folder, not a link, in a directory
// that resolves and can be searched), whose files need no call each.
struct Folders {
  std::vector<std::string> names;
  std::vector<char> resolves;
};
base::Result<Folders> GetAllFoldersInDirectory(const std::string& directory);
// With `warnings`, broken-link warnings are handed back there, in order,
// instead of being logged (for listings made side by side). `resolves`: the
// directory is known to resolve (see Folders).
base::Result<FolderFiles> GetAllFilesInDirectory(const std::string& directory,
                                                 std::vector<std::string>* warnings = nullptr,
                                                 bool resolves = false);

}  // namespace ravlin::config
