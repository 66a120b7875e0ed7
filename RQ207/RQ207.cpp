// SPDX-License-Identifier: MIT
// The exported device interface: seven flat functions over the driver
// request channel. No state, no allocation, no exceptions.
#include "RQ207.h"

#include <cstring>

#include "DriverChannel.h"

using namespace rq207;

namespace {
// Stack buffers with room to spare; the checks pin what they must hold.
constexpr size_t kLocalReplySize = 80;
constexpr size_t kLocalTextSize = 80;
// SendPortRequest copies at most the output length offered.
static_assert(kReplyCapacity <= kLocalReplySize);
// SendInfoRequest writes one character per 16-bit unit of a reply, then a
// terminator; RQ207_Info hands on the first RQ207_INFO_SIZE bytes.
static_assert(kReplyCapacity / 2 + 1 <= kLocalTextSize && RQ207_INFO_SIZE <= kLocalTextSize);

// Byte-port requests. DI and DO call these rather than the exported
// RQ207_inb/RQ207_outb, so a program that defines a function of the same
// name cannot take over what the library does inside.
int WritePort(HANDLE device, int port, int value) {
  unsigned char operands[kOperandSize] = {static_cast<unsigned char>(port & 0xFF),
                                          static_cast<unsigned char>(value & 0xFF)};
  unsigned char reply[kLocalReplySize] = {};
  return SendPortRequest(device, kWritePort, operands, reply, kPortParameter) == -1 ? -1 : 0;
}

int ReadPort(HANDLE device, int port) {
  unsigned char operands[kOperandSize] = {static_cast<unsigned char>(port & 0xFF)};
  unsigned char reply[kLocalReplySize] = {};
  DWORD length = 0;
  if (SendPortRequest(device, kReadPort, operands, reply, kPortParameter, &length) == -1) return -1;
  // A reply without a byte read nothing: report it as a failure rather than
  // hand back a value the driver never sent, with the error of a reply that
  // breaks the rules.
  if (length == 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return -1;
  }
  return reply[0];
}

}  // namespace

extern "C" {

RQ207_API HANDLE RQ207_CALL RQ207_OpenDevice(int index) { return OpenDevice(index); }

RQ207_API int RQ207_CALL RQ207_CloseDevice(HANDLE device) { return CloseDevice(device); }

RQ207_API int RQ207_CALL RQ207_outb(HANDLE device, int port, int value) {
  return WritePort(device, port, value);
}

RQ207_API int RQ207_CALL RQ207_inb(HANDLE device, int port) { return ReadPort(device, port); }

RQ207_API int RQ207_CALL RQ207_DO(HANDLE device, int channel, int value) {
  return WritePort(device, channel & 3, value) == -1 ? -1 : 0;
}

// 255 for a failed read: callers rely on DI having no failure value of its own.
RQ207_API int RQ207_CALL RQ207_DI(HANDLE device, int channel) {
  return ReadPort(device, channel & 3) & 0xFF;
}

RQ207_API int RQ207_CALL RQ207_Info(HANDLE device, char* info) {
  // Cleared first, so a failed request or a short text never hands the
  // caller stack contents.
  char text[kLocalTextSize] = {};
  const int status = SendInfoRequest(device, text);
  std::memcpy(info, text, RQ207_INFO_SIZE);
  return status == -1 ? -1 : 0;
}

}  // extern "C"
