/*
 * Makes connected descriptor pairs and hands both ends straight to owners.
 */
#include "sys/fd.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

namespace ravlin::sys {

base::Result<Pipe> MakePipe(int flags) {
  int fds[2];
  // Set at creation, O_CLOEXEC leaves no gap in which another thread's fork and exec could inherit
  // an end.
  if (::pipe2(fds, O_CLOEXEC | flags) != 0) return base::Fail(base::ErrnoError("pipe", "", errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

base::Result<SocketPair> MakeSocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return base::Fail(base::ErrnoError("socketpair", "", errno));
  }
  return SocketPair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace ravlin::sys
