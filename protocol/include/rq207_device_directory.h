// Where the Linux stand-in for the driver keeps the device sockets: one rule
// for the library, the simulator daemon and the rq207 tool. User-mode only
// (it reads the environment), so it is kept out of rq207_wire.h, which the
// kernel driver includes.
#pragma once

#include <cstdlib>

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

}  // namespace rq207::wire
