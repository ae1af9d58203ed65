#include "server/engine_decode.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/format.h"
#include "base/utf8.h"
#include "server/member_roles.h"
#include "server/stack.h"

namespace ravlin::server {

namespace {

// What the value that starts now is to its decoder.
enum class Role {
  kSkip,
  kTop,
  kItem,
  kSpec,
  kLabels,
  kLabel,
  kName,
  kTaskTemplate,
  kContainerSpec,
  kImage,
  kMode,
  kGlobal,
  kStatus,
  kRunning,
  kDesired,
  kSwarm,
  kState,
  kMessage,
  kId
};

using Roles = MemberRoles<Role>;

// The members the service decoder keeps, by the role of the object they stand in.
constexpr WantedMember<Role> kServiceMembers[] = {
      {Role::kItem, "Spec", Role::kSpec},
      {Role::kItem, "ServiceStatus", Role::kStatus},
      {Role::kItem, "ID", Role::kId},
      {Role::kSpec, "Labels", Role::kLabels},
      {Role::kSpec, "Name", Role::kName},
      {Role::kSpec, "TaskTemplate", Role::kTaskTemplate},
      {Role::kSpec, "Mode", Role::kMode},
      {Role::kTaskTemplate, "ContainerSpec", Role::kContainerSpec},
      {Role::kContainerSpec, "Image", Role::kImage},
      {Role::kMode, "Global", Role::kGlobal},
      {Role::kStatus, "RunningTasks", Role::kRunning},
      {Role::kStatus, "DesiredTasks", Role::kDesired},
};

// Whether a label may be one that is read, before the stack's name is known: the
// namespace, or tessaly.<some stack>.<a field read>.
bool MayBeRead(std::string_view key) {
  if (key == kStackNamespaceLabel) return true;
  if (!key.starts_with(kStackLabelPrefix)) return false;
  for (std::string_view field : kStackLabelFields) {
    if (key.size() > kStackLabelPrefix.size() + field.size() && key.ends_with(field) &&
        key[key.size() - field.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// Spec.Labels must be texts, as a decoder into typed records insists; the other members
// read here are taken when they have their type and left empty otherwise. Of the labels
// only those read later are kept: what a service holds is bounded by what is read of
// it, not by what it is sent with.
class ServicesDecoder final : public JsonHandler {
 public:
  std::vector<Service> services;
  std::optional<std::string> error;  // the first service that fails, as a document tree finds it
  bool too_many = false;             // more services than kMaxAnswerServices: none kept
  bool labels_too_large = false;     // a service's labels passed kMaxServiceLabelBytes

  void Value(JsonType type, std::string* text) override {
    const Role role = roles_.Next(Role::kItem);
    switch (role) {
      case Role::kTop:
        if (type == JsonType::kArray) return roles_.Open(Role::kTop, type);
        if (type != JsonType::kNull) Fail("cannot decode the service list: not an array");
        return roles_.OpenIfContainer(type);
      case Role::kItem:
        if (type == JsonType::kObject) {
          current_ = Service();
          labels_ = Labels::kAbsent;
          ClearLabels();
          return roles_.Open(Role::kItem, type);
        }
        Fail("cannot decode a service: not an object");
        return roles_.OpenIfContainer(type);
      case Role::kSpec:  // a later Spec replaces an earlier one, Labels and all
        labels_ = Labels::kAbsent;
        ClearLabels();
        current_.name.clear();
        current_.image.clear();
        current_.global = false;
        return roles_.OpenIfObject(role, type);
      case Role::kLabels:
        ClearLabels();
        labels_ = type == JsonType::kNull     ? Labels::kAbsent
                  : type == JsonType::kObject ? Labels::kPresent
                                              : Labels::kNotObject;
        return roles_.OpenIfObject(role, type);
      case Role::kLabel:
        Label(type, text);
        return roles_.OpenIfContainer(type);
      case Role::kName:
        current_.name = Text(type, text);
        return roles_.OpenIfContainer(type);
      case Role::kTaskTemplate:
      case Role::kContainerSpec:
        current_.image.clear();
        return roles_.OpenIfObject(role, type);
      case Role::kImage:
        current_.image = Text(type, text);
        return roles_.OpenIfContainer(type);
      case Role::kMode:
        current_.global = false;
        return roles_.OpenIfObject(role, type);
      case Role::kGlobal:
        current_.global = type == JsonType::kObject;
        return roles_.OpenIfContainer(type);
      case Role::kStatus:
        current_.running_tasks = current_.desired_tasks = std::nullopt;
        return roles_.OpenIfObject(role, type);
      case Role::kRunning:
        current_.running_tasks = Count();
        return roles_.OpenIfContainer(type);
      case Role::kDesired:
        current_.desired_tasks = Count();
        return roles_.OpenIfContainer(type);
      case Role::kId:
        current_.id = Text(type, text);
        return roles_.OpenIfContainer(type);
      default:
        return roles_.OpenIfContainer(type);
    }
  }

  void Unsigned(std::uint64_t value) override {
    // The number is passed beside Value so that roles are handled in one place. It is cleared
    // afterwards, or a later RunningTasks of another type would take this old number.
    count_ = value;
    Value(JsonType::kNumber, nullptr);
    count_.reset();
  }

  void Key(std::string& key) override {
    const Role inside = roles_.Inside();
    if (inside == Role::kLabels) {
      label_key_ = std::move(key);
      return roles_.SetPending(Role::kLabel);
    }
    roles_.SetPending(MemberRole<Role>(kServiceMembers, inside, key));
  }

  void End() override {
    // A service can be judged only at its closing brace, since any member before it may replace an
    // earlier one.
    if (roles_.Close() == Role::kItem) FinishService();
  }

 private:
  enum class Labels { kAbsent, kPresent, kNotObject };
  // Of every key of the Labels being read, what its error needs: a key whose last
  // value is no text fails the service, the first of them in the order keys first came.
  struct Seen {
    std::size_t order = 0;
    bool is_text = false;
  };
  // What one key or kept value costs beside its bytes (a hash node and its bucket).
  static constexpr std::size_t kEntryBytes = 64;

  std::string Text(JsonType type, std::string* text) const {
    return type == JsonType::kString && !error ? std::move(*text) : std::string();
  }
  // The value starting now, when it is a count.
  std::optional<std::uint64_t> Count() const { return count_; }

  void Fail(std::string message) {
    if (error) return;
    error = std::move(message);
    services = {};  // nothing of the answer is returned now: keep nothing more
    ClearLabels();
  }

  void ClearLabels() {
    seen_.clear();
    kept_.clear();
    held_ = 0;
  }

  void Charge(std::size_t bytes) {
    held_ += bytes;
    if (held_ > kMaxServiceLabelBytes && !labels_too_large) {
      labels_too_large = true;
      Fail("labels too large");  // the answer's error says so, with the server
    }
  }

  void Label(JsonType type, std::string* text) {
    if (error || too_many) return;
    const bool is_text = type == JsonType::kString;
    const bool read = MayBeRead(label_key_);
    if (auto it = kept_.find(label_key_); it != kept_.end()) {
      held_ -= it->second.size();
      if (is_text) {
        it->second = std::move(*text);
        Charge(it->second.size());
        if (error) return;
      } else {
        kept_.erase(it);
      }
    } else if (is_text && read) {
      Charge(kEntryBytes + label_key_.size() + text->size());
      if (error) return;
      kept_.emplace(label_key_, std::move(*text));
    }
    auto [it, added] = seen_.try_emplace(std::move(label_key_));
    it->second.is_text = is_text;
    if (added) {
      it->second.order = seen_.size();
      Charge(kEntryBytes + it->first.size());  // past the bound it clears seen_: `it` is gone
    }
  }

  void FinishService() {
    if (labels_ == Labels::kNotObject) return Fail("cannot decode Spec.Labels: not an object");
    const std::string* bad = nullptr;
    std::size_t first = 0;
    for (const auto& [key, entry] : seen_) {
      if (!entry.is_text && (bad == nullptr || entry.order < first)) {
        bad = &key;
        first = entry.order;
      }
    }
    if (bad != nullptr) {
      return Fail("cannot decode Spec.Labels: the value of " + *bad + " is not a text");
    }
    if (error || too_many) return;
    if (services.size() == kMaxAnswerServices) {
      too_many = true;
      services = {};
      return ClearLabels();
    }
    std::string stack;
    if (auto ns = kept_.find(kStackNamespaceLabel); ns != kept_.end()) stack = ns->second;
    while (!kept_.empty()) {
      auto node = kept_.extract(kept_.begin());
      if (node.key() == kStackNamespaceLabel || IsStackLabel(node.key(), stack)) {
        current_.spec_labels.emplace(std::move(node.key()), std::move(node.mapped()));
      }
    }
    ClearLabels();
    services.push_back(std::move(current_));
  }

  // tessaly.<stack>.<a field read>
  static bool IsStackLabel(std::string_view key, std::string_view stack) {
    if (!key.starts_with(kStackLabelPrefix)) return false;
    key.remove_prefix(kStackLabelPrefix.size());
    if (!key.starts_with(stack) || key.size() <= stack.size() || key[stack.size()] != '.') {
      return false;
    }
    key.remove_prefix(stack.size() + 1);
    for (std::string_view field : kStackLabelFields) {
      if (key == field) return true;
    }
    return false;
  }

  Roles roles_;
  Service current_;
  Labels labels_ = Labels::kAbsent;
  std::unordered_map<std::string, Seen> seen_;
  std::unordered_map<std::string, std::string> kept_;  // the labels that may be read
  std::size_t held_ = 0;  // what seen_ and kept_ hold, charged against kMaxServiceLabelBytes
  std::string label_key_;
  std::optional<std::uint64_t> count_;  // set while an unsigned number is handed on
};

// Records the types it meets instead of failing during the walk. DecodeInfo judges what is left at
// the end, so a wrong type that a later member replaces does not count.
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
        // A second Swarm member starts afresh, without the state read from the first.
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
        // A later message that is not a text clears an earlier one, and ErrorMessage then falls
        // back to the body.
        message = type == JsonType::kString ? std::optional(std::move(*text)) : std::nullopt;
        return roles_.OpenIfContainer(type);
      default:
        return roles_.OpenIfContainer(type);
    }
  }
  void Key(std::string& key) override {
    // Only a member of the outermost object counts; {"detail":{"message":"x"}} gives no message.
    bool wanted = roles_.Inside() == Role::kTop && base::EqualFoldAscii(key, "message");
    roles_.SetPending(wanted ? Role::kMessage : Role::kSkip);
  }
  void End() override { roles_.Close(); }

 private:
  Roles roles_;
};

}  // namespace

std::string AnswerTooManyServices(std::string_view server) {
  return "the answer from " + std::string(server) + " lists more than " +
         std::to_string(kMaxAnswerServices) + " services";
}

std::string AnswerLabelsTooLarge(std::string_view server) {
  return "the answer from " + std::string(server) + " holds a service whose labels pass " +
         base::ByteSize(kMaxServiceLabelBytes);
}

base::Result<EngineInfo> DecodeInfo(BodySource& body, std::string_view server) {
  InfoDecoder d;
  if (auto st = WalkJson(body, d, server); !st) return base::Fail(st.error());
  if (!d.object || (d.swarm != JsonType::kNull && d.swarm != JsonType::kObject)) {
    return base::Fail(base::ErrorKind::kInvalid,
                      "cannot decode the system information: not an object");
  }
  if (d.state != JsonType::kNull && d.state != JsonType::kString) {
    return base::Fail(base::ErrorKind::kInvalid, "cannot decode Swarm.LocalNodeState: not a text");
  }
  return EngineInfo{std::move(d.text)};
}

base::Result<std::vector<Service>> DecodeServices(BodySource& body, std::string_view server) {
  ServicesDecoder d;
  if (auto st = WalkJson(body, d, server); !st) return base::Fail(st.error());
  if (d.too_many)
    return base::Fail(base::ErrorKind::kResourceExhausted, AnswerTooManyServices(server));
  if (d.labels_too_large) {
    return base::Fail(base::ErrorKind::kResourceExhausted, AnswerLabelsTooLarge(server));
  }
  if (d.error) return base::Fail(base::ErrorKind::kInvalid, *d.error);
  return std::move(d.services);
}

std::string ErrorMessage(const std::string& body) {
  StringSource source(body);
  MessageDecoder d;
  // A failed walk is no error here, since the body itself can serve as the message.
  if (WalkJson(source, d, "") && d.message) return *d.message;
  std::string text = body;
  // Only the end is trimmed: "page not found\r\n" becomes "page not found", and a body of nothing
  // but spaces and line ends becomes empty.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace ravlin::server
