// SPDX-License-Identifier: MIT
// `show --json`: what ShowText says, as one JSON document. The daemon's
// alone, as only Linux has the JSON library; the facts come from the shared
// command table (commands.h).
#pragma once

#include <string>

#include "commands.h"

namespace rq207sim {

// The same facts as ShowText, every port included, so that scripts and
// tests read fields instead of columns.
std::string ShowJson(const DeviceView& device);

}  // namespace rq207sim
