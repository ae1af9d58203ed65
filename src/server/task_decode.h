// The task list: its filters, and reading its answer as it arrives, keeping of
// each task only what a service's health is told from (server::Task).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/engine.h"
#include "server/engine_json.h"

namespace ravlin::server {

// The most tasks a list holds. A task kept takes some 200 bytes beside its texts,
// whose bytes were all in the answer: at most about 50 MiB beyond the answer's
// size. A swarm keeps a few old tasks per slot, so real lists stay far below.
inline constexpr std::size_t kMaxAnswerTasks = 1u << 18;
std::string AnswerTooManyTasks(std::string_view server);

// Each text kept of a task, in characters (code points); a longer one keeps its
// first kMaxTaskText - 1 and "…".
inline constexpr std::size_t kMaxTaskText = 1000;

// The tasks of one stack, as `docker stack ps` asks for them: by the namespace
// label of their service.
std::string StackTasksFilter(std::string_view stack);
// The tasks of these services (IDs or names); any of them matches. The Engine
// fails the whole list when one of them is gone.
std::string ServiceTasksFilter(std::span<const std::string> services);

// Every task, in the answer's order: ServiceID, Status.State, Status.Err,
// Status.Message, Status.Timestamp and Status.ContainerStatus.ExitCode. Members
// of another type, and a timestamp that does not parse, are left empty. Fails
// on an answer that is not a list of objects, a limit of engine_json.h passed
// (naming server), or more than kMaxAnswerTasks.
base::Result<std::vector<Task>> DecodeTasks(BodySource& body, std::string_view server);

// An RFC 3339 time as the Engine writes it ("2027-01-01T20:47:17.341301714Z",
// or with an offset such as "+01:00"); none when it is not one, or is before 1970.
std::optional<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view text);

// text cut to kMaxTaskText characters, the last of them "…" when it was longer.
std::string CutTaskText(std::string_view text);

}  // namespace ravlin::server
