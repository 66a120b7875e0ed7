// SPDX-License-Identifier: MIT
// The RQ207 wire definition: the numbers the library, the card model, both
// simulators and the tests agree on. Dependency-free (only <cstddef> and
// <cstdint>, both freestanding), so the kernel-mode driver can include it.
#pragma once

#include <cstddef>
#include <cstdint>

// The name of the card's device objects: device N is RQ207Device<N>, N in
// signed decimal (\\.\RQ207Device0 for a Win32 program, \Device\RQ207Device0
// in the Windows kernel, DIR/RQ207Device0 as a Linux socket). A macro as well
// as kDeviceName below, so that it joins narrow and wide string literals at
// compile time: the kernel driver builds its names without any conversion.
#define RQ207_DEVICE_NAME "RQ207Device"

namespace rq207::wire {

inline constexpr char kDeviceName[] = RQ207_DEVICE_NAME;
// The Win32 path of device N is this followed by N.
inline constexpr char kDevicePathPrefix[] = "\\\\.\\" RQ207_DEVICE_NAME;

// The most devices a simulator serves, the Linux daemon and the Windows
// driver alike.
inline constexpr std::uint32_t kMaxDeviceCount = 64;

// CTL_CODE(device type, function, method, access), as the Windows headers
// define it; restated here so that POSIX code and the checks below can use it.
constexpr std::uint32_t ControlCode(std::uint32_t deviceType, std::uint32_t function,
                                    std::uint32_t method, std::uint32_t access) {
  return deviceType << 16 | access << 14 | function << 2 | method;
}
inline constexpr std::uint32_t kDeviceTypeUnknown = 0x22;  // FILE_DEVICE_UNKNOWN
inline constexpr std::uint32_t kMethodBuffered = 0;        // METHOD_BUFFERED
inline constexpr std::uint32_t kAnyAccess = 0;             // FILE_ANY_ACCESS

// The two control requests the card's driver answers.
inline constexpr std::uint32_t kInfoRequestCode =
    ControlCode(kDeviceTypeUnknown, 0x800, kMethodBuffered, kAnyAccess);
inline constexpr std::uint32_t kPortRequestCode =
    ControlCode(kDeviceTypeUnknown, 0x801, kMethodBuffered, kAnyAccess);

// Port request input: command, parameter, 16 operand bytes (operand 0 the
// port, operand 1 the value written).
inline constexpr std::uint8_t kReadPortCommand = 0x84;
inline constexpr std::uint8_t kWritePortCommand = 0x94;
inline constexpr std::uint8_t kPortParameter = 8;  // in every request; the card ignores it
inline constexpr std::size_t kOperandSize = 16;
inline constexpr std::size_t kPortRequestSize = 2 + kOperandSize;
inline constexpr std::size_t kPortCount = 256;

// Information request: 64 bytes, the first 1; the reply is the text, one
// 16-bit little-endian unit per character.
inline constexpr std::size_t kInfoRequestSize = 64;
inline constexpr std::size_t kMaxInfoUnits = 32;

// Output length the library offers for every reply, and the most a reply
// carries.
inline constexpr std::size_t kReplyCapacity = 64;
inline constexpr std::size_t kMaxReplyData = 2 * kMaxInfoUnits;

// Windows error codes a request fails with (GetLastError after
// DeviceIoControl; the status field of a reply message on Linux).
inline constexpr std::uint32_t kStatusSuccess = 0;
inline constexpr std::uint32_t kStatusInvalidFunction = 1;       // ERROR_INVALID_FUNCTION
inline constexpr std::uint32_t kStatusGeneralFailure = 31;       // ERROR_GEN_FAILURE
inline constexpr std::uint32_t kStatusInvalidParameter = 87;     // ERROR_INVALID_PARAMETER
inline constexpr std::uint32_t kStatusInsufficientBuffer = 122;  // ERROR_INSUFFICIENT_BUFFER

// Linux socket framing (docs/device-protocol.md): a request message is the
// control code, the input length and the output length offered, then the
// input; a reply message is the status and the count, then the data.
inline constexpr std::size_t kRequestHeaderSize = 12;
inline constexpr std::size_t kReplyHeaderSize = 8;
inline constexpr std::size_t kMaxReplySize = kReplyHeaderSize + kMaxReplyData;

// Connection set-up (protocol version 3). The first message on a device
// connection comes from the driver, before any request: the confirmation,
// shaped like a reply header, a status and the protocol version. Status 0
// means the driver serves this connection; any other value is the Windows
// error code the open fails with, and the driver closes the connection after
// it. The caller's open succeeds only once it has read status 0 with its own
// version.
//
// The caller's first message then states its version: the version
// statement, kVersionStatementMarker and the version, 8 bytes, never
// answered. A driver that gets anything else first (a version 1 caller
// sends a request straight away) answers it with kStatusRevisionMismatch
// and closes the connection, so such a caller fails instead of taking one
// reply for another.
inline constexpr std::uint32_t kProtocolVersion = 3;
inline constexpr std::size_t kConfirmationSize = kReplyHeaderSize;
inline constexpr std::size_t kVersionStatementSize = 8;
// "RQ2V" in its little-endian bytes; no control code looks like it, and a
// request is never this short.
inline constexpr std::uint32_t kVersionStatementMarker = 0x56325152;
inline constexpr std::uint32_t kStatusTooManyOpenFiles = 4;     // ERROR_TOO_MANY_OPEN_FILES
inline constexpr std::uint32_t kStatusRevisionMismatch = 1306;  // ERROR_REVISION_MISMATCH

// The confirmation message with `status`; kConfirmationSize bytes.
constexpr void EncodeConfirmation(std::uint32_t status, std::uint8_t* bytes);
// The version statement of this protocol version; kVersionStatementSize bytes.
constexpr void EncodeVersionStatement(std::uint8_t* bytes);
// Whether `size` bytes are the version statement of this protocol version.
constexpr bool IsVersionStatement(const std::uint8_t* bytes, std::size_t size);

// The text a simulated card reports unless told otherwise.
inline constexpr char kDefaultInfo[] = "RQ207 simulated card";

constexpr std::uint32_t ReadLe32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

constexpr void WriteLe32(std::uint32_t value, std::uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr void EncodeConfirmation(std::uint32_t status, std::uint8_t* bytes) {
  WriteLe32(status, bytes);
  WriteLe32(kProtocolVersion, bytes + 4);
}

constexpr void EncodeVersionStatement(std::uint8_t* bytes) {
  WriteLe32(kVersionStatementMarker, bytes);
  WriteLe32(kProtocolVersion, bytes + 4);
}

constexpr bool IsVersionStatement(const std::uint8_t* bytes, std::size_t size) {
  return size == kVersionStatementSize && ReadLe32(bytes) == kVersionStatementMarker &&
         ReadLe32(bytes + 4) == kProtocolVersion;
}

static_assert(kInfoRequestCode == 0x222000 && kPortRequestCode == 0x222004);
static_assert(kReadPortCommand == 0x84 && kWritePortCommand == 0x94 && kPortParameter == 8);
static_assert(kPortRequestSize == 18 && kInfoRequestSize == 64 && kReplyCapacity == 64);
static_assert(kMaxReplyData <= kReplyCapacity, "a whole reply fits into the offered output");
static_assert(sizeof kDefaultInfo - 1 <= kMaxInfoUnits);
static_assert(kVersionStatementSize < kRequestHeaderSize, "never taken for a request");
static_assert([] {
  std::uint8_t bytes[4] = {};
  WriteLe32(0x12345678, bytes);
  return bytes[0] == 0x78 && bytes[3] == 0x12 && ReadLe32(bytes) == 0x12345678;
}());

}  // namespace rq207::wire
