// SPDX-License-Identifier: MIT
#include "control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "directory_advice.h"

namespace rq207sim {
namespace {
constexpr std::size_t kMaxControlReply = 64 * 1024;
// How often PingUntilReady tries: a daemon is up within milliseconds of
// binding its sockets, and a try costs one failed connect.
constexpr std::chrono::milliseconds kPingRetryInterval{10};
}  // namespace

int ConnectControl(const std::string& directory, std::string& error, int* connectError) {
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
    const int failure = errno;
    if (connectError != nullptr) *connectError = failure;
    close(fd);
    if (failure == EACCES) {
      error = "not allowed to steer the rq207sim serving " + directory + " (cannot connect to " +
              path + ": " + std::strerror(failure) + ")" + NoAccessAdvice(directory);
    } else {
      error = "no rq207sim is running for " + directory + " (cannot connect to " + path + ": " +
              std::strerror(failure) + ")" + NotRunningAdvice(directory);
    }
    return -1;
  }
  return fd;
}

ControlReply ExchangeControl(int fd, std::string_view command, std::chrono::milliseconds timeout) {
  ControlReply reply;
  reply.connected = true;
  int timeoutMs = static_cast<int>(timeout.count());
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

ControlReply SendControlCommand(const std::string& directory, std::string_view command,
                                std::chrono::milliseconds timeout) {
  ControlReply reply;
  const int fd = ConnectControl(directory, reply.text, &reply.connectError);
  if (fd < 0) return reply;
  reply = ExchangeControl(fd, command, timeout);
  close(fd);
  return reply;
}

ControlReply PingUntilReady(const std::string& directory, std::chrono::seconds timeout) {
  const auto now = [] { return std::chrono::steady_clock::now(); };
  const auto deadline = now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
    // Each try waits for an answer no longer than the time left, but long
    // enough for a daemon that has just accepted to answer.
    ControlReply reply = SendControlCommand(
        directory, "ping", std::clamp(left, kPingRetryInterval, kControlReplyTimeout));
    // Permission is not granted by waiting.
    if (reply.ok || reply.connectError == EACCES) return reply;
    if (now() + kPingRetryInterval >= deadline) {
      reply.text = "no rq207sim answered for " + directory + " within " +
                   std::to_string(timeout.count()) + " s; the last try: " + reply.text;
      return reply;
    }
    std::this_thread::sleep_for(kPingRetryInterval);
  }
}

}  // namespace rq207sim
