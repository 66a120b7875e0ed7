// SPDX-License-Identifier: MIT
// The driver request channel: opening and closing the card's device object
// and the two control requests its driver answers. Internal to the library.
#pragma once

#include <windows.h>

#include "rq207_wire.h"

namespace rq207 {

// The wire numbers, typed as the Win32 calls take them.
inline constexpr DWORD kInfoRequestCode = wire::kInfoRequestCode;
inline constexpr DWORD kPortRequestCode = wire::kPortRequestCode;
static_assert(kInfoRequestCode ==
                  CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS) &&
              kPortRequestCode ==
                  CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS));

inline constexpr unsigned char kReadPort = wire::kReadPortCommand;
inline constexpr unsigned char kWritePort = wire::kWritePortCommand;
inline constexpr unsigned char kPortParameter = wire::kPortParameter;

inline constexpr DWORD kInfoRequestSize = wire::kInfoRequestSize;
inline constexpr DWORD kPortRequestSize = wire::kPortRequestSize;
inline constexpr DWORD kOperandSize = wire::kOperandSize;
inline constexpr DWORD kReplyCapacity = wire::kReplyCapacity;  // output length offered

// Opens device `index` ("\\.\RQ207Device" followed by the index in decimal).
HANDLE OpenDevice(int index);

// 0 when the handle was closed, -1 when the system refused; -1 itself is a no-op.
int CloseDevice(HANDLE device);

// Fills `text` (at least 33 bytes) with the information reply, one character
// per 16-bit unit. Returns 0 or -1; on -1 `text` is untouched.
int SendInfoRequest(HANDLE device, char* text);

// Sends one port request and copies the reply (at most 64 bytes) into
// `reply`. `replyLength`, when not null, receives the count copied. Returns 0
// or -1; on -1 `reply` is untouched.
int SendPortRequest(HANDLE device, unsigned char command, const unsigned char* operands,
                    unsigned char* reply, unsigned char parameter, DWORD* replyLength = nullptr);

}  // namespace rq207
