// SPDX-License-Identifier: MIT
#include "DriverChannel.h"

#include <algorithm>
#include <cstring>

namespace rq207 {

namespace {
// Fixed stack buffers with room to spare, so no request or path needs a
// length check at run time; the checks below pin what each must hold.
constexpr size_t kPathSize = 80;
constexpr size_t kPortBufferSize = 512;
// The prefix, the longest int in decimal ("-2147483648") and the terminator.
static_assert(sizeof wire::kDevicePathPrefix - 1 + 11 + 1 <= kPathSize);
static_assert(kPortRequestSize <= kPortBufferSize && kReplyCapacity <= kPortBufferSize);
}  // namespace

HANDLE OpenDevice(int index) {
  char path[kPathSize] = {};
  wsprintfA(path, "%s%d", wire::kDevicePathPrefix, index);
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

int CloseDevice(HANDLE device) {
  if (device == INVALID_HANDLE_VALUE) return 0;
  return CloseHandle(device) ? 0 : -1;
}

int SendInfoRequest(HANDLE device, char* text) {
  unsigned char request[kInfoRequestSize] = {1};
  unsigned char reply[kReplyCapacity] = {};  // 16-bit little-endian units
  DWORD returned = 0;
  if (!DeviceIoControl(device, kInfoRequestCode, request, kInfoRequestSize, reply, kReplyCapacity,
                       &returned, nullptr))
    return -1;
  const DWORD units = std::min(returned, kReplyCapacity) / 2;
  for (DWORD i = 0; i < units; ++i) {
    // The low byte of a little-endian unit is its first byte. "%c" stores
    // the character and a terminator; the next unit overwrites the latter.
    wsprintfA(text + i, "%c", reply[2 * i]);
  }
  return 0;
}

int SendPortRequest(HANDLE device, unsigned char command, const unsigned char* operands,
                    unsigned char* reply, unsigned char parameter, DWORD* replyLength) {
  unsigned char request[kPortBufferSize] = {};
  unsigned char answer[kPortBufferSize] = {};
  request[0] = command;
  request[1] = parameter;
  std::memcpy(request + 2, operands, kOperandSize);
  DWORD returned = 0;
  if (!DeviceIoControl(device, kPortRequestCode, request, kPortRequestSize, answer, kReplyCapacity,
                       &returned, nullptr))
    return -1;
  // The system never returns more than was offered; the clamp keeps a
  // misbehaving driver from making us copy past the offered length.
  returned = std::min(returned, kReplyCapacity);
  std::memcpy(reply, answer, returned);
  if (replyLength != nullptr) *replyLength = returned;
  return 0;
}

}  // namespace rq207
