// What ravlin needs of a Docker Engine: system information and the service list.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "server/log_frames.h"

namespace ravlin::server {

struct EngineInfo {
  std::string swarm_local_node_state;  // Swarm.LocalNodeState
};

// A logs request without follow: the last `tail` lines (none: all of them), or those
// from `since_ns` on (the line at that instant included) when it is set.
struct LogsQuery {
  std::optional<std::size_t> tail = 200;
  std::int64_t since_ns = 0;
  bool tty = false;  // the service has a terminal: its answer is not framed
};

struct Service {
  std::map<std::string, std::string> spec_labels;  // Spec.Labels
  std::string name;                                // Spec.Name
  std::string image;                               // Spec.TaskTemplate.ContainerSpec.Image
  bool global = false;                             // Spec.Mode.Global is there
  // ServiceStatus, which an Engine sends only when asked (API 1.41 and later).
  std::optional<std::uint64_t> running_tasks;  // ServiceStatus.RunningTasks
  std::optional<std::uint64_t> desired_tasks;  // ServiceStatus.DesiredTasks
  std::string id = {};                         // ID: what its tasks name it by
};

// One task of the task list, as far as a service's health reads it. Texts are
// cut at kMaxTaskText characters (server/task_decode.h).
struct Task {
  std::string service_id;                                          // ServiceID
  std::string state;                                               // Status.State
  std::string err;                                                 // Status.Err
  std::string message;                                             // Status.Message
  std::optional<std::chrono::system_clock::time_point> timestamp;  // Status.Timestamp
  std::optional<std::int64_t> exit_code;  // Status.ContainerStatus.ExitCode
};

class EngineClient {
 public:
  virtual ~EngineClient() = default;
  virtual base::Result<EngineInfo> SystemInfo() = 0;
  // GET /services?filters=<filters_json>, with &status=true where the API has it
  virtual base::Result<std::vector<Service>> ServiceList(const std::string& filters_json) = 0;
  // GET /tasks?filters=<filters_json>. A client that has no task list fails it.
  virtual base::Result<std::vector<Task>> TaskList(const std::string& filters_json) {
    (void)filters_json;
    return base::Fail("this Engine client lists no tasks");
  }
  // GET /services/{service}: what its spec says of its logs.
  virtual base::Result<LogSettings> ServiceLogSettings(const std::string& service) {
    return base::Fail("service logs are not available from " + service);
  }
  // GET /services/{service}/logs?stdout=1&stderr=1&timestamps=1&tail=N (or &since=T):
  // the lines as the Engine has them, within kMaxLogAnswerBytes.
  virtual base::Result<std::vector<LogLine>> ServiceLogs(const std::string& service,
                                                         const LogsQuery& query) {
    (void)query;
    return base::Fail("service logs are not available from " + service);
  }
  // Ends what is in flight, from any thread: a blocked request returns an error
  // soon after, and so does every later one.
  virtual void Cancel() {}
};

}  // namespace ravlin::server
