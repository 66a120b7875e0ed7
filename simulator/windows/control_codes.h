// SPDX-License-Identifier: MIT
// What rq207sim.exe and the rq207sim.sys driver exchange over the control
// device \\.\RQ207SimControl: its control codes and their fixed-size,
// METHOD_BUFFERED payloads. Plain integers only, so the kernel-mode driver
// and the user-mode program include the same header.
#pragma once

#include <cstdint>

#include "rq207_wire.h"

namespace rq207sim::windows {

// Functions 0x900.. of FILE_DEVICE_UNKNOWN, beside the card's own 0x800/0x801.
constexpr std::uint32_t SimulatorControlCode(std::uint32_t function) {
  return rq207::wire::ControlCode(rq207::wire::kDeviceTypeUnknown, function,
                                  rq207::wire::kMethodBuffered, rq207::wire::kAnyAccess);
}
inline constexpr std::uint32_t kControlPing = SimulatorControlCode(0x900);  // -> DriverSummary
inline constexpr std::uint32_t kControlSetInput = SimulatorControlCode(0x901);
inline constexpr std::uint32_t kControlReleaseInput = SimulatorControlCode(0x902);
inline constexpr std::uint32_t kControlShow = SimulatorControlCode(0x903);  // -> DeviceSnapshot
inline constexpr std::uint32_t kControlFailNext = SimulatorControlCode(0x904);
inline constexpr std::uint32_t kControlUnplug = SimulatorControlCode(0x905);
inline constexpr std::uint32_t kControlReplug = SimulatorControlCode(0x906);

// Input of every control code but ping; fields a code does not use are 0.
struct ControlRequest {
  std::uint32_t device;
  std::uint32_t port;
  std::uint32_t value;
  std::uint32_t count;   // fail-next: requests to fail
  std::uint32_t status;  // fail-next: Windows error code to fail them with
};

struct DriverSummary {
  std::uint32_t devices;
};

struct DeviceSnapshot {
  std::uint32_t plugged;      // 0 while unplugged
  std::uint32_t openHandles;  // handles open on the device (stale ones included)
  std::uint32_t failNext;
  std::uint32_t failStatus;
  std::uint32_t infoLength;
  char info[rq207::wire::kMaxInfoUnits];
  std::uint8_t latches[rq207::wire::kPortCount];
  std::uint8_t inputs[rq207::wire::kPortCount];
  std::uint8_t forced[rq207::wire::kPortCount];
};

}  // namespace rq207sim::windows
