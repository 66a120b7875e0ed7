// SPDX-License-Identifier: MIT
// The command line of a console program as UTF-8, on POSIX: argv as it is.
// A POSIX program receives its arguments as the bytes that were typed,
// UTF-8 in a UTF-8 locale, so there is nothing to convert; the Windows
// header of the same name reads the wide command line instead. Both
// programs' main() call Utf8Arguments the same way.
#pragma once

#include <string>
#include <vector>

namespace rq207 {

// Every argument, the program name first.
inline std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace rq207
