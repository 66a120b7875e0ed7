// SPDX-License-Identifier: MIT
// Installing and removing rq207sim.sys as the kernel-driver service
// "rq207sim", and talking to its control device. Used by rq207sim.exe and by
// the tests that run the library against the driver.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "control_codes.h"

namespace rq207sim::windows {

inline constexpr const wchar_t* kServiceName = L"rq207sim";
inline constexpr const char* kControlDevicePath = "\\\\.\\RQ207SimControl";

struct InstallOptions {
  std::uint32_t devices = 1;
  std::string info;  // empty: the driver's default text
  bool infoGiven = false;
};

// "text (error N: system message)" for a Win32 error code.
std::string DescribeError(const std::string& text, DWORD error);

// Copies `driverFile` into the system's drivers directory, registers the
// service with its Parameters, starts it and waits until it runs. A service
// registered before but stopped is started the same way, with these
// options; a running one is refused. On failure a new installation leaves
// nothing behind, and `error` says why.
bool InstallDriver(const std::wstring& driverFile, const InstallOptions& options,
                   std::string& error);

// Stops and deletes the service and the copied driver file.
bool RemoveDriver(std::string& error);

// True when the service is registered.
bool DriverInstalled();

// The driver file beside the running program.
std::wstring DriverFileBesideProgram();

// An open handle on \\.\RQ207SimControl.
class ControlDevice {
 public:
  ControlDevice() = default;
  ~ControlDevice();
  ControlDevice(const ControlDevice&) = delete;
  ControlDevice& operator=(const ControlDevice&) = delete;

  // Enables the load-driver privilege (the driver asks for it) and opens the
  // device; false with the reason in `error`.
  bool Open(std::string& error);

  // Sends `request` with `code`; `output` receives up to `outputSize` bytes.
  bool Call(std::uint32_t code, const ControlRequest* request, void* output, DWORD outputSize,
            std::string& error);

  bool Devices(std::uint32_t& devices, std::string& error);

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace rq207sim::windows
