/*
 * Reads a JSON task list in one pass and builds the filters that ask for one. DecodeTasks hands a
 * TasksDecoder to WalkJson; each value gets its role from its parent's role and its member name,
 * and what is kept gathers in one current task that joins the list when its object closes. A
 * failure does not stop the callbacks: the decoder notes it, keeps no more tasks, and DecodeTasks
 * reports it after the walk. Texts and times pass through CutTaskText and ParseTimestamp on the
 * way in.
 */
#include "server/task_decode.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <set>

#include "base/utf8.h"
#include "json/write.h"
#include "server/member_roles.h"
#include "server/stack.h"

namespace ravlin::server {

namespace {

// What the value that starts now is to the decoder.
enum class Role {
  kSkip,
  kTop,
  kItem,
  kServiceId,
  kStatus,
  kState,
  kErr,
  kMessage,
  kTimestamp,
  kContainerStatus,
  kExitCode
};

// Parent's role, member name, the member's role. The parent counts: a State directly in a task, or
// under Spec, matches no row and is not taken for the task's state.
constexpr WantedMember<Role> kTaskMembers[] = {
      {Role::kItem, "ServiceID", Role::kServiceId},
      {Role::kItem, "Status", Role::kStatus},
      {Role::kStatus, "State", Role::kState},
      {Role::kStatus, "Err", Role::kErr},
      {Role::kStatus, "Message", Role::kMessage},
      {Role::kStatus, "Timestamp", Role::kTimestamp},
      {Role::kStatus, "ContainerStatus", Role::kContainerStatus},
      {Role::kContainerStatus, "ExitCode", Role::kExitCode},
};

// Member names in any case, the last of several counting, and members of
// another type left empty, as the service list is read (engine_decode.h).
class TasksDecoder final : public JsonHandler {
 public:
  std::vector<Task> tasks;
  std::optional<std::string> error;
  bool too_many = false;

  // Every container must be opened in roles_, even one of the wrong type or after a failure,
  // because End closes a level for each without asking what it was.
  void Value(JsonType type, std::string* text) override {
    const Role role = roles_.Next(Role::kItem);
    switch (role) {
      case Role::kTop:
        if (type == JsonType::kArray) return roles_.Open(role, type);
        // A null list passes as an empty one; any other non-array is an error.
        if (type != JsonType::kNull) Fail("cannot decode the task list: not an array");
        return roles_.OpenIfContainer(type);
      case Role::kItem:
        if (type == JsonType::kObject) {
          current_ = Task();
          return roles_.Open(role, type);
        }
        Fail("cannot decode a task: not an object");
        return roles_.OpenIfContainer(type);
      case Role::kServiceId:
        current_.service_id = Text(type, text);
        return roles_.OpenIfContainer(type);
      case Role::kStatus: {  // a later Status replaces an earlier one
        // ServiceID may come before Status, so it is carried over the reset. Of
        // {"Status":{"State":"failed","Err":"x"},"Status":{"State":"ready"}} only "ready" is left,
        // without the old "x".
        const std::string service_id = std::move(current_.service_id);
        current_ = Task();
        current_.service_id = service_id;
        return roles_.OpenIfObject(role, type);
      }
      case Role::kState:
        current_.state = Text(type, text);
        return roles_.OpenIfContainer(type);
      case Role::kErr:
        current_.err = Text(type, text);
        return roles_.OpenIfContainer(type);
      case Role::kMessage:
        current_.message = Text(type, text);
        return roles_.OpenIfContainer(type);
      case Role::kTimestamp:
        current_.timestamp = type == JsonType::kString ? ParseTimestamp(*text) : std::nullopt;
        return roles_.OpenIfContainer(type);
      case Role::kContainerStatus:
        // Cleared before the new object is read, so {"ExitCode":3} followed by a second
        // ContainerStatus of {} leaves no exit code.
        current_.exit_code.reset();
        return roles_.OpenIfObject(role, type);
      case Role::kExitCode:
        current_.exit_code = type == JsonType::kNumber ? ExitCode(text) : std::nullopt;
        return roles_.OpenIfContainer(type);
      default:
        return roles_.OpenIfContainer(type);
    }
  }

  // Numbers that come this way have no text, so the value waits in unsigned_ for ExitCode while
  // Value runs. It is reset afterwards, or a later number that comes as text would be read as this
  // one.
  void Unsigned(std::uint64_t value) override {
    unsigned_ = value;
    Value(JsonType::kNumber, nullptr);
    unsigned_.reset();
  }

  void Key(std::string& key) override {
    roles_.SetKey(kTaskMembers, key);
  }

  void End() override {
    if (roles_.Close() == Role::kItem) Finish();
  }

 private:
  std::string Text(JsonType type, std::string* text) const {
    // After a failure no task is handed out, so no text is copied any more.
    if (type != JsonType::kString || error || too_many) return {};
    return CutTaskText(*text);
  }
  // A whole number that fits: an exit code is an int in the Engine.
  std::optional<std::int64_t> ExitCode(const std::string* text) const {
    if (unsigned_) {
      // 9223372036854775807 still fits; one more would turn negative in the cast, so it counts as
      // no exit code.
      if (*unsigned_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(*unsigned_);
    }
    if (text == nullptr) return std::nullopt;
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    auto [at, ec] = std::from_chars(text->data(), end, value);
    // The whole text must be used up: "1.5" stops at the point and gives none, as does
    // -9223372036854775809, which is out of range.
    if (ec != std::errc() || at != end) return std::nullopt;
    return value;
  }

  // The first error is the one reported. The tasks read so far are released at once, as the walk
  // may still have much to go through.
  void Fail(std::string message) {
    if (error) return;
    error = std::move(message);
    tasks = {};
  }

  void Finish() {
    if (error || too_many) return;
    // Checked before adding, so exactly kMaxAnswerTasks are accepted and the next one drops the
    // whole list instead of cutting it short.
    if (tasks.size() == kMaxAnswerTasks) {
      too_many = true;
      tasks = {};
      return;
    }
    tasks.push_back(std::move(current_));
  }

  MemberRoles<Role> roles_;
  Task current_;
  std::optional<std::uint64_t> unsigned_;  // set while a non-negative integer is handed on
};

// Digits at text[at, at + n) as a number; none when one is not a digit.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t n) {
  // Also the length check for ParseTimestamp: once its seconds at 17 and 18 are read, the
  // separators it looks at lie within the text.
  if (at + n > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string AnswerTooManyTasks(std::string_view server) {
  return "the answer from " + std::string(server) + " lists more than " +
         std::to_string(kMaxAnswerTasks) + " tasks";
}

// The Engine's filter form: each name mapped to true.
std::string StackTasksFilter(std::string_view stack) {
  const std::string label = std::string(kStackNamespaceLabel) + "=" + std::string(stack);
  return R"({"label":{)" + json::Quoted(label) + ":true}}";
}

std::string ServiceTasksFilter(std::span<const std::string> services) {
  // The views point into the caller's strings, which outlive this set. A name given twice would
  // otherwise repeat a key in the JSON object.
  const std::set<std::string_view> names(services.begin(), services.end());  // once each, in order
  std::string filter = R"({"service":{)";
  for (std::string_view name : names) {
    // Only the first name follows the opening brace; after that the filter ends in "true".
    if (filter.back() != '{') filter += ',';
    filter += json::Quoted(name) + ":true";
  }
  return filter + "}}";
}

base::Result<std::vector<Task>> DecodeTasks(BodySource& body, std::string_view server) {
  TasksDecoder d;
  if (auto st = WalkJson(body, d, server); !st) return base::Fail(st.error());
  // Asked before the error, since a bad element after the limit was passed can still set one; the
  // answer is then reported as too long.
  if (d.too_many) return base::Fail(AnswerTooManyTasks(server));
  if (d.error) return base::Fail(*d.error);
  return std::move(d.tasks);
}

std::optional<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  // Second 60 is let through for leap seconds and runs over into the next minute in the sum below.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':' || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Refuses days the month does not have, such as 2027-02-30.
  if (!date.ok()) return std::nullopt;
  std::size_t at = 19;
  std::chrono::nanoseconds fraction{0};
  if (at < text.size() && text[at] == '.') {
    // Nanoseconds the first digit stands for: ".5" adds 5 * 100000000. After nine digits the scale
    // divides down to 0, so further digits are read but add nothing.
    std::int64_t scale = 100000000;
    std::size_t digits = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      fraction += std::chrono::nanoseconds((text[at] - '0') * scale);
      scale /= 10;
    }
    if (digits == 0) return std::nullopt;
  }
  std::chrono::minutes offset{0};
  if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    // UTC
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    const auto oh = Digits(text, at + 1, 2), om = Digits(text, at + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    // The offset is how far local time is ahead of UTC and is subtracted below: 21:47:17+01:00
    // becomes 20:47:17, and 19:17:17-01:30 the same.
    offset = std::chrono::hours(*oh) + std::chrono::minutes(*om);
    if (text[at] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  const std::chrono::sys_seconds seconds = std::chrono::sys_days(date) + std::chrono::hours(*hour) +
                                           std::chrono::minutes(*minute) +
                                           std::chrono::seconds(*second) - offset;
  // Before 1970 (Go's zero time, year 1, among them) or past what the clock holds
  // is no time: an age from it cannot overflow.
  using Clock = std::chrono::system_clock;
  // One second short of the clock's end leaves room for the fraction added last. The comparison is
  // made in whole seconds, before the cast to the clock's finer unit could overflow.
  constexpr auto kReach = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()) -
                          std::chrono::seconds(1);
  const auto since = seconds.time_since_epoch();
  if (since > kReach || since < std::chrono::seconds(0)) return std::nullopt;
  return std::chrono::time_point_cast<Clock::duration>(seconds) +
         std::chrono::duration_cast<Clock::duration>(fraction);
}

std::string CutTaskText(std::string_view text) {
  std::size_t at = 0, count = 0, keep = 0;
  while (at < text.size()) {
    // Remembers the byte where the last allowed character starts. With a limit of 1000, a text of
    // 1001 characters is cut there to 999 and "…", while one of exactly 1000 ends the loop first
    // and stays whole.
    if (count == kMaxTaskText - 1) keep = at;
    if (count == kMaxTaskText) return std::string(text.substr(0, keep)) + "…";
    at += base::DecodeUtf8Char(text, at).size;
    ++count;
  }
  return std::string(text);  // a copy of its own size: the walk's buffer may be far larger
}

}  // namespace ravlin::server
