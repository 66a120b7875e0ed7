// SPDX-License-Identifier: MIT
// What the rq207 tool needs from Windows: a console control handler that
// sets the interrupt flag and wakes a sleep through an event, and the
// system's text for a failed device call.
#include <windows.h>

#include <ctime>

#include "system.h"

namespace rq207cli {

namespace {

volatile LONG g_interrupted = 0;
HANDLE g_wakeEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD /*type*/) {
  InterlockedExchange(&g_interrupted, 1);
  if (g_wakeEvent != nullptr) SetEvent(g_wakeEvent);
  return TRUE;  // handled: the process keeps running and cleans up itself
}

}  // namespace

namespace os {
bool LocalTime(std::time_t seconds, std::tm& out) { return localtime_s(&out, &seconds) == 0; }
bool UtcTime(std::time_t seconds, std::tm& out) { return gmtime_s(&out, &seconds) == 0; }
}  // namespace os

void InstallInterruptHandler(int interruptedStatus) {
  (void)interruptedStatus;
  if (g_wakeEvent == nullptr) g_wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool Interrupted() { return g_interrupted != 0; }

// No watchdog: nothing ends the process behind the command's back.
void SetHardExitWriter(std::function<void()>) {}

// The console handler only sets the flag; Windows' drivers do not keep a
// request waiting for a card, so there is no call to cut off.
void SetInterruptibleHandle(HANDLE) {}
void CloseInterruptibleHandle(HANDLE handle) { RQ207_CloseDevice(handle); }
bool InterruptCutOffTheDevice() { return false; }

void SleepUntil(std::chrono::steady_clock::time_point deadline) {
  while (!Interrupted()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (g_wakeEvent != nullptr) {
      WaitForSingleObject(g_wakeEvent, static_cast<DWORD>(left.count()));
    } else {
      Sleep(static_cast<DWORD>(left.count()));
    }
  }
}

std::optional<SystemError> TakeLastSystemError() {
  const DWORD code = GetLastError();
  if (code == ERROR_SUCCESS) return std::nullopt;
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    text[--length] = '\0';
  }
  SystemError error;
  error.code = code;
  error.text = length > 0 ? std::string(text, length) : "unknown error";
  return error;
}

// The driver's own error (TakeLastSystemError) is all there is to say.
DeviceHint ExamineDevice(int, bool, int) { return {}; }

}  // namespace rq207cli
