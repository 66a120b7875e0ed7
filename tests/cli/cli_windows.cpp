// SPDX-License-Identifier: MIT
// What rq207.exe adds to its failures on Windows: the system's own message
// (FormatMessage) and its number.
#include "cli_system.h"

namespace rq207cli::test {

const SystemTexts kSystemTexts = {
    .missingDevice = "(system error 2)",
    .failedRequest = "(system error 31)",
};

}  // namespace rq207cli::test
