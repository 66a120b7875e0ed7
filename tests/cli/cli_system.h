// SPDX-License-Identifier: MIT
// What the rq207 tool's tests share across their files: the result of one
// run of the tool, waiting for what a run brings about, and what the tool's
// failure messages carry from the system they run on. The shared cases
// (cli_test.cpp) check the common text; each system's own test file
// (cli_posix_test.cpp, cli_windows.cpp) says what it adds.
#pragma once

#include <functional>
#include <string>

#include "child_process.h"

namespace rq207cli::test {

// One finished run of the tool.
struct Result {
  int exitCode;
  std::string out;
  std::string err;
};

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Whether `done` holds within the time a child process is given.
inline bool Eventually(const std::function<bool()>& done) {
  return rq207::testing::WaitUntil(done, rq207::testing::kProcessDeadline);
}

struct SystemTexts {
  // Named when a device that does not exist is opened.
  const char* missingDevice;
  // Named when the card fails a request with its general failure; nullptr
  // where the system adds nothing to the tool's own text.
  const char* failedRequest;
};

extern const SystemTexts kSystemTexts;

}  // namespace rq207cli::test
