// SPDX-License-Identifier: MIT
// wsprintfA: printf formatting, but like its Win32 namesake it never writes
// more than 1024 bytes (1023 characters and the terminator).
#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace {
constexpr int kBufferLimit = 1024;
}  // namespace

extern "C" int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, kBufferLimit, format, arguments);
  va_end(arguments);
  // The count of characters stored, not the count the whole text would need.
  if (length >= kBufferLimit) return kBufferLimit - 1;
  return length;
}
