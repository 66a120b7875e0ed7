// The driver request channel: opening and closing the card's device object
// and the two control requests its driver answers. Internal to the library.
#pragma once

#include <windows.h>

namespace rq207 {

// Control codes: CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800/0x801, METHOD_BUFFERED, FILE_ANY_ACCESS).
inline constexpr DWORD kInfoRequestCode =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD kPortRequestCode =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(kInfoRequestCode == 0x222000 && kPortRequestCode == 0x222004);

inline constexpr unsigned char kReadPort = 0x84;
inline constexpr unsigned char kWritePort = 0x94;
inline constexpr unsigned char kPortParameter = 8;

inline constexpr DWORD kInfoRequestSize = 64;  // information request as sent
inline constexpr DWORD kPortRequestSize = 18;  // command, parameter, 16 operand bytes
inline constexpr DWORD kOperandSize = 16;
inline constexpr DWORD kReplyCapacity = 64;  // output length offered to the driver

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
