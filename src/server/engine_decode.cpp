#include "server/engine_decode.h"

#include <map>
#include <optional>

#include "base/utf8.h"

namespace ravlin::server {

namespace {

// What the value that starts now is to its decoder.
enum class Role { kSkip, kTop, kItem, kSpec, kLabels, kLabel, kSwarm, kState, kMessage };

// The roles of the open containers, and the role the next member's value gets.
class Roles {
 public:
  // The role of a value starting now: in an array, given by the array; in an
  // object, by the member's key.
  Role Next(Role in_array) const {
    if (open_.empty()) return Role::kTop;
    if (open_.back().array) return open_.back().role == Role::kSkip ? Role::kSkip : in_array;
    return pending_;
  }
  Role Inside() const { return open_.empty() ? Role::kSkip : open_.back().role; }
  void SetPending(Role r) { pending_ = r; }
  void Open(Role r, JsonType type) { open_.push_back({r, type == JsonType::kArray}); }
  // Containers that hold nothing wanted are walked through as kSkip.
  void OpenIfContainer(JsonType type) {
    if (type == JsonType::kObject || type == JsonType::kArray) Open(Role::kSkip, type);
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

class ServicesDecoder final : public JsonHandler {
 public:
  std::vector<Service> services;
  std::optional<std::string> error;  // the first service that fails, as a document tree finds it

  void Value(JsonType type, std::string* text) override {
    switch (roles_.Next(Role::kItem)) {
      case Role::kTop:
        if (type == JsonType::kArray) return roles_.Open(Role::kTop, type);
        if (type != JsonType::kNull) Fail("cannot decode the service list: not an array");
        return roles_.OpenIfContainer(type);
      case Role::kItem:
        if (type == JsonType::kObject) {
          labels_ = Labels::kAbsent;
          entries_.clear();
          return roles_.Open(Role::kItem, type);
        }
        Fail("cannot decode a service: not an object");
        return roles_.OpenIfContainer(type);
      case Role::kSpec:  // a later Spec replaces an earlier one, Labels and all
        labels_ = Labels::kAbsent;
        entries_.clear();
        if (type == JsonType::kObject) return roles_.Open(Role::kSpec, type);
        return roles_.OpenIfContainer(type);
      case Role::kLabels:
        entries_.clear();
        labels_ = type == JsonType::kNull     ? Labels::kAbsent
                  : type == JsonType::kObject ? Labels::kPresent
                                              : Labels::kNotObject;
        if (type == JsonType::kObject) return roles_.Open(Role::kLabels, type);
        return roles_.OpenIfContainer(type);
      case Role::kLabel: {
        auto [it, added] = entries_.try_emplace(std::move(label_key_));
        if (added) it->second.order = entries_.size();
        it->second.is_text = type == JsonType::kString;
        it->second.text = it->second.is_text && !error ? std::move(*text) : std::string();
        return roles_.OpenIfContainer(type);
      }
      default:
        return roles_.OpenIfContainer(type);
    }
  }

  void Key(std::string& key) override {
    switch (roles_.Inside()) {
      case Role::kItem:
        roles_.SetPending(base::EqualFoldAscii(key, "Spec") ? Role::kSpec : Role::kSkip);
        break;
      case Role::kSpec:
        roles_.SetPending(base::EqualFoldAscii(key, "Labels") ? Role::kLabels : Role::kSkip);
        break;
      case Role::kLabels:
        label_key_ = std::move(key);
        roles_.SetPending(Role::kLabel);
        break;
      default:
        roles_.SetPending(Role::kSkip);
    }
  }

  void End() override {
    if (roles_.Close() == Role::kItem) FinishService();
  }

 private:
  enum class Labels { kAbsent, kPresent, kNotObject };
  struct Entry {
    std::size_t order = 0;  // of the key's first appearance, as a document tree keeps it
    bool is_text = false;
    std::string text;
  };

  void Fail(std::string message) {
    if (error) return;
    error = std::move(message);
    services = {};  // nothing of the answer is returned now: keep nothing more
  }

  void FinishService() {
    if (labels_ == Labels::kNotObject) return Fail("cannot decode Spec.Labels: not an object");
    const std::string* bad = nullptr;
    std::size_t first = 0;
    for (const auto& [key, entry] : entries_) {
      if (!entry.is_text && (bad == nullptr || entry.order < first)) {
        bad = &key;
        first = entry.order;
      }
    }
    if (bad != nullptr) {
      return Fail("cannot decode Spec.Labels: the value of " + *bad + " is not a text");
    }
    if (error) return;
    Service service;
    while (!entries_.empty()) {
      auto node = entries_.extract(entries_.begin());
      service.SpecLabels.emplace(std::move(node.key()), std::move(node.mapped().text));
    }
    services.push_back(std::move(service));
  }

  Roles roles_;
  Labels labels_ = Labels::kAbsent;
  std::map<std::string, Entry> entries_;
  std::string label_key_;
};

class InfoDecoder final : public JsonHandler {
 public:
  bool object = false;
  JsonType swarm = JsonType::kNull;  // of the last Swarm member; kNull when absent
  JsonType state = JsonType::kNull;  // of its last LocalNodeState
  std::string text;

  void Value(JsonType type, std::string* value) override {
    switch (roles_.Next(Role::kSkip)) {
      case Role::kTop:
        object = type == JsonType::kObject;
        if (object) return roles_.Open(Role::kTop, type);
        return roles_.OpenIfContainer(type);
      case Role::kSwarm:
        swarm = type;
        state = JsonType::kNull;
        text.clear();
        if (type == JsonType::kObject) return roles_.Open(Role::kSwarm, type);
        return roles_.OpenIfContainer(type);
      case Role::kState:
        state = type;
        text = type == JsonType::kString ? std::move(*value) : std::string();
        return roles_.OpenIfContainer(type);
      default:
        return roles_.OpenIfContainer(type);
    }
  }

  void Key(std::string& key) override {
    Role inside = roles_.Inside();
    if (inside == Role::kTop && base::EqualFoldAscii(key, "Swarm")) {
      roles_.SetPending(Role::kSwarm);
    } else if (inside == Role::kSwarm && base::EqualFoldAscii(key, "LocalNodeState")) {
      roles_.SetPending(Role::kState);
    } else {
      roles_.SetPending(Role::kSkip);
    }
  }

  void End() override { roles_.Close(); }

 private:
  Roles roles_;
};

class MessageDecoder final : public JsonHandler {
 public:
  std::optional<std::string> message;  // of the last "message" member, when a text

  void Value(JsonType type, std::string* text) override {
    switch (roles_.Next(Role::kSkip)) {
      case Role::kTop:
        if (type == JsonType::kObject) return roles_.Open(Role::kTop, type);
        return roles_.OpenIfContainer(type);
      case Role::kMessage:
        message = type == JsonType::kString ? std::optional(std::move(*text)) : std::nullopt;
        return roles_.OpenIfContainer(type);
      default:
        return roles_.OpenIfContainer(type);
    }
  }
  void Key(std::string& key) override {
    bool wanted = roles_.Inside() == Role::kTop && base::EqualFoldAscii(key, "message");
    roles_.SetPending(wanted ? Role::kMessage : Role::kSkip);
  }
  void End() override { roles_.Close(); }

 private:
  Roles roles_;
};

}  // namespace

base::Result<EngineInfo> DecodeInfo(BodySource& body, std::string_view server) {
  InfoDecoder d;
  if (auto st = WalkJson(body, d, server); !st) return base::Fail(st.error());
  if (!d.object || (d.swarm != JsonType::kNull && d.swarm != JsonType::kObject)) {
    return base::Fail("cannot decode the system information: not an object");
  }
  if (d.state != JsonType::kNull && d.state != JsonType::kString) {
    return base::Fail("cannot decode Swarm.LocalNodeState: not a text");
  }
  return EngineInfo{std::move(d.text)};
}

base::Result<std::vector<Service>> DecodeServices(BodySource& body, std::string_view server) {
  ServicesDecoder d;
  if (auto st = WalkJson(body, d, server); !st) return base::Fail(st.error());
  if (d.error) return base::Fail(*d.error);
  return std::move(d.services);
}

std::string ErrorMessage(const std::string& body) {
  StringSource source(body);
  MessageDecoder d;
  if (WalkJson(source, d, "") && d.message) return *d.message;
  std::string text = body;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace ravlin::server
