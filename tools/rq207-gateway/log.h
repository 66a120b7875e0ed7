// SPDX-License-Identifier: MIT
// The gateway's log: one line per event on stderr (the journal under
// systemd), whole lines only, whichever thread writes them. Detail lines
// (each request) appear only with --verbose.
#pragma once

#include <string_view>

namespace rq207gw {

void SetVerbose(bool verbose);
bool Verbose();

void Log(std::string_view line);
void LogDetail(std::string_view line);  // only with --verbose

}  // namespace rq207gw
