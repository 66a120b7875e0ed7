// SPDX-License-Identifier: MIT
// The rq207sim server: serves simulated RQ207 cards as AF_UNIX
// SOCK_SEQPACKET sockets DIR/RQ207Device<n> (docs/device-protocol.md) and
// takes control commands on DIR/rq207sim.control (docs/simulator.md).
//
// Used by the rq207sim daemon and, in-process, by tests that want a fresh
// simulator per test (BackgroundServer).
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "card/card.h"
#include "commands.h"

namespace rq207sim {

// $XDG_RUNTIME_DIR/rq207 when XDG_RUNTIME_DIR is an absolute path, else
// /run/rq207.
std::string DefaultRuntimeDirectory();

struct ServerOptions {
  std::string directory = DefaultRuntimeDirectory();
  int devices = 1;  // 1..kMaxDeviceCount
  std::string info{kDefaultInfo};
  // Serve the devices to this group as well: the directory becomes
  // owner:group 0750 and the device sockets 0660, while the control socket
  // stays the owner's. Unset: everything is the owner's alone.
  std::optional<gid_t> group;
};

class Server {
 public:
  // Prepares the directory and listens on every device socket, then on the
  // control socket (so a successful ping means all devices are ready): once
  // it returns, every socket accepts connections.
  // Returns nullptr and a message in `error` when it cannot serve.
  static std::unique_ptr<Server> Create(const ServerOptions& options, std::string& error);

  // Stops serving (if running) and removes the sockets it created.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until RequestStop(). Single-threaded.
  void Run();

  // Makes Run() return soon. Async-signal-safe and callable from any thread.
  void RequestStop();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A server running on a thread of its own for the lifetime of the object.
class BackgroundServer {
 public:
  explicit BackgroundServer(const ServerOptions& options);
  ~BackgroundServer();
  BackgroundServer(const BackgroundServer&) = delete;
  BackgroundServer& operator=(const BackgroundServer&) = delete;

  bool ok() const { return server_ != nullptr; }
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<Server> server_;
  std::string error_;
  std::thread thread_;
};

}  // namespace rq207sim
