// What a decoder of an Engine answer that keeps only some members tracks while
// the walk goes on: the role of each open container, and the role the next
// member's value gets from a table of the wanted members (names in any case, as
// the Engine's own decoder matches them).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "server/engine_json.h"

namespace ravlin::server {

// One wanted member: in an object of role `inside`, the member `key` has role `role`.
template <class Role>
struct WantedMember {
  Role inside;
  std::string_view key;
  Role role;
};

// The role of the member `key` of an object in role `inside`; kSkip for one not wanted.
template <class Role>
Role MemberRole(std::span<const WantedMember<Role>> wanted, Role inside, std::string_view key) {
  for (const auto& w : wanted) {
    if (w.inside == inside && base::EqualFoldAscii(key, w.key)) return w.role;
  }
  return Role::kSkip;
}

// Role is an enum with kSkip (nothing wanted inside) and kTop (the document).
template <class Role>
class MemberRoles {
 public:
  // The role of a value starting now: in an array, `in_array` (kSkip in a skipped
  // one); in an object, what the member's key named.
  Role Next(Role in_array) const {
    if (open_.empty()) return Role::kTop;
    if (open_.back().array) return open_.back().role == Role::kSkip ? Role::kSkip : in_array;
    return pending_;
  }
  Role Inside() const { return open_.empty() ? Role::kSkip : open_.back().role; }
  void SetPending(Role r) { pending_ = r; }
  // The next value's role from the table, for the member `key` of the innermost object.
  void SetKey(std::span<const WantedMember<Role>> wanted, std::string_view key) {
    pending_ = open_.empty() ? Role::kSkip : MemberRole(wanted, Inside(), key);
  }
  void Open(Role r, JsonType type) { open_.push_back({r, type == JsonType::kArray}); }
  // Containers that hold nothing wanted are walked through as kSkip.
  void OpenIfContainer(JsonType type) {
    if (type == JsonType::kObject || type == JsonType::kArray) Open(Role::kSkip, type);
  }
  // An object opened in role r; anything else walked through.
  void OpenIfObject(Role r, JsonType type) {
    if (type == JsonType::kObject) return Open(r, type);
    OpenIfContainer(type);
  }
  Role Close() {
    Role r = open_.back().role;
    open_.pop_back();
    return r;
  }

 private:
  struct Frame {
    Role role;
    bool array;
  };
  std::vector<Frame> open_;
  Role pending_ = Role::kSkip;
};

}  // namespace ravlin::server
