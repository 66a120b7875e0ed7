// SPDX-License-Identifier: MIT
// The inside of the rq207sim server, shared by the files it is split into:
// server.cpp (the event loop and start-up), listeners.cpp (socket files,
// listeners and the connection caps), device_connections.cpp (requests to
// the simulated devices) and control_connections.cpp (control commands).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "device/simulated_device.h"
#include "server.h"

namespace rq207sim {

using Clock = std::chrono::steady_clock;

// Requests are at most 12 + 64 bytes; anything beyond this is answered as
// malformed without being read further (recv reports the real size).
inline constexpr std::size_t kMaxRequestMessage = kRequestHeaderSize + 1024;
inline constexpr std::size_t kMaxControlMessage = 512;
inline constexpr std::size_t kMaxDeviceConnections = 1024;  // all devices together
inline constexpr std::size_t kMaxControlConnections = 16;   // tracers included
// Control connections are one command long; one left open and silent this
// long is closed (tracers excepted), so forgotten ones cannot pile up.
inline constexpr std::chrono::seconds kControlIdleTimeout{5};

std::string Errno();

// A listening socket and the file it is bound to.
struct BoundSocket {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

// Checks the directory the sockets live in, creating it when missing. It must
// be ours and, without `group`, closed to everyone else: the sockets grant
// control of the card. With `group`, it must not be writable by group or
// others (so nobody else can put a socket in it) and is then made
// owner:group 0750.
bool PrepareDirectory(const std::string& directory, std::optional<gid_t> group, std::string& error);

// Binds and listens on `path`, owner-only, or owner:group 0660 with `group`
// (connecting takes write permission on the socket file). A socket file
// nobody listens on (left by a crashed run) is replaced; a live one is never
// taken over.
std::optional<BoundSocket> Listen(const std::string& path, std::optional<gid_t> group,
                                  std::string& error);

// Removes the socket file only if it is still the one we bound.
void RemoveSocketFile(const std::string& path, const BoundSocket& socketFile);

struct ConnectionCaps {
  std::size_t device = kMaxDeviceConnections;
  std::size_t control = kMaxControlConnections;
};

// Both caps, fitted into the descriptors free now (those inherited from the
// parent count as much as the daemon's own) with one more still to be
// opened, so the daemon's own connections never run it out of descriptors.
// False, with the reason in `error`, when too few are free to serve at all.
bool FitConnectionCaps(ConnectionCaps& caps, std::string& error);

struct Server::Impl {
  enum class Kind { kDevice, kControl, kTracer };

  struct Connection {
    int fd = -1;
    Kind kind = Kind::kDevice;
    int device = -1;
    // At most one request waits per connection; while it waits, the
    // connection is not read, so a client can never queue up unbounded work.
    bool pending = false;
    // A device client states its protocol version in its first message,
    // before any request.
    bool versionStated = false;
    // A device request is kept as it came and carried out only when its
    // reply can go out; a control reply is ready at once.
    std::vector<std::uint8_t> request;
    std::size_t requestSize = 0;  // as received; more than request.size() when oversized
    std::string reply;
    Clock::time_point received{};  // when the request came in (control: or the connection)
    Clock::time_point due{};
  };

  struct Device {
    SimulatedDevice simulated;
    std::string path;
    // fd -1 while unplugged, and while every device connection is taken
    // (then the socket file stays, and opens are refused).
    BoundSocket socket;
    std::uint32_t delayMs = 0;
  };

  std::string directory;
  std::optional<gid_t> deviceGroup;  // besides the owner, who may open the devices
  std::vector<Device> devices;
  std::string controlPath;
  BoundSocket control;
  int wakeRead = -1;
  int wakeWrite = -1;
  // Held so that, out of descriptors, a waiting connection can still be
  // taken off a listener and closed, making its client fail at once.
  int spareDescriptor = -1;
  std::vector<Connection> connections;
  ConnectionCaps caps;
  std::size_t deviceConnections = 0;
  std::size_t controlConnections = 0;  // tracers included
  bool deviceListenersClosed = false;  // because every device connection is taken
  // Set when accept keeps failing for lack of descriptors even with the
  // spare one: the listeners are left alone until then.
  std::optional<Clock::time_point> listenersResume;

  ~Impl();

  // server.cpp: connections and the loop.
  void CloseConnection(Connection& connection);
  bool Flush(Connection& connection, Clock::time_point now);
  void Run();

  // listeners.cpp
  void Unplug(Device& device);
  void CloseDeviceListeners();
  void ReopenDeviceListeners();
  bool ShedWithSpareDescriptor(int listener, std::string_view message);
  void Accept(int listener, Kind kind, int device);

  // device_connections.cpp
  void ServeDeviceRequest(Connection& connection);
  bool AnswerDeviceRequest(Connection& connection);
  void Trace(int device, const std::string& line);
  std::size_t DeviceConnections(int index, bool waitingOnly = false) const;

  // control_connections.cpp
  void ServeControlRequest(Connection& connection);
  bool RunCommand(Connection& connection, std::string_view line, std::string& text);
  bool ServesDevice(std::uint32_t device, std::string& text) const;
  std::string Show(int index, bool all, bool json) const;
};

}  // namespace rq207sim
