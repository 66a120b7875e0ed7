// SPDX-License-Identifier: MIT
// Client side of the rq207sim control socket, shared by the command line and
// by tests that steer an in-process server.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands.h"

namespace rq207sim {

// The control socket's name in the directory the server serves.
inline constexpr const char* kControlSocketName = "rq207sim.control";

// How long a client waits for the server's answer to one command.
inline constexpr std::chrono::milliseconds kControlReplyTimeout{5000};

struct ControlReply {
  bool connected = false;  // false: no server answers on the control socket
  bool ok = false;         // the server carried the command out
  std::string text;        // output on success, the reason on failure
  int connectError = 0;    // errno of the connect that failed, when not connected
};

// Connects to the control socket of the server serving `directory`.
// Returns the descriptor, or -1 with the reason in `error` (and the errno of
// the failed connect in `connectError`, when given).
int ConnectControl(const std::string& directory, std::string& error, int* connectError = nullptr);

// Sends one command on an open control connection and waits, at most
// `timeout`, for the answer.
ControlReply ExchangeControl(int fd, std::string_view command,
                             std::chrono::milliseconds timeout = kControlReplyTimeout);

// Sends one command line (e.g. "set-input 0 1 0x05") to the server serving
// `directory` and waits, at most `timeout`, for its answer.
ControlReply SendControlCommand(const std::string& directory, std::string_view command,
                                std::chrono::milliseconds timeout = kControlReplyTimeout);

// Pings the server serving `directory` until it answers or `timeout` has
// passed: for scripts and tests that start the daemon and go on at once.
// Gives up early when trying again cannot help (the socket is there but
// this user may not connect to it).
ControlReply PingUntilReady(const std::string& directory, std::chrono::seconds timeout);

}  // namespace rq207sim
