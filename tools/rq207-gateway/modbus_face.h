// SPDX-License-Identifier: MIT
// The Modbus TCP face of rq207-gateway: listens on a checked address, serves
// each client on a thread of its own with its own libmodbus context, reads
// and checks every request itself (modbus_request.h), does the card work
// through the core, and only then lets libmodbus send the reply. It never
// uses select() (descriptors above 1024) and never lets libmodbus answer a
// bad request itself (it would sleep 0.5 s and flush the socket).
#pragma once

#include <optional>

#include "card_core.h"
#include "options.h"

namespace rq207gw {

class ModbusFace {
 public:
  ModbusFace(CardCore& core, const ModbusOptions& options);
  ~ModbusFace();
  ModbusFace(const ModbusFace&) = delete;
  ModbusFace& operator=(const ModbusFace&) = delete;

  // Binds and listens. On failure writes why and returns the exit status (2
  // for a port the user may not bind, 1 otherwise).
  std::optional<int> Listen();
  // The address actually bound (with the port the system picked for port 0).
  const std::string& BoundAddress() const { return boundText_; }

  // Serves until `stopFd` becomes readable, then closes every client and
  // waits for their threads.
  void Serve(int stopFd);

 private:
  struct Clients;
  void ServeClient(int fd, const std::string& peer);

  CardCore& core_;
  ModbusOptions options_;
  int listenFd_ = -1;
  std::string boundText_;
};

}  // namespace rq207gw
