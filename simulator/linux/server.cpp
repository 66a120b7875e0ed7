// SPDX-License-Identifier: MIT
// Event loop: one thread, one poll() over non-blocking sockets.
//
// Why poll and not Asio: the work per request is a few hundred nanoseconds of
// card logic, so a single thread never falls behind, and there is no shared
// state to lock. Delays are deadlines folded into poll's timeout, so a slow
// device never holds up another. poll is in every libc; Asio is not installed
// here and would add a dependency for nothing the loop needs.
//
// The rest of the server: listeners.cpp, device_connections.cpp,
// control_connections.cpp.
#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "control.h"
#include "rq207_device_directory.h"
#include "server_impl.h"

namespace rq207sim {
namespace {

// What one entry of the poll set stands for.
struct PollOwner {
  enum class Kind { kWake, kControlListener, kDeviceListener, kConnection };
  Kind kind;
  std::size_t index = 0;  // the device of a device listener, the connection's place
};

}  // namespace

std::string DefaultRuntimeDirectory() {
  return rq207::wire::DefaultDeviceDirectory();
}

Server::Impl::~Impl() {
  for (auto& connection : connections) CloseConnection(connection);
  for (auto& device : devices) Unplug(device);
  if (control.fd >= 0) {
    close(control.fd);
    RemoveSocketFile(controlPath, control);
  }
  if (wakeRead >= 0) close(wakeRead);
  if (wakeWrite >= 0) close(wakeWrite);
  if (spareDescriptor >= 0) close(spareDescriptor);
}

// Ends a connection; a request still waiting in it is dropped and so
// never reaches the card.
void Server::Impl::CloseConnection(Connection& connection) {
  if (connection.fd < 0) return;
  if (connection.pending && connection.kind == Kind::kDevice) {
    Trace(connection.device, "request dropped unanswered: its connection closed first");
  }
  close(connection.fd);
  connection.fd = -1;
  connection.pending = false;
  --(connection.kind == Kind::kDevice ? deviceConnections : controlConnections);
}

// Answers a waiting request once it is due. False when the peer is gone.
bool Server::Impl::Flush(Connection& connection, Clock::time_point now) {
  if (!connection.pending || now < connection.due) return true;
  if (connection.kind == Kind::kDevice) return AnswerDeviceRequest(connection);
  const ssize_t sent = send(connection.fd, connection.reply.data(), connection.reply.size(),
                            MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  connection.pending = false;
  connection.reply.clear();
  return true;
}

// How long the loop waits before trying a poll set again that exceeded the
// descriptor limit.
constexpr int kPollLimitRetryMs = 20;

void Server::Impl::Run() {
  std::vector<pollfd> fds;
  std::vector<PollOwner> owners;  // one per entry of fds
  for (;;) {
    const auto now = Clock::now();
    std::optional<Clock::time_point> nextDue;
    const auto wakeBy = [&nextDue](Clock::time_point when) {
      if (!nextDue || when < *nextDue) nextDue = when;
    };
    for (auto& connection : connections) {
      if (connection.kind != Kind::kControl) continue;
      const auto idleEnd = connection.received + kControlIdleTimeout;
      if (idleEnd <= now) {
        CloseConnection(connection);
      } else {
        wakeBy(idleEnd);
      }
    }
    std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });

    fds.clear();
    owners.clear();
    fds.push_back({wakeRead, POLLIN, 0});
    owners.push_back({PollOwner::Kind::kWake});
    if (listenersResume && now >= *listenersResume) listenersResume.reset();
    if (listenersResume) {
      wakeBy(*listenersResume);
    } else {
      fds.push_back({control.fd, POLLIN, 0});
      owners.push_back({PollOwner::Kind::kControlListener});
      for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].socket.fd < 0) continue;
        fds.push_back({devices[i].socket.fd, POLLIN, 0});
        owners.push_back({PollOwner::Kind::kDeviceListener, i});
      }
    }
    for (std::size_t i = 0; i < connections.size(); ++i) {
      const Connection& connection = connections[i];
      short events = POLLIN;
      if (connection.pending) {
        events = 0;
        if (connection.due <= now) {
          events = POLLOUT;
        } else {
          wakeBy(connection.due);
        }
      }
      fds.push_back({connection.fd, events, 0});
      owners.push_back({PollOwner::Kind::kConnection, i});
    }
    int timeout = -1;
    if (nextDue) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*nextDue - now);
      timeout = static_cast<int>(std::max<long long>(0, wait.count()));
    }
    const int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno == EINVAL) {
      // More entries than RLIMIT_NOFILE now allows: someone lowered the
      // limit under the open connections, and poll refuses the whole set.
      // Stopping here would drop every client; instead watch only the
      // wake-up pipe for a moment and try again. The clients wait, and are
      // served once the limit allows the set again.
      pollfd wake = fds.front();
      if (poll(&wake, 1, kPollLimitRetryMs) > 0) return;
      continue;
    }
    if (ready < 0 && errno != EINTR) return;

    for (std::size_t i = 0; i < fds.size(); ++i) {
      const short revents = fds[i].revents;
      const PollOwner& owner = owners[i];
      switch (owner.kind) {
        case PollOwner::Kind::kWake:
          if (revents != 0) return;
          break;
        case PollOwner::Kind::kControlListener:
          if (revents != 0 && !listenersResume) Accept(control.fd, Kind::kControl, -1);
          break;
        case PollOwner::Kind::kDeviceListener:
          // Skip if an unplug in this round closed the listener.
          if (revents != 0 && !listenersResume && devices[owner.index].socket.fd == fds[i].fd) {
            Accept(fds[i].fd, Kind::kDevice, static_cast<int>(owner.index));
          }
          break;
        case PollOwner::Kind::kConnection: {
          Connection& connection = connections[owner.index];
          if (connection.fd < 0) break;  // closed earlier in this round
          if (connection.pending) {
            if ((revents & (POLLHUP | POLLERR)) != 0 || !Flush(connection, Clock::now())) {
              CloseConnection(connection);
            }
          } else if (revents != 0) {
            switch (connection.kind) {
              case Kind::kDevice:
                ServeDeviceRequest(connection);
                break;
              case Kind::kControl:
                ServeControlRequest(connection);
                break;
              case Kind::kTracer:
                // A tracer only listens; anything it sends, or its hang-up,
                // ends the trace.
                CloseConnection(connection);
                break;
            }
          }
          break;
        }
      }
    }
    std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    if (deviceListenersClosed && deviceConnections < caps.device) ReopenDeviceListeners();
  }
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

std::unique_ptr<Server> Server::Create(const ServerOptions& options, std::string& error) {
  if (options.devices < 1 || static_cast<std::uint32_t>(options.devices) > kMaxDeviceCount) {
    error = "the number of devices must be 1.." + std::to_string(kMaxDeviceCount);
    return nullptr;
  }
  if (!PrepareDirectory(options.directory, options.group, error)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->directory = options.directory;
  impl->deviceGroup = options.group;
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    error = "pipe: " + Errno();
    return nullptr;
  }
  impl->wakeRead = wake[0];
  impl->wakeWrite = wake[1];
  impl->devices.resize(static_cast<std::size_t>(options.devices));
  for (std::size_t i = 0; i < impl->devices.size(); ++i) {
    auto& device = impl->devices[i];
    device.simulated.card().SetInfo(options.info);
    device.path = rq207::wire::DeviceSocketPath(options.directory, static_cast<int>(i));
    auto bound = Listen(device.path, impl->deviceGroup, error);
    if (!bound) return nullptr;  // ~Impl removes the sockets bound so far
    device.socket = *bound;
    device.simulated.Plug();
  }
  impl->spareDescriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (impl->spareDescriptor < 0) {
    error = "cannot open /dev/null: " + Errno();
    return nullptr;
  }
  if (!FitConnectionCaps(impl->caps, error)) return nullptr;
  // Last, so that a control socket that answers means every device listens.
  impl->controlPath = options.directory + "/" + kControlSocketName;
  auto bound = Listen(impl->controlPath, std::nullopt, error);
  if (!bound) return nullptr;
  impl->control = *bound;
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::Run() { impl_->Run(); }

void Server::RequestStop() {
  const char byte = 1;
  // Only write(): this runs in signal handlers. A full pipe already wakes.
  [[maybe_unused]] const ssize_t written = write(impl_->wakeWrite, &byte, 1);
}

BackgroundServer::BackgroundServer(const ServerOptions& options)
    : server_(Server::Create(options, error_)) {
  if (server_) thread_ = std::thread([this] { server_->Run(); });
}

BackgroundServer::~BackgroundServer() {
  if (server_) {
    server_->RequestStop();
    thread_.join();
  }
}

}  // namespace rq207sim
