// SPDX-License-Identifier: MIT
// What the rq207 tool needs from the system, the part that is the same on
// every system: time stamps from the calendar time that system_posix.cpp or
// system_windows.cpp (chosen by CMake) reads.
#include "system.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace rq207cli {

namespace {

// Splits the current time into whole seconds and milliseconds.
std::time_t NowSeconds(int& milliseconds) {
  const auto now = std::chrono::system_clock::now();
  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  milliseconds = static_cast<int>(sinceEpoch.count() % 1000);
  return static_cast<std::time_t>(sinceEpoch.count() / 1000);
}

}  // namespace

void LocalTimeOfDay(char (&buffer)[kTimeStampSize]) {
  int milliseconds = 0;
  std::tm parts{};
  if (!os::LocalTime(NowSeconds(milliseconds), parts)) parts = std::tm{};
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min,
                parts.tm_sec, milliseconds);
}

void UtcTimeStamp(char (&buffer)[kTimeStampSize]) {
  int milliseconds = 0;
  std::tm parts{};
  if (!os::UtcTime(NowSeconds(milliseconds), parts)) parts = std::tm{};
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                milliseconds);
}

}  // namespace rq207cli
