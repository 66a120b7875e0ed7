// SPDX-License-Identifier: MIT
// Tells the service manager that started the daemon (systemd, with
// Type=notify) how it is doing: one datagram of "KEY=VALUE" lines to the
// AF_UNIX socket $NOTIFY_SOCKET names, a path or, starting with '@', an
// abstract name. The few lines this needs are written here rather than
// linking libsystemd for sd_notify.
#pragma once

#include <string>
#include <string_view>

namespace rq207sim {

// Sends `state` (e.g. "READY=1\nSTATUS=serving") when NOTIFY_SOCKET is set;
// does nothing and succeeds when it is not. False, with the reason in
// `error`, when the message could not be sent.
bool NotifyServiceManager(std::string_view state, std::string& error);

}  // namespace rq207sim
