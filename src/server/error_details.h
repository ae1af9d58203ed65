// What server's errors name beside their kind: callers branch on kind and
// detail, as the watch's markers do.
#pragma once

#include "base/error.h"

namespace ravlin::server {

// kUnavailable: the connection was refused.
inline constexpr base::ErrorDetail kRefused{"refused"};
// kUnauthenticated: ssh found the host's key unknown or changed.
inline constexpr base::ErrorDetail kHostKey{"host key"};
// kUnavailable: the Engine answers, but its swarm is not active.
inline constexpr base::ErrorDetail kSwarmInactive{"swarm inactive"};
// kNotFound: no context, or no host, of that name.
inline constexpr base::ErrorDetail kNoSuchServer{"no such server"};
// kOther: the Engine answered with an error.
inline constexpr base::ErrorDetail kEngineAnswer{"Engine"};

}  // namespace ravlin::server
