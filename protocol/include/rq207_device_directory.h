// SPDX-License-Identifier: MIT
// Where the Linux stand-in for the driver keeps the device sockets: one rule
// for the library, the simulator daemon and the rq207 tool. User-mode only
// (it reads the environment), so it is kept out of rq207_wire.h, which the
// kernel driver includes.
#pragma once

#include <cstdlib>
#include <string>

#include "rq207_wire.h"

namespace rq207::wire {

// Appended to DeviceDirectoryParent() to form the socket directory.
inline constexpr char kDeviceDirectoryName[] = "/rq207";

// $XDG_RUNTIME_DIR when it is an absolute path, else /run: the socket
// directory is this followed by kDeviceDirectoryName. A relative value is
// ignored as if unset, as the XDG base directory rules require: it would
// name a different directory in every working directory. Returns a pointer
// into the environment or a literal, so the library's open allocates
// nothing.
inline const char* DeviceDirectoryParent() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && runtime[0] == '/' ? runtime : "/run";
}

// The socket directory the library looks in: DeviceDirectoryParent() and
// kDeviceDirectoryName. (The library's open builds the same path in a fixed
// buffer from these two, as it must not allocate.)
inline std::string DefaultDeviceDirectory() {
  return std::string(DeviceDirectoryParent()) + kDeviceDirectoryName;
}

// DIR/RQ207Device<index>: the socket of device `index` in `directory`.
inline std::string DeviceSocketPath(const std::string& directory, int index) {
  return directory + "/" + kDeviceName + std::to_string(index);
}

}  // namespace rq207::wire
