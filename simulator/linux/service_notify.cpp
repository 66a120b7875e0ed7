// SPDX-License-Identifier: MIT
// The datagram of service_notify.h, as systemd's notification protocol
// describes it: the whole state in one message, credentials attached by the
// kernel on the receiver's request.
#include "service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace rq207sim {

bool NotifyServiceManager(std::string_view state, std::string& error) {
  const char* variable = std::getenv("NOTIFY_SOCKET");
  if (variable == nullptr || variable[0] == '\0') return true;
  const std::string_view name(variable);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name[0] != '/' && name[0] != '@') {
    error = "NOTIFY_SOCKET (" + std::string(name) + ") is neither a path nor an abstract name";
    return false;
  }
  // A path needs room for its terminating NUL; an abstract name has none.
  const bool abstract = name[0] == '@';
  if (name.size() + (abstract ? 0 : 1) > sizeof address.sun_path) {
    error = "NOTIFY_SOCKET is too long for a socket address";
    return false;
  }
  std::memcpy(address.sun_path, name.data(), name.size());
  if (abstract) address.sun_path[0] = '\0';
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), length);
  const int sendErrno = errno;
  close(fd);
  if (sent != static_cast<ssize_t>(state.size())) {
    error = "cannot notify " + std::string(name) + ": " +
            (sent < 0 ? std::strerror(sendErrno) : "the message was cut short");
    return false;
  }
  return true;
}

}  // namespace rq207sim
