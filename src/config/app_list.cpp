#include "config/app_list.h"

#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include "config/app.h"

namespace ravlin::config {
namespace {

// The values of the keys a record's texts may lie in, and the bytes the env
// packs into, from one walk of it: a key's size is compared before its bytes.
struct EnvTexts {
  std::optional<std::string_view> recipe, type, domain, stack;
  std::size_t packed_bytes = 0;

  explicit EnvTexts(const envfile::EnvMap& env) {
    for (const auto& [key, value] : env) {
      if (key == "RECIPE") recipe = value;
      if (key == "TYPE") type = value;
      if (key == "DOMAIN") domain = value;
      if (key == "STACK_NAME") stack = value;
      packed_bytes += envfile::EnvView::EntryBytes(key, value);
    }
  }
};

// Where a record's texts already lie in its folder, its file name or its env,
// and so are viewed there rather than copied; npos or false: copied.
struct Layout {
  std::string_view folder, file;
  std::size_t name_at, server_at;
  EnvTexts in;
  bool recipe_by_recipe, recipe_by_type, domain_in_env, stack_in_env;

  explicit Layout(const AppTexts& app)
      : folder(AppList::FolderOf(app.path)),
        file(app.path.substr(folder.size())),
        name_at(file.starts_with(app.name) ? 0 : file.find(app.name)),
        server_at(ServerAt(folder, app.server)),
        in(*app.env) {
    recipe_by_recipe = in.recipe == app.recipe;
    recipe_by_type = !recipe_by_recipe && in.type == app.recipe;
    domain_in_env = in.domain == app.domain;
    stack_in_env = in.stack == app.stack_name;
  }

  // Where the server's name lies in the folder: mostly its last part.
  static std::size_t ServerAt(std::string_view folder, std::string_view server) {
    const std::size_t last = folder.size() - std::min(folder.size(), server.size() + 1);
    if (folder.size() > server.size() && folder.substr(last, server.size()) == server) return last;
    return folder.find(server);
  }

  std::size_t Bytes(const AppTexts& app) const {
    auto own = [](bool copied, std::string_view text) { return copied ? text.size() : 0; };
    return file.size() + own(name_at == std::string_view::npos, app.name) +
           own(server_at == std::string_view::npos, app.server) +
           own(!recipe_by_recipe && !recipe_by_type, app.recipe) + own(!domain_in_env, app.domain) +
           own(!stack_in_env, app.stack_name) + in.packed_bytes;
  }
};

AppTexts TextsOf(const App& app, std::string_view stack_name) {
  return {app.name, app.recipe, app.domain, app.server, app.path, &app.env, stack_name};
}

std::string_view Copy(std::string_view text, char*& room) {
  if (!text.empty()) std::memcpy(room, text.data(), text.size());
  std::string_view at(room, text.size());
  room += text.size();
  return at;
}

// The text at `at` of `within` (npos: a copy of it at `room`).
std::string_view ViewOrCopy(std::string_view within, std::size_t at, std::string_view text,
                            char*& room) {
  return at == std::string_view::npos ? Copy(text, room) : within.substr(at, text.size());
}

}  // namespace

std::string AppView::Path() const {
  std::string path;
  path.reserve(folder.size() + file.size());
  path.append(folder).append(file);
  return path;
}

std::string_view AppList::FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return path.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
}

std::size_t AppList::PackedBytes(const AppTexts& app) { return Layout(app).Bytes(app); }

std::size_t AppList::PackedBytes(const App& app) {
  return PackedBytes(TextsOf(app, app.StackName()));
}

namespace {

AppView PackAt(const AppTexts& app, const Layout& layout, std::string_view folder, char*& room) {
  AppView v;
  v.folder = folder;
  v.file = Copy(layout.file, room);
  v.name = ViewOrCopy(v.file, layout.name_at, app.name, room);
  v.server = ViewOrCopy(folder, layout.server_at, app.server, room);
  // The env's values that the record's texts are, followed to their copies.
  const EnvTexts& in = layout.in;
  std::string_view packed[] = {in.recipe.value_or(""), in.type.value_or(""),
                               in.domain.value_or(""), in.stack.value_or("")};
  v.env = envfile::EnvView::Pack(*app.env, room, packed);
  room += v.env.Bytes();
  v.recipe = layout.recipe_by_recipe ? packed[0]
             : layout.recipe_by_type ? packed[1]
                                     : Copy(app.recipe, room);
  v.domain = layout.domain_in_env ? packed[2] : Copy(app.domain, room);
  v.stack_name = layout.stack_in_env ? packed[3] : Copy(app.stack_name, room);
  return v;
}

}  // namespace

AppView AppList::Pack(const AppTexts& app, std::string_view folder, char*& room) {
  return PackAt(app, Layout(app), folder, room);
}

AppView AppList::Pack(const AppTexts& app, std::string_view folder, base::TextArena& texts) {
  const Layout layout(app);
  char* room = texts.Room(layout.Bytes(app));
  return PackAt(app, layout, folder, room);
}

AppList::AppList(std::initializer_list<App> apps) : AppList(std::vector<App>(apps)) {}

AppList::AppList(const std::vector<App>& apps) {
  std::vector<std::string> stacks;
  stacks.reserve(apps.size());
  // Each folder once, as a load keeps them.
  std::unordered_map<std::string_view, std::string_view> folders;
  std::size_t bytes = 0;
  for (const App& app : apps) {
    stacks.push_back(app.StackName());
    bytes += PackedBytes(TextsOf(app, stacks.back()));
    auto [at, fresh] = folders.try_emplace(FolderOf(app.path));
    if (fresh) bytes += at->first.size();
  }
  char* room = texts_.Room(bytes);
  for (auto& [text, kept] : folders) kept = Copy(text, room);
  apps_.reserve(apps.size());
  for (std::size_t i = 0; i < apps.size(); ++i) {
    apps_.push_back(Pack(TextsOf(apps[i], stacks[i]), folders.at(FolderOf(apps[i].path)), room));
  }
}

}  // namespace ravlin::config
