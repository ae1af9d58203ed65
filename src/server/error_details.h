// What server's errors name beside their kind: callers branch on kind and
// detail, as the watch's markers do.
#pragma once

#include "base/error.h"

namespace ravlin::server {

inline constexpr base::ErrorDetail kRefused{"refused"};             // kUnavailable: connection refused
inline constexpr base::ErrorDetail kHostKey{"host key"};            // kUnauthenticated: unknown or changed
inline constexpr base::ErrorDetail kSwarmInactive{"swarm inactive"};  // kUnavailable: Engine answers
inline constexpr base::ErrorDetail kNoSuchServer{"no such server"};   // kNotFound: no context or host
inline constexpr base::ErrorDetail kEngineAnswer{"Engine"};         // kOther: the Engine said an error

}  // namespace ravlin::server
