// What the rq207 tool needs from the operating system beyond the library:
// Ctrl-C handling, a sleep that Ctrl-C cuts short, time stamps and the
// system's explanation of a failed device call. POSIX and Windows.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace rq207cli {

// From now on Ctrl-C (and on POSIX also SIGTERM and SIGHUP) only sets a flag
// that Interrupted() reports, so that a command can finish cleanly.
void InstallInterruptHandler();
bool Interrupted();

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
// (on Linux: whether its socket is there); empty when it has nothing to add.
// `openFailed`: the failure was the open itself, not a request on an open handle.
std::string DeviceHint(int index, bool openFailed);

}  // namespace rq207cli
