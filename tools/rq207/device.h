// SPDX-License-Identifier: MIT
// One opened RQ207 device for the commands that make a few calls and end:
// opened by index, closed on destruction, every failed call turned into a
// DeviceError that names the device path and what failed. Only the public
// RQ207.h functions are used.
#pragma once

#include <RQ207.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "system.h"

namespace rq207cli {

// "\\.\RQ207Device<index>", the path the library opens for device `index`.
std::string DevicePath(int index);

// A failed device call: which device, what the tool tried, and why as far as
// the system or the tool can tell.
struct DeviceFailure {
  int index = 0;
  std::string path;
  std::string action;                 // "reading channel 1 failed"
  std::optional<SystemError> system;  // the system's error code and text, where there is one
  std::string hint;                   // what the tool saw itself, if anything
  bool absent = false;                // no such device (see ExamineDevice)

  // "\\.\RQ207Device0: reading channel 1 failed: <why>"
  std::string Message() const;
};

// Builds the failure of the library call that has just failed on device
// `index`; call it before any other system call.
DeviceFailure CaptureFailure(int index, std::string action, bool openFailed);

class DeviceError : public std::exception {
 public:
  explicit DeviceError(DeviceFailure failure)
      : failure_(std::move(failure)), message_(failure_.Message()) {}
  const DeviceFailure& failure() const { return failure_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  DeviceFailure failure_;
  std::string message_;
};

class Device {
 public:
  // Throws DeviceError when the device does not open.
  explicit Device(int index);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  int index() const { return index_; }
  const std::string& path() const { return path_; }

  // Each throws DeviceError naming `what` ("channel 1", "port 7") on failure.
  int Read(int port, std::string_view what);
  void Write(int port, int value, std::string_view what);
  // The information text, at most 20 characters.
  std::string Info();

 private:
  int index_;
  std::string path_;
  HANDLE handle_;
};

// Two hex digits with 0x: "0x5a".
std::string HexByte(int value);
// What a failure names a channel by: "channel 2".
std::string ChannelName(int channel);

}  // namespace rq207cli
