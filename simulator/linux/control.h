// Client side of the rq207sim control socket, shared by the command line and
// by tests that steer an in-process server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands.h"

namespace rq207sim {

// The control socket's name in the directory the server serves.
inline constexpr const char* kControlSocketName = "rq207sim.control";

struct ControlReply {
  bool connected = false;  // false: no server answers on the control socket
  bool ok = false;         // the server carried the command out
  std::string text;        // output on success, the reason on failure
};

// Connects to the control socket of the server serving `directory`.
// Returns the descriptor, or -1 with the reason in `error`.
int ConnectControl(const std::string& directory, std::string& error);

// Sends one command on an open control connection and waits (bounded) for
// the answer.
ControlReply ExchangeControl(int fd, std::string_view command);

// Sends one command line (e.g. "set-input 0 1 0x05") to the server serving
// `directory` and waits (bounded) for its answer.
ControlReply SendControlCommand(const std::string& directory, std::string_view command);

}  // namespace rq207sim
