// SPDX-License-Identifier: MIT
// The command line of a Windows console program as UTF-8, read from the wide
// (UTF-16) command line. The narrow argv a C main() gets on Windows is the
// ANSI code page's "best fit" of what was typed, which turns characters the
// code page lacks into look-alikes (a fullwidth '７' into '7'), so a value
// that the checks would refuse could pass as another. Read wide, every
// character stays itself and the checks see what the user gave, as on Linux.
#pragma once

#include <windows.h>
// after <windows.h>, which it needs
#include <shellapi.h>

#include <string>
#include <vector>

namespace rq207 {

// Every argument, the program name first, as UTF-8. Characters that are not
// valid UTF-16 (a lone surrogate) become U+FFFD, which no check accepts.
// Falls back to `argv` only if Windows cannot split its command line.
inline std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string argument(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    if (size > 0) {
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), size, nullptr, nullptr);
    }
    argument.resize(argument.size() - 1);  // the terminator the call wrote
    arguments.push_back(std::move(argument));
  }
  LocalFree(wide);
  return arguments;
}

}  // namespace rq207
