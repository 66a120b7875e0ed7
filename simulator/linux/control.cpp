#include "control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rq207sim {
namespace {
constexpr int kReplyTimeoutMs = 5000;
constexpr std::size_t kMaxControlReply = 64 * 1024;
}  // namespace

int ConnectControl(const std::string& directory, std::string& error) {
  const std::string path = directory + "/" + kControlSocketName;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    error = "socket path too long: " + path;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = "no rq207sim is running for " + directory + " (cannot connect to " + path + ": " +
            std::strerror(errno) + ")";
    close(fd);
    return -1;
  }
  return fd;
}

ControlReply ExchangeControl(int fd, std::string_view command) {
  ControlReply reply;
  reply.connected = true;
  int timeoutMs = kReplyTimeoutMs;
  std::string sendError;
  if (send(fd, command.data(), command.size(), MSG_NOSIGNAL) < 0) {
    sendError = std::string("cannot send to rq207sim: ") + std::strerror(errno);
    // A daemon that turns a connection away (busy, out of descriptors)
    // answers why and closes at once: that answer may be waiting already.
    timeoutMs = 0;
  }
  pollfd ready{fd, POLLIN, 0};
  std::string buffer(kMaxControlReply, '\0');
  ssize_t size = -1;
  if (poll(&ready, 1, timeoutMs) == 1) {
    size = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    // Closed with our command unread, the daemon's end reports a reset
    // first and its answer after that.
    if (size < 0 && errno == ECONNRESET) {
      size = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    }
  }
  if (size <= 0) {
    reply.text = !sendError.empty() ? sendError
                 : size == 0        ? "rq207sim closed the connection without answering"
                                    : "rq207sim did not answer in time";
    return reply;
  }
  buffer.resize(static_cast<std::size_t>(size));
  const auto newline = buffer.find('\n');
  const std::string verdict = buffer.substr(0, newline);
  reply.text = newline == std::string::npos ? "" : buffer.substr(newline + 1);
  reply.ok = verdict == "ok";
  if (!reply.ok && verdict != "error") reply.text = "unexpected answer from rq207sim";
  return reply;
}

ControlReply SendControlCommand(const std::string& directory, std::string_view command) {
  ControlReply reply;
  const int fd = ConnectControl(directory, reply.text);
  if (fd < 0) return reply;
  reply = ExchangeControl(fd, command);
  close(fd);
  return reply;
}

}  // namespace rq207sim
