// The apps of one load as the dashboard keeps them: each app a few views of
// texts that its list holds in one arena, so that a hundred thousand apps cost
// about their files' bytes, not an allocation per text. A folder's path is
// kept once for all of its apps.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_arena.h"
#include "envfile/env_map.h"
#include "envfile/env_view.h"

namespace ravlin::config {

struct App;

// A record's texts as reading has them at hand, for packing into a list.
struct AppTexts {
  std::string_view name, recipe, domain, server, path;
  const envfile::EnvMap* env = nullptr;
  std::string_view stack_name;  // the env's "STACK_NAME", else the derived name
};

// One app of a list; its texts live as long as the list.
struct AppView {
  std::string_view name;
  std::string_view recipe;
  std::string_view domain;
  std::string_view server;
  std::string_view folder;  // the path up to its last "/", that included
  std::string_view file;    // the rest of the path
  envfile::EnvView env;     // "STACK_NAME" included
  std::string_view stack_name;

  std::string_view StackName() const { return stack_name; }
  std::string Path() const;
};

// Moved, never copied: the views stay where the texts are.
class AppList {
 public:
  using const_iterator = std::vector<AppView>::const_iterator;

  AppList() = default;
  // Records made by hand (tests, tools), each packed into the list.
  AppList(const std::vector<App>& apps);  // NOLINT(google-explicit-constructor)
  AppList(std::initializer_list<App> apps);
  AppList(AppList&&) noexcept = default;
  AppList& operator=(AppList&&) noexcept = default;
  AppList(const AppList&) = delete;
  AppList& operator=(const AppList&) = delete;

  std::size_t size() const { return apps_.size(); }
  bool empty() const { return apps_.empty(); }
  const AppView& operator[](std::size_t at) const { return apps_[at]; }
  const AppView& front() const { return apps_.front(); }
  const AppView& back() const { return apps_.back(); }
  const_iterator begin() const { return apps_.begin(); }
  const_iterator end() const { return apps_.end(); }

  // The folder of a path as AppView has it: up to its last "/", that included.
  static std::string_view FolderOf(std::string_view path);
  // The bytes Pack takes of the room for `app`: its texts less its folder and
  // less those that lie in its folder, file name or env.
  static std::size_t PackedBytes(const AppTexts& app);
  static std::size_t PackedBytes(const App& app);
  // The record's texts written at `room`, which moves past them; `folder` is
  // the text of FolderOf(app.path), kept elsewhere.
  static AppView Pack(const AppTexts& app, std::string_view folder, char*& room);
  // The same into room that `texts` gives.
  static AppView Pack(const AppTexts& app, std::string_view folder, base::TextArena& texts);

  // For building: the apps and the arena their texts are in. Handing out the
  // apps forgets that they were in name order.
  std::vector<AppView>& Apps() {
    in_name_order_ = false;
    return apps_;
  }
  base::TextArena& Texts() { return texts_; }
  // Whether the apps are known to be in the order SortByName gives; a builder
  // that made them so says it once it is done with Apps().
  bool InNameOrder() const { return in_name_order_; }
  void SetInNameOrder() { in_name_order_ = true; }

 private:
  base::TextArena texts_;
  std::vector<AppView> apps_;
  bool in_name_order_ = false;
};

}  // namespace ravlin::config
