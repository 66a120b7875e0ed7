// SPDX-License-Identifier: MIT
// What rq207sim tells a user whose simulator directory cannot be used: which
// directory it tried, why that one, and the ways out (a directory of the
// user's own, or the lab's shared simulator: the system service and its
// group). Shared by the daemon's start-up and the control commands.
#pragma once

#include <string>

namespace rq207sim {

// The group the system service opens its devices to, as the Debian package
// creates it and rq207sim.service names it.
inline constexpr const char* kSharedGroup = "rq207";

// The system unit that runs the shared simulator.
inline constexpr const char* kSystemService = "rq207sim.service";

// Each returns further lines for a message about `directory` ("" when there
// is nothing to add), every line starting with '\n'.

// The daemon cannot create or serve `directory` (permission denied, or it
// belongs to another user).
std::string CannotServeAdvice(const std::string& directory);

// Nobody listens on `directory`'s control socket.
std::string NotRunningAdvice(const std::string& directory);

// The control socket is there, but this user may not connect to it.
std::string NoAccessAdvice(const std::string& directory);

}  // namespace rq207sim
