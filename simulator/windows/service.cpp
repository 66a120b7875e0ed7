// SPDX-License-Identifier: MIT
#include "service.h"

namespace rq207sim::windows {
namespace {

// A call to WaitForState polls every 20 ms for up to 15 000 ms, so it makes about 750 status
// queries at most before it gives up.
constexpr ULONGLONG kStateTimeoutMs = 15'000;
constexpr DWORD kStatePollMs = 20;
// Only StartServiceW failures are compared with this code, and a match picks the message that
// explains driver signing.
constexpr DWORD kInvalidImageHash = 577;  // ERROR_INVALID_IMAGE_HASH: unsigned driver

// Each byte becomes one wide character of the same value, so ASCII text passes unchanged and the
// result has as many characters as the input has bytes.
std::wstring Widen(const std::string& text) {
  std::wstring wide;
  for (unsigned char c : text) wide.push_back(static_cast<wchar_t>(c));
  return wide;
}

// Characters from 0x80 upward become '?', so the narrowed paths are meant for messages only and
// not for opening files.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

// The driver file is copied here, and this is also the image path that a newly created service is
// registered with.
std::wstring InstalledDriverFile() {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  return std::wstring(system) + L"\\drivers\\rq207sim.sys";
}

// The registry key under the service's entry where WriteParameters stores the Devices and Info
// values for the driver.
std::wstring ParametersKey() {
  return std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") + kServiceName + L"\\Parameters";
}

// Closes a service handle at the end of a scope.
struct ServiceHandle {
  SC_HANDLE handle;
  explicit ServiceHandle(SC_HANDLE h) : handle(h) {}
  ~ServiceHandle() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  explicit operator bool() const { return handle != nullptr; }
};

// Asks for full manager access, so a user without elevation fails here with access denied, and
// that case gets the administrator hint instead of the system text.
bool OpenManager(ServiceHandle& manager, std::string& error) {
  manager.handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager) return true;
  const DWORD code = GetLastError();
  error = code == ERROR_ACCESS_DENIED
              ? "installing or removing the simulator driver needs an administrator: run "
                "rq207sim from an elevated command prompt"
              : DescribeError("cannot open the service control manager", code);
  return false;
}

// Waits until the service reaches `state`; false on timeout or error.
bool WaitForState(SC_HANDLE service, DWORD state) {
  const ULONGLONG deadline = GetTickCount64() + kStateTimeoutMs;
  SERVICE_STATUS status{};
  while (QueryServiceStatus(service, &status)) {
    if (status.dwCurrentState == state) return true;
    // A start that falls back to STOPPED will not recover, so the wait for RUNNING ends at once
    // instead of running out the timeout. A failed status query ends the loop with false.
    if (state == SERVICE_RUNNING && status.dwCurrentState == SERVICE_STOPPED) return false;
    if (GetTickCount64() > deadline) return false;
    Sleep(kStatePollMs);
  }
  return false;
}

// RegCreateKeyExW opens the key if it already exists. The first failing step skips the writes
// after it, and its code becomes the one reported.
bool WriteParameters(const InstallOptions& options, std::string& error) {
  HKEY key = nullptr;
  LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, ParametersKey().c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &key, nullptr);
  if (result == ERROR_SUCCESS) {
    const DWORD devices = options.devices;
    result = RegSetValueExW(key, L"Devices", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&devices),
                            sizeof devices);
  }
  if (result == ERROR_SUCCESS && options.infoGiven) {
    // The card keeps the first 32 characters, as rq207sim does on Linux.
    const std::wstring info = Widen(options.info.substr(0, rq207::wire::kMaxInfoUnits));
    // The byte count includes the terminating null: "abc" is 4 wide characters, which is 8 bytes.
    result = RegSetValueExW(key, L"Info", 0, REG_SZ, reinterpret_cast<const BYTE*>(info.c_str()),
                            static_cast<DWORD>((info.size() + 1) * sizeof(wchar_t)));
  }
  // The key is closed on success and on failure alike.
  if (key != nullptr) RegCloseKey(key);
  if (result != ERROR_SUCCESS) {
    error = DescribeError("cannot write the driver's parameters", static_cast<DWORD>(result));
    return false;
  }
  return true;
}

}  // namespace

// FormatMessageA fills in the system's text for the code, and trailing CR, LF and spaces are
// trimmed. Code 5, for example, gives "text (error 5: Access is denied.)". When the system has no
// text, only "(error N)" is added.
std::string DescribeError(const std::string& text, DWORD error) {
  char message[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, message, sizeof message, nullptr);
  std::string reason(message, length);
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
    reason.pop_back();
  return text + " (error " + std::to_string(error) + (reason.empty() ? "" : ": " + reason) + ")";
}

std::wstring DriverFileBesideProgram() {
  wchar_t program[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring path(program, length);
  const auto slash = path.find_last_of(L"\\/");
  // Keeps the trailing separator, so the driver name is appended directly. When the path has no
  // separator, the bare file name is used, relative to the current directory.
  path = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  return path + L"rq207sim.sys";
}

bool DriverInstalled() {
  // Needs only connect and query rights. Any failure, access denied included, is reported as not
  // installed.
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  ServiceHandle service(OpenServiceW(manager.handle, kServiceName, SERVICE_QUERY_STATUS));
  return static_cast<bool>(service);
}

// The order is: open the manager (which checks for administrator rights), check the driver file,
// refuse a running service, copy the file, register the service if it is new, write the
// parameters, start, then wait for RUNNING.
bool InstallDriver(const std::wstring& driverFile, const InstallOptions& options,
                   std::string& error) {
  ServiceHandle manager(nullptr);
  if (!OpenManager(manager, error)) return false;
  if (GetFileAttributesW(driverFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
    error = "driver file missing: " + Narrow(driverFile) + " (it belongs beside rq207sim.exe)";
    return false;
  }
  // A driver installed before but stopped (it starts on demand, so after a
  // reboot or the end of Wine's session) is started again, with this
  // install's driver file and parameters; a running one is left alone.
  ServiceHandle service(OpenServiceW(manager.handle, kServiceName, SERVICE_ALL_ACCESS));
  const bool registered = static_cast<bool>(service);
  if (registered) {
    SERVICE_STATUS status{};
    // If the status cannot be read, the service is treated as running and the install is refused.
    if (!QueryServiceStatus(service.handle, &status) || status.dwCurrentState != SERVICE_STOPPED) {
      error =
          "the simulator driver is already installed and running; run 'rq207sim remove' first "
          "to install it anew";
      return false;
    }
  }
  const std::wstring installed = InstalledDriverFile();
  // Passing FALSE overwrites an existing copy, so a stopped, registered service starts again from
  // this install's file.
  if (!CopyFileW(driverFile.c_str(), installed.c_str(), FALSE)) {
    error = DescribeError("cannot copy the driver to " + Narrow(installed), GetLastError());
    return false;
  }
  if (!registered) {
    service.handle =
        CreateServiceW(manager.handle, kServiceName, L"RQ207 card simulator", SERVICE_ALL_ACCESS,
                       SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       installed.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // A registered service already holds a handle here, so this branch only handles a failed
  // CreateServiceW. ERROR_SERVICE_EXISTS means another install registered the service after the
  // earlier OpenServiceW.
  if (!service) {
    const DWORD code = GetLastError();
    error = code == ERROR_SERVICE_EXISTS
                ? "the simulator driver is already installed; run 'rq207sim remove' first"
                : DescribeError("cannot register the driver service", code);
    DeleteFileW(installed.c_str());
    return false;
  }
  // A new installation that fails leaves nothing behind; one that was
  // there stays installed (and stopped), as it was.
  const auto undo = [&] {
    if (registered) return;
    DeleteService(service.handle);
    DeleteFileW(installed.c_str());
  };
  if (!WriteParameters(options, error)) {
    undo();
    return false;
  }
  if (!StartServiceW(service.handle, 0, nullptr)) {
    const DWORD code = GetLastError();
    error = code == kInvalidImageHash
                ? DescribeError(
                      "Windows refused the unsigned driver; on 64-bit Windows turn on "
                      "test signing ('bcdedit /set testsigning on', reboot) or sign it",
                      code)
                : DescribeError("the driver did not start", code);
    undo();
    return false;
  }
  if (!WaitForState(service.handle, SERVICE_RUNNING)) {
    error = "the driver did not reach the running state";
    SERVICE_STATUS status{};
    // The stop request's result is ignored, since undo and the error message follow either way.
    ControlService(service.handle, SERVICE_CONTROL_STOP, &status);
    undo();
    return false;
  }
  return true;
}

// The service is stopped if needed, then deleted, and then its installed file is removed.
bool RemoveDriver(std::string& error) {
  ServiceHandle manager(nullptr);
  if (!OpenManager(manager, error)) return false;
  ServiceHandle service(
      OpenServiceW(manager.handle, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) {
    const DWORD code = GetLastError();
    error = code == ERROR_SERVICE_DOES_NOT_EXIST
                ? "the simulator driver is not installed"
                : DescribeError("cannot open the driver service", code);
    return false;
  }
  SERVICE_STATUS status{};
  // If the status query fails, the stop is skipped and the code goes straight to deleting the
  // service.
  if (QueryServiceStatus(service.handle, &status) && status.dwCurrentState != SERVICE_STOPPED) {
    if (!ControlService(service.handle, SERVICE_CONTROL_STOP, &status) &&
        GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
      error = DescribeError("cannot stop the driver", GetLastError());
      return false;
    }
    if (!WaitForState(service.handle, SERVICE_STOPPED)) {
      error = "the driver did not stop (are handles still open on its devices?)";
      return false;
    }
  }
  if (!DeleteService(service.handle)) {
    error = DescribeError("cannot delete the driver service", GetLastError());
    return false;
  }
  // A failed file deletion is ignored, because the service is already gone.
  DeleteFileW(InstalledDriverFile().c_str());
  return true;
}

ControlDevice::~ControlDevice() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

// Enabling SeLoadDriverPrivilege is attempted without checking the outcome, since only the result
// of CreateFileA decides success.
bool ControlDevice::Open(std::string& error) {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, L"SeLoadDriverPrivilege", &privileges.Privileges[0].Luid)) {
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    }
    CloseHandle(token);
  }
  handle_ = CreateFileA(kControlDevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        0, nullptr);
  if (handle_ != INVALID_HANDLE_VALUE) return true;
  const DWORD code = GetLastError();
  // A missing control device is split into two messages: the service exists but is stopped, or the
  // service is not installed at all.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    error = DriverInstalled()
                ? "the simulator driver is installed but not running (start it with 'rq207sim "
                  "install', or remove it with 'rq207sim remove')"
                : "the simulator driver is not installed (install it with 'rq207sim install')";
  } else if (code == ERROR_ACCESS_DENIED || code == ERROR_PRIVILEGE_NOT_HELD) {
    error =
        "controlling the simulator driver needs an administrator: run rq207sim from an "
        "elevated command prompt";
  } else {
    error = DescribeError("cannot open the simulator's control device", code);
  }
  return false;
}

bool ControlDevice::Call(std::uint32_t code, const ControlRequest* request, void* output,
                         DWORD outputSize, std::string& error) {
  // A null request is sent as a zeroed ControlRequest, so the driver always receives an input of
  // the full size.
  ControlRequest input = request != nullptr ? *request : ControlRequest{};
  DWORD returned = 0;
  // The count of returned bytes is not checked, so callers rely on the driver filling the whole
  // output buffer.
  if (DeviceIoControl(handle_, code, &input, sizeof input, output, outputSize, &returned,
                      nullptr)) {
    return true;
  }
  error = DescribeError("the simulator driver refused the command", GetLastError());
  return false;
}

bool ControlDevice::Devices(std::uint32_t& devices, std::string& error) {
  DriverSummary summary{};
  // The ping command returns a DriverSummary, and only its device count is passed on to the
  // caller.
  if (!Call(kControlPing, nullptr, &summary, sizeof summary, error)) return false;
  devices = summary.devices;
  return true;
}

}  // namespace rq207sim::windows
