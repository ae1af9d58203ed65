// Connections to the local Engine's unix socket.
#pragma once

#include <string>

#include "server/engine_http.h"

namespace ravlin::server {

Dialer UnixSocketDialer(std::string socket_path);

}  // namespace ravlin::server
