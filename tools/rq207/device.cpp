// SPDX-License-Identifier: MIT
#include "device.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "rq207_wire.h"

namespace rq207cli {

// Appends the decimal index to the library's path prefix, so index 3 ends in "3".
std::string DevicePath(int index) { return rq207::wire::kDevicePathPrefix + std::to_string(index); }

std::string HexByte(int value) {
  char text[8];
  // Masking keeps two hex digits for any int: 0x15A and 0x5A both give "0x5a", -1 gives "0xff";
  // eight bytes hold "0x", two digits and the terminator.
  std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
  return text;
}

std::string ChannelName(int channel) { return "channel " + std::to_string(channel); }

std::string DeviceFailure::Message() const {
  std::string message = path + ": " + action;
  if (system) {
    message += ": " + system->text + " (system error " + std::to_string(system->code) + ")";
  }
  // The hint follows the system text after "; ", or follows the action after ": " when there is no
  // system error.
  if (!hint.empty()) message += (system ? "; " : ": ") + hint;
  return message;
}

DeviceFailure CaptureFailure(int index, std::string action, bool openFailed) {
  const int error = errno;  // first: anything else may overwrite it
  DeviceFailure failure;
  // TakeLastSystemError is called before anything else that may change the system's error state.
  failure.system = TakeLastSystemError();
  failure.index = index;
  failure.path = DevicePath(index);
  failure.action = std::move(action);
  // The saved errno is passed on, since building the path and strings above may have changed
  // errno.
  DeviceHint hint = ExamineDevice(index, openFailed, error);
  failure.hint = std::move(hint.text);
  // Windows says so itself: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND.
  failure.absent =
      hint.absent || (failure.system && (failure.system->code == 2 || failure.system->code == 3));
  return failure;
}

Device::Device(int index)
    : index_(index), path_(DevicePath(index)), handle_(RQ207_OpenDevice(index)) {
  // SetInterruptibleHandle is reached only for an opened handle, and as the constructor throws,
  // the destructor never runs for a failed open.
  if (handle_ == INVALID_HANDLE_VALUE) {
    throw DeviceError(CaptureFailure(index, "cannot open the device", true));
  }
  SetInterruptibleHandle(handle_);
}

Device::~Device() { CloseInterruptibleHandle(handle_); }

int Device::Read(int port, std::string_view what) {
  const int value = RQ207_inb(handle_, port);
  // Any negative value is a failure; 0..255 are port values.
  if (value < 0) {
    throw DeviceError(CaptureFailure(index_, "reading " + std::string(what) + " failed", false));
  }
  return value;
}

void Device::Write(int port, int value, std::string_view what) {
  // Any status other than STATUS_OK is a failure, reported with the byte in hex.
  if (RQ207_outb(handle_, port, value) != STATUS_OK) {
    throw DeviceError(CaptureFailure(
        index_, "writing " + HexByte(value) + " to " + std::string(what) + " failed", false));
  }
}

std::string Device::Info() {
  char info[RQ207_INFO_SIZE] = {};
  if (RQ207_Info(handle_, info) != STATUS_OK) {
    throw DeviceError(CaptureFailure(index_, "the information request failed", false));
  }
  // Twenty characters come without a terminator.
  return std::string(info, strnlen(info, sizeof info));
}

}  // namespace rq207cli
