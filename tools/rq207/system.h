// SPDX-License-Identifier: MIT
// What the rq207 tool needs from the operating system beyond the library:
// Ctrl-C handling, a sleep that Ctrl-C cuts short, time stamps and the
// system's explanation of a failed device call. POSIX and Windows.
#pragma once

#include <RQ207.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace rq207cli {

// From now on Ctrl-C (and on POSIX also SIGTERM and SIGHUP) only sets a flag
// that Interrupted() reports, so that a command can finish cleanly.
//
// On POSIX an interrupt also starts a clock, because a device call can wait
// for a card that does not answer: a call still running kInterruptGrace
// after the interrupt is cut off by closing the device handle under it
// (see SetInterruptibleHandle), which makes it and every later call on that
// handle fail at once, so the command still ends cleanly and truthfully. A
// process still running kInterruptDeadline after the interrupt (it was
// opening the device, which closing cannot cut short) says so on standard
// error and exits with `interruptedStatus`, the status the command ends
// with when interrupted.
inline constexpr std::chrono::milliseconds kInterruptGrace{300};
inline constexpr std::chrono::milliseconds kInterruptDeadline{900};
void InstallInterruptHandler(int interruptedStatus);
bool Interrupted();

// What the command still owes its reader when the interrupt deadline ends
// the process (the --json document); called on the interrupt's own thread
// just before that exit. Empty: nothing.
void SetHardExitWriter(std::function<void()> writer);

// The device handle the command is using, which an interrupt may close (see
// above); INVALID_HANDLE_VALUE for none. CloseInterruptibleHandle closes
// `handle` unless the interrupt has closed it already.
void SetInterruptibleHandle(HANDLE handle);
void CloseInterruptibleHandle(HANDLE handle);
// Whether an interrupt has closed a device handle under a waiting call.
bool InterruptCutOffTheDevice();

// Sleeps until `deadline`, or less when an interrupt arrives. Allocates nothing.
void SleepUntil(std::chrono::steady_clock::time_point deadline);

// Wall-clock time stamps written into the caller's buffer, allocation-free:
// local "HH:MM:SS.mmm" for people, UTC ISO 8601 "YYYY-MM-DDTHH:MM:SS.mmmZ" for JSON.
inline constexpr std::size_t kTimeStampSize = 96;  // room for any int fields
void LocalTimeOfDay(char (&buffer)[kTimeStampSize]);
void UtcTimeStamp(char (&buffer)[kTimeStampSize]);

// The system's error code and text of the device call that just failed, where
// the system keeps one for the caller: GetLastError() on Windows. Call it
// straight after the failing library call. On Linux the library's stand-in
// keeps its error code to itself, so there is none.
struct SystemError {
  unsigned long code = 0;
  std::string text;
};
std::optional<SystemError> TakeLastSystemError();

// What the tool can see itself about device `index` once a call on it failed
// (on Linux: its socket directory and socket, and the library's errno
// `error`, read straight after the call); empty text when it has nothing to
// add. `openFailed`: the failure was the open itself, not a request on an
// open handle. `absent`: there is no such device (no socket, no directory),
// as opposed to one that exists but did not open.
struct DeviceHint {
  std::string text;
  bool absent = false;
};
DeviceHint ExamineDevice(int index, bool openFailed, int error);

// The calendar time of `seconds` since the epoch, local or UTC, from the
// system's thread-safe calls; false when it has none. Defined by
// system_posix.cpp or system_windows.cpp, whichever CMake builds.
namespace os {
bool LocalTime(std::time_t seconds, std::tm& out);
bool UtcTime(std::time_t seconds, std::tm& out);
}  // namespace os

}  // namespace rq207cli
