#include "config/app_list.h"

#include <cstring>

#include "config/app.h"

namespace ravlin::config {
namespace {

// Which of a record's texts already lie in its path or its env, and so are
// viewed there rather than copied.
struct Layout {
  bool own_path = true, own_name = true, own_server = true;
  bool own_recipe = true, own_domain = true, own_stack = true;
  std::string stack;  // the stack name when it is not in the env

  Layout(const App& app, bool path_kept) : own_path(!path_kept) {
    own_name = app.path.rfind(app.name) == std::string::npos;
    own_server = app.path.find(app.server) == std::string::npos;
    auto in_env = [&](std::string_view key, std::string_view text) {
      auto it = app.env.find(key);
      return it != app.env.end() && it->second == text;
    };
    own_recipe = !in_env("RECIPE", app.recipe) && !in_env("TYPE", app.recipe);
    own_domain = !in_env("DOMAIN", app.domain);
    if (!app.env.contains("STACK_NAME")) stack = app.StackName();
    own_stack = !app.env.contains("STACK_NAME");
  }

  std::size_t Bytes(const App& app) const {
    return (own_path ? app.path.size() : 0) + (own_name ? app.name.size() : 0) +
           (own_server ? app.server.size() : 0) + (own_recipe ? app.recipe.size() : 0) +
           (own_domain ? app.domain.size() : 0) + (own_stack ? stack.size() : 0) +
           envfile::EnvView::PackedBytes(app.env);
  }
};

std::string_view Copy(std::string_view text, char*& room) {
  if (!text.empty()) std::memcpy(room, text.data(), text.size());
  std::string_view at(room, text.size());
  room += text.size();
  return at;
}

// The text where it lies in `within`, which holds it.
std::string_view Within(std::string_view within, std::size_t at, std::size_t size) {
  return within.substr(at, size);
}

}  // namespace

std::size_t AppList::PackedBytes(const App& app, bool path_kept) {
  return Layout(app, path_kept).Bytes(app);
}

AppView AppList::Pack(const App& app, const std::string_view* kept_path, char*& room) {
  const Layout layout(app, kept_path != nullptr);
  AppView v;
  v.path = kept_path ? *kept_path : Copy(app.path, room);
  v.name = layout.own_name ? Copy(app.name, room)
                           : Within(v.path, app.path.rfind(app.name), app.name.size());
  v.server = layout.own_server ? Copy(app.server, room)
                               : Within(v.path, app.path.find(app.server), app.server.size());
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
  std::size_t bytes = 0;
  for (const App& app : apps) bytes += PackedBytes(app, false);
  char* room = texts_.Room(bytes);
  apps_.reserve(apps.size());
  for (const App& app : apps) apps_.push_back(Pack(app, nullptr, room));
}

}  // namespace ravlin::config
