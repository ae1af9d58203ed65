#include "config/app_list.h"

#include <cstring>
#include <unordered_map>

#include "config/app.h"

namespace ravlin::config {
namespace {

// Which of a record's texts already lie in its folder, its file name or its
// env, and so are viewed there rather than copied.
struct Layout {
  std::string_view folder, file;
  bool own_name = true, own_server = true, own_recipe = true, own_domain = true, own_stack = true;
  std::string stack;  // the stack name when it is not in the env

  explicit Layout(const App& app)
      : folder(AppList::FolderOf(app.path)),
        file(std::string_view(app.path).substr(folder.size())) {
    own_name = file.find(app.name) == std::string_view::npos;
    own_server = folder.find(app.server) == std::string_view::npos;
    auto in_env = [&](std::string_view key, std::string_view text) {
      auto it = app.env.find(key);
      return it != app.env.end() && it->second == text;
    };
    own_recipe = !in_env("RECIPE", app.recipe) && !in_env("TYPE", app.recipe);
    own_domain = !in_env("DOMAIN", app.domain);
    own_stack = !app.env.contains("STACK_NAME");
    if (own_stack) stack = app.StackName();
  }

  std::size_t Bytes(const App& app) const {
    return file.size() + (own_name ? app.name.size() : 0) + (own_server ? app.server.size() : 0) +
           (own_recipe ? app.recipe.size() : 0) + (own_domain ? app.domain.size() : 0) +
           (own_stack ? stack.size() : 0) + envfile::EnvView::PackedBytes(app.env);
  }
};

std::string_view Copy(std::string_view text, char*& room) {
  if (!text.empty()) std::memcpy(room, text.data(), text.size());
  std::string_view at(room, text.size());
  room += text.size();
  return at;
}

// `text` where it lies in `within`, which holds it.
std::string_view Within(std::string_view within, std::string_view text, std::size_t at) {
  return within.substr(at, text.size());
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

std::size_t AppList::PackedBytes(const App& app) { return Layout(app).Bytes(app); }

AppView AppList::Pack(const App& app, std::string_view folder, char*& room) {
  const Layout layout(app);
  AppView v;
  v.folder = folder;
  v.file = Copy(layout.file, room);
  v.name =
      layout.own_name ? Copy(app.name, room) : Within(v.file, app.name, layout.file.find(app.name));
  v.server = layout.own_server ? Copy(app.server, room)
                               : Within(folder, app.server, layout.folder.find(app.server));
  v.env = envfile::EnvView::Pack(app.env, room);
  room += envfile::EnvView::PackedBytes(app.env);
  auto env_text = [&](std::string_view key) { return v.env.find(key)->second; };
  if (layout.own_recipe) {
    v.recipe = Copy(app.recipe, room);
  } else {
    auto it = v.env.find("RECIPE");
    v.recipe = it != v.env.end() && it->second == app.recipe ? it->second : env_text("TYPE");
  }
  v.domain = layout.own_domain ? Copy(app.domain, room) : env_text("DOMAIN");
  v.stack_name = layout.own_stack ? Copy(layout.stack, room) : env_text("STACK_NAME");
  return v;
}

AppList::AppList(std::initializer_list<App> apps) : AppList(std::vector<App>(apps)) {}

AppList::AppList(const std::vector<App>& apps) {
  // Each folder once, as a load keeps them.
  std::unordered_map<std::string_view, std::string_view> folders;
  std::size_t bytes = 0;
  for (const App& app : apps) {
    bytes += PackedBytes(app);
    auto [at, fresh] = folders.try_emplace(FolderOf(app.path));
    if (fresh) bytes += at->first.size();
  }
  char* room = texts_.Room(bytes);
  for (auto& [text, kept] : folders) kept = Copy(text, room);
  apps_.reserve(apps.size());
  for (const App& app : apps) apps_.push_back(Pack(app, folders.at(FolderOf(app.path)), room));
}

}  // namespace ravlin::config
