// Short messages, naming the server, for the usual ssh failures inside an error.
#pragma once

#include <string>

#include "base/error.h"

namespace ravlin::server {

// The first known ssh failure phrase in err's text gives a short message for
// hostname (for a refused connection, err's own text) and the kind of the
// failure; otherwise err is given unchanged.
base::Error Fatal(const std::string& hostname, const base::Error& err);

}  // namespace ravlin::server
