#include "config/app.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "base/byte_prefix.h"
#include "base/log.h"
#include "base/path.h"
#include "base/utf8.h"
#include "config/env.h"
#include "sys/fd.h"
#include "sys/parallel.h"

namespace ravlin::config {

namespace {
constexpr size_t kMaxStackName = 45;                // Docker's limit on names derived from it
constexpr size_t kBatchSize = 64;                   // files read by one task at start-up
constexpr size_t kWorkerBlock = size_t{16} * 1024;  // the arena blocks a reading thread fills
}  // namespace

namespace {

// The stack name of an app that names none, written to `into`: dots become
// underscores, and a long one is cut.
std::string_view DeriveStackName(std::string_view app_name, char (&into)[kMaxStackName]) {
  const std::string_view kept = app_name.substr(0, kMaxStackName);
  std::replace_copy(kept.begin(), kept.end(), into, '.', '_');
  const std::string_view name(into, kept.size());
  if (app_name.size() > kMaxStackName) {
    std::string whole(app_name);
    std::replace(whole.begin(), whole.end(), '.', '_');
    base::log::Debug("trimming {} to {} to avoid runtime limits", whole, name);
  }
  return name;
}

// The first 16 bytes of a name as two numbers in the order of its bytes (a
// shorter name padded with zeros, which no name holds): most names differ
// there, and comparing two numbers is cheaper than comparing two texts.
struct NamePrefix {
  std::uint64_t high = 0, low = 0;

  explicit NamePrefix(std::string_view name)
      : high(base::BytePrefix(name)), low(base::BytePrefix(name, 8)) {}
  auto operator<=>(const NamePrefix&) const = default;
};

// Whether lower-casing leaves a name as it is (no upper-case letter, no byte
// past ASCII), so that it sorts by its own bytes. Without a branch per byte.
bool LowerCaseAlready(std::string_view name) {
  unsigned odd = 0;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    odd |= static_cast<unsigned>(static_cast<unsigned char>(b - 'A') < 26) | (b & 0x80u);
  }
  return odd == 0;
}

// An app's name: its env file's name less the extension.
std::string_view AppNameOf(std::string_view file_name) {
  if (file_name.ends_with(".env")) file_name.remove_suffix(4);
  return file_name;
}

// What reading says of a file whose map makes no record.
base::Error HasIssues(std::string_view name, const base::Error& why) {
  return base::Error{fmt::format("env file for {} has issues: {}", name, why.message)};
}

}  // namespace

AppFiles::AppFiles(std::initializer_list<value_type> files) {
  for (const auto& [name, file] : files) {
    const value_type entry{texts_.Put(name),
                           AppFile{texts_.Put(file.path), texts_.Put(file.server), file.regular}};
    auto at = std::lower_bound(files_.begin(), files_.end(), entry.first,
                               [](const value_type& e, std::string_view n) { return e.first < n; });
    if (at != files_.end() && at->first == entry.first) {
      *at = entry;
    } else {
      files_.insert(at, entry);
    }
  }
}

AppFiles::const_iterator AppFiles::find(std::string_view name) const {
  auto at = std::lower_bound(files_.begin(), files_.end(), name,
                             [](const value_type& e, std::string_view n) { return e.first < n; });
  return at != files_.end() && at->first == name ? at : files_.end();
}

std::string App::StackName() const {
  auto it = env.find("STACK_NAME");
  if (it != env.end()) return std::string(it->second);
  char derived[kMaxStackName];
  return std::string(DeriveStackName(name, derived));
}

base::Result<AppFiles> LoadAppFiles(const std::string& servers_dir,
                                    const std::vector<std::string>& servers, size_t workers) {
  std::vector<std::string> names = servers;
  std::vector<char> resolves(names.size(), 0);
  if (names.size() == 1 && names[0].empty()) {
    auto found = GetAllFoldersInDirectory(servers_dir);
    if (!found) return base::Fail(std::move(found.error()));
    names = std::move(found->names);
    resolves = std::move(found->resolves);
  }
  base::log::Debug("collecting metadata from {} servers: {}", names.size(), fmt::join(names, ", "));

  // The folders are listed side by side; what they give is taken in list order,
  // so warnings, errors and which server wins a name are those of one walk.
  struct Listed {
    std::string dir;
    base::Result<FolderFiles> files;
    std::vector<std::string> warnings;
  };
  std::vector<Listed> listed(names.size());
  sys::ForEachParallelOpening(
      names.size(),
      [&](size_t i) {
        listed[i].dir = base::JoinPath({servers_dir, names[i]});
        listed[i].files =
            GetAllFilesInDirectory(listed[i].dir, &listed[i].warnings, resolves[i] != 0);
      },
      workers);

  // Every path in one block, written folder by folder (the order GetApps reads
  // them in), and each server's name once. Each entry's name then views the
  // tail of its path, and the listings' own texts go.
  AppFiles app_files;
  std::string path;
  std::vector<size_t> dir_bytes(names.size());  // what a path holds before the name
  {
    size_t bytes = 0;
    for (const std::string& name : names) bytes += name.size();
    for (size_t i = 0; i < names.size(); ++i) {
      if (!listed[i].files) continue;
      JoinNameInto(path, listed[i].dir, "");
      dir_bytes[i] = path.size();
      for (const DirEntry& file : listed[i].files->files) bytes += path.size() + file.name.size();
    }
    app_files.texts_ = base::TextArena(std::max<size_t>(bytes, 1));
  }
  for (Listed& l : listed) {
    if (!l.files) continue;
    for (DirEntry& file : l.files->files) {
      JoinNameInto(path, l.dir, file.name);
      const std::string_view kept = app_files.texts_.Put(path);
      file.name = kept.substr(kept.size() - file.name.size());
    }
    l.files->names = base::TextArena(1);
  }

  // Every file by app name and server, so that of several files of one name the
  // one of the last server wins, as when each replaces the one before; small,
  // as the sort moves it about.
  struct Found {
    NamePrefix prefix;
    std::uint32_t server;
    std::uint32_t entry;  // in the server's listing
  };
  auto file_of = [&](const Found& f) -> const DirEntry& {
    return listed[f.server].files->files[f.entry];
  };
  auto name_of = [&](const Found& f) { return AppNameOf(file_of(f).name); };
  std::vector<Found> found;
  size_t count = 0;
  for (const Listed& l : listed) count += l.files ? l.files->files.size() : 0;
  found.reserve(count);
  for (size_t i = 0; i < names.size(); ++i) {
    for (const auto& warning : listed[i].warnings) base::log::Warn(warning);
    if (!listed[i].files) {
      // Only a folder that is not there is reported as missing: one that cannot
      // be read says why.
      const base::Error& e = listed[i].files.error();
      if (e.NotFound()) {
        return base::Fail(
            fmt::format("server {} doesn't exist? Run \"murn server ls\" to check", names[i]));
      }
      return base::Fail(base::Wrap(fmt::format("server {} couldn't be read", names[i]), e));
    }
    const std::vector<DirEntry>& files = listed[i].files->files;
    for (size_t k = 0; k < files.size(); ++k) {
      found.push_back({NamePrefix(AppNameOf(files[k].name)), static_cast<std::uint32_t>(i),
                       static_cast<std::uint32_t>(k)});
    }
  }
  auto same_name = [&](const Found& a, const Found& b) {
    return a.prefix == b.prefix && name_of(a) == name_of(b);
  };
  sys::SortParallel(
      found.begin(), found.end(),
      [&](const Found& a, const Found& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const int order = name_of(a).compare(name_of(b));
        return order != 0 ? order < 0 : a.server < b.server;
      },
      workers);
  // The name and the server view the block.
  std::vector<std::string_view> servers_kept(names.size());
  app_files.files_.reserve(found.size());
  for (size_t k = 0; k < found.size(); ++k) {
    if (k + 1 < found.size() && same_name(found[k + 1], found[k])) continue;
    const Found& f = found[k];
    const DirEntry& file = file_of(f);
    const size_t before = dir_bytes[f.server];
    const std::string_view kept(file.name.data() - before, before + file.name.size());
    std::string_view& server = servers_kept[f.server];
    if (server.empty()) server = app_files.texts_.Put(names[f.server]);
    app_files.files_.push_back(
        {file.name.substr(0, name_of(f).size()), AppFile{kept, server, file.regular}});
  }
  return app_files;
}

base::Result<AppList> GetApps(const AppFiles& app_files, const std::string& recipe_filter,
                              size_t workers) {
  // Read side by side in batches of one folder each, the folder opened once per
  // batch; the results are taken in name order, so the first error is that of
  // one walk.
  std::vector<std::vector<size_t>> batches;
  {
    std::unordered_map<std::string_view, size_t> open_batch;
    for (size_t i = 0; i < app_files.size(); ++i) {
      const std::string_view path = app_files[i].second.path;
      const size_t slash = path.rfind('/');
      std::string_view dir(path.data(), slash == std::string::npos ? 0 : slash);
      auto [it, fresh] = open_batch.try_emplace(dir, batches.size());
      if (fresh || batches[it->second].size() >= kBatchSize) {
        it->second = batches.size();
        batches.emplace_back();
      }
      batches[it->second].push_back(i);
    }
  }
  // Each batch packs its records into its thread's arena and puts the views in
  // place; its folder is the list's once for all its batches. Of the failures
  // only each batch's first is kept (its indices ascend), and the first of
  // those in name order is the error.
  AppList list;
  std::vector<std::string_view> folders(batches.size());
  {
    std::unordered_map<std::string_view, std::string_view> kept;
    for (size_t b = 0; b < batches.size(); ++b) {
      const std::string_view folder = AppList::FolderOf(app_files[batches[b].front()].second.path);
      auto [at, fresh] = kept.try_emplace(folder);
      if (fresh) at->second = list.Texts().Put(folder);
      folders[b] = at->second;
    }
  }
  std::vector<AppView>& apps = list.Apps();
  apps.resize(app_files.size());
  // What a reading thread keeps from file to file: its reader's buffers and
  // an arena that its apps are packed into.
  struct Worker {
    envfile::Reader reader;
    std::string name;  // what is opened: the file's name in its folder
    base::TextArena texts{kWorkerBlock};
  };
  std::vector<Worker> per_worker(std::max<size_t>(1, std::min(workers, batches.size())));
  std::vector<std::optional<std::pair<size_t, base::Error>>> failed(batches.size());
  // Whether each batch's names sort by their own bytes (read while at hand).
  std::vector<char> lower_case(batches.size(), 1);
  auto read_batch = [&](size_t b, size_t w) {
    Worker& worker = per_worker[w];
    const std::string_view first = app_files[batches[b].front()].second.path;
    const size_t slash = first.rfind('/');
    // O_PATH: no read right on the folder is needed; a failure leaves each
    // file to be opened by its whole path, with the errors that gives.
    sys::UniqueFd dir(slash == std::string::npos
                          ? -1
                          : ::open(std::string(first.substr(0, std::max<size_t>(slash, 1))).c_str(),
                                   O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const size_t i : batches[b]) {
      const auto& [name, file] = app_files[i];
      worker.name.assign(dir ? file.path.substr(file.path.rfind('/') + 1) : file.path);
      if (auto read = worker.reader.ReadAt(dir ? dir.Get() : AT_FDCWD, worker.name.c_str(),
                                           file.path, file.regular);
          !read) {
        failed[b].emplace(i, detail::CouldNotRead(name, read.error()));
        return;
      }
      EnvMap& env = worker.reader.Map();
      LogEnvRead(env, file.path);
      detail::LogRead(env, file.path);
      auto fields = detail::FieldsOf(env, name);
      if (!fields) {
        failed[b].emplace(i, HasIssues(name, fields.error()));
        return;
      }
      apps[i] = AppList::Pack(
          {name, fields->recipe, fields->domain, file.server, file.path, &env, fields->stack_name},
          folders[b], worker.texts);
      if (!LowerCaseAlready(name)) lower_case[b] = 0;
    }
  };
  sys::ForEachParallelOpening(batches.size(), read_batch, per_worker.size());

  const std::optional<std::pair<size_t, base::Error>>* first_failure = nullptr;
  for (const auto& f : failed) {
    if (f && (!first_failure || f->first < (*first_failure)->first)) first_failure = &f;
  }
  if (first_failure) return base::Fail((*first_failure)->second);
  for (Worker& worker : per_worker) list.Texts().Absorb(std::move(worker.texts));
  if (!recipe_filter.empty()) {
    std::erase_if(apps, [&](const AppView& app) { return app.recipe != recipe_filter; });
  }
  apps.shrink_to_fit();
  // The reader threads' heaps hold what parsing freed; it goes back now.
  ::malloc_trim(0);
  // In the files' order, which is their names' bytes': SortByName's order
  // when lower-casing changes no name.
  if (std::all_of(lower_case.begin(), lower_case.end(), [](char c) { return c != 0; })) {
    list.SetInNameOrder();
  }
  return list;
}

base::Error detail::CouldNotRead(std::string_view name, const base::Error& why) {
  return base::Error{fmt::format("env file for {} couldn't be read: {}", name, why.message)};
}

void detail::LogRead(const EnvMap& env, std::string_view path) {
  if (base::log::Enabled(base::log::Level::kDebug)) {
    base::log::Debug(fmt::format("read env {} from {}", EnvKeys(env), path));
  }
}

base::Result<EnvMap> detail::ReadAppEnv(const AppFile& app_file, std::string_view name,
                                        int dir_fd) {
  auto env = ReadEnv(std::string(app_file.path), dir_fd);
  if (!env) return base::Fail(CouldNotRead(name, env.error()));
  LogRead(*env, app_file.path);
  return env;
}

base::Result<detail::AppFields> detail::FieldsOf(EnvMap& env, std::string_view name) {
  // The stack name first: the views below are of the map as it then is. One
  // walk finds them; a key's size is compared before its bytes.
  char derived[kMaxStackName];
  env.try_emplace("STACK_NAME", DeriveStackName(name, derived));
  std::optional<std::string_view> recipe, type;
  AppFields fields;
  for (const auto& [key, value] : env) {
    if (key == "RECIPE") recipe = value;
    if (key == "TYPE") type = value;
    if (key == "DOMAIN") fields.domain = value;
    if (key == "STACK_NAME") fields.stack_name = value;
  }
  if (!recipe && !type) return base::Fail(fmt::format("{} is missing the TYPE env var?", name));
  fields.recipe = recipe ? *recipe : *type;
  return fields;
}

base::Result<App> detail::ReadAppEnvFile(const AppFile& app_file, std::string_view name,
                                         int dir_fd) {
  auto env = ReadAppEnv(app_file, name, dir_fd);
  if (!env) return base::Fail(std::move(env.error()));
  auto app = detail::NewApp(std::move(*env), name, app_file);
  if (!app) return base::Fail(HasIssues(name, app.error()));
  return app;
}

base::Result<App> detail::NewApp(EnvMap env, std::string_view name, const AppFile& app_file) {
  auto fields = FieldsOf(env, name);
  if (!fields) return base::Fail(std::move(fields.error()));
  App app;
  app.domain = fields->domain;
  app.recipe = fields->recipe;
  app.name = name;
  app.server = app_file.server;
  app.path = app_file.path;
  env.Compact();  // after the copies: it moves the map's texts
  app.env = std::move(env);
  return app;
}

bool detail::ByNameLess(std::string_view a, std::string_view b) {
  return base::LowerCase(a) < base::LowerCase(b);
}

void SortByName(AppList& list) {
  if (list.InNameOrder()) return;
  std::vector<AppView>& apps = list.Apps();
  // Lower-case each name once rather than twice per comparison, into one
  // arena a slice; a name that lower-casing leaves as it is is its own key.
  constexpr size_t kSlice = 4096;
  const size_t slices = (apps.size() + kSlice - 1) / kSlice;
  std::vector<std::string_view> keys(apps.size());
  std::vector<base::TextArena> key_texts(slices);
  sys::ForEachParallel(slices, [&](size_t s) {
    for (size_t i = s * kSlice; i < std::min(apps.size(), (s + 1) * kSlice); ++i) {
      const std::string_view name = apps[i].name;
      keys[i] = LowerCaseAlready(name) ? name : key_texts[s].Put(base::LowerCase(name));
    }
  });
  // A load gives the apps in byte order of their names: often that is the order.
  if (std::is_sorted(keys.begin(), keys.end())) {
    list.SetInNameOrder();
    return;
  }
  std::vector<size_t> order(apps.size());
  std::iota(order.begin(), order.end(), size_t{0});
  sys::SortParallel(order.begin(), order.end(),
                    [&](size_t x, size_t y) { return keys[x] < keys[y]; });
  keys = {};
  // The permutation applied in place, cycle by cycle: no second vector of apps.
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    const AppView held = apps[start];
    size_t at = start;
    while (order[at] != start) {
      const size_t from = order[at];
      apps[at] = apps[from];
      order[at] = at;
      at = from;
    }
    apps[at] = held;
    order[at] = at;
  }
  list.SetInNameOrder();
}

}  // namespace ravlin::config
