// What the rq207 tool's failure messages carry from the system they run on.
// The shared cases (cli_cases.cpp) check the common text; each system's own
// test file (cli_posix_test.cpp, cli_windows.cpp) says what it adds.
#pragma once

namespace rq207cli::test {

struct SystemTexts {
  // Named when a device that does not exist is opened.
  const char* missingDevice;
  // Named when the card fails a request with its general failure; nullptr
  // where the system adds nothing to the tool's own text.
  const char* failedRequest;
};

extern const SystemTexts kSystemTexts;

}  // namespace rq207cli::test
