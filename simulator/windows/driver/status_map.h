// SPDX-License-Identifier: MIT
// Card statuses (Windows error codes) as the NTSTATUS values the driver
// completes requests with. Each is chosen so that the I/O manager's
// translation gives the caller's GetLastError the very number the card
// produced, the same number the Linux transport carries. The table is in
// docs/device-protocol.md.
#pragma once

#include <cstdint>

#include "rq207_wire.h"

namespace rq207sim::windows {

inline constexpr std::uint32_t kNtSuccess = 0x00000000;               // STATUS_SUCCESS
inline constexpr std::uint32_t kNtInvalidDeviceRequest = 0xC0000010;  // -> 1
inline constexpr std::uint32_t kNtUnsuccessful = 0xC0000001;          // -> 31
inline constexpr std::uint32_t kNtInvalidParameter = 0xC000000D;      // -> 87
inline constexpr std::uint32_t kNtBufferTooSmall = 0xC0000023;        // -> 122
// Any other 16-bit Windows error code travels as an NTSTATUS of facility
// Win32, which the translation turns back into the code itself.
inline constexpr std::uint32_t kNtWin32Facility = 0xC0070000;

constexpr std::uint32_t NtStatusFromCardStatus(std::uint32_t status) {
  namespace wire = rq207::wire;
  switch (status) {
    case wire::kStatusSuccess:
      return kNtSuccess;
    case wire::kStatusInvalidFunction:
      return kNtInvalidDeviceRequest;
    case wire::kStatusGeneralFailure:
      return kNtUnsuccessful;
    case wire::kStatusInvalidParameter:
      return kNtInvalidParameter;
    case wire::kStatusInsufficientBuffer:
      return kNtBufferTooSmall;
    default:
      return status <= 0xFFFF ? kNtWin32Facility | status : kNtUnsuccessful;
  }
}

}  // namespace rq207sim::windows
