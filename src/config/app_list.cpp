#include "config/app_list.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "config/app.h"

namespace ravlin::config {
namespace {

// Which of a record's texts already lie in its folder, its file name or its
// env, and so are viewed there rather than copied.
struct Layout {
  std::string_view folder, file;
  bool own_name = true, own_server = true, own_recipe = true, own_domain = true, own_stack = true;

  explicit Layout(const AppTexts& app)
      : folder(AppList::FolderOf(app.path)), file(app.path.substr(folder.size())) {
    own_name = file.find(app.name) == std::string_view::npos;
    own_server = folder.find(app.server) == std::string_view::npos;
    // One walk of the env: a key's size is compared before its bytes.
    for (const auto& [key, value] : *app.env) {
      if ((key == "RECIPE" || key == "TYPE") && value == app.recipe) own_recipe = false;
      if (key == "DOMAIN" && value == app.domain) own_domain = false;
      if (key == "STACK_NAME" && value == app.stack_name) own_stack = false;
    }
  }

  std::size_t Bytes(const AppTexts& app) const {
    return file.size() + (own_name ? app.name.size() : 0) + (own_server ? app.server.size() : 0) +
           (own_recipe ? app.recipe.size() : 0) + (own_domain ? app.domain.size() : 0) +
           (own_stack ? app.stack_name.size() : 0) + envfile::EnvView::PackedBytes(*app.env);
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

std::size_t AppList::PackedBytes(const AppTexts& app) { return Layout(app).Bytes(app); }

std::size_t AppList::PackedBytes(const App& app) {
  return PackedBytes(TextsOf(app, app.StackName()));
}

AppView AppList::Pack(const AppTexts& app, std::string_view folder, char*& room) {
  const Layout layout(app);
  AppView v;
  v.folder = folder;
  v.file = Copy(layout.file, room);
  v.name =
      layout.own_name ? Copy(app.name, room) : Within(v.file, app.name, layout.file.find(app.name));
  v.server = layout.own_server ? Copy(app.server, room)
                               : Within(folder, app.server, layout.folder.find(app.server));
  v.env = envfile::EnvView::Pack(*app.env, room);
  room += envfile::EnvView::PackedBytes(*app.env);
  // The texts that lie in the env, found in one walk of it.
  std::string_view recipe, type, domain, stack;
  for (const auto& [key, value] : v.env) {
    if (key == "RECIPE") recipe = value;
    if (key == "TYPE") type = value;
    if (key == "DOMAIN") domain = value;
    if (key == "STACK_NAME") stack = value;
  }
  const bool by_recipe = recipe.data() != nullptr && recipe == app.recipe;
  v.recipe = layout.own_recipe ? Copy(app.recipe, room) : by_recipe ? recipe : type;
  v.domain = layout.own_domain ? Copy(app.domain, room) : domain;
  v.stack_name = layout.own_stack ? Copy(app.stack_name, room) : stack;
  return v;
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
