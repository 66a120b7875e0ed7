// rq207-gateway's command line: the faces to serve and their settings, every
// value checked here (a bad one is a UsageError naming the option, exit 2).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card_core.h"

namespace rq207gw {

// A checked listening address: an IPv4 or IPv6 literal, or localhost
// (127.0.0.1), and a port (0: the system picks one, printed at start).
struct ListenAddress {
  sockaddr_storage socketAddress{};
  socklen_t size = 0;
  std::string text;  // as shown in messages: 127.0.0.1:502, [::1]:502
  int port = 0;
};

inline constexpr char kDefaultModbusAddress[] = "127.0.0.1:502";

// ADDR:PORT, [IPV6]:PORT, or ADDR alone (port 502). Throws
// rq207cli::UsageError naming `what`.
ListenAddress ParseListenAddress(std::string_view text, std::string_view what);

// Device indexes as a comma list, none twice, at most one per Modbus unit.
std::vector<int> ParseDeviceList(std::string_view text, std::string_view what);

struct ModbusOptions {
  ListenAddress address;
  bool readOnly = false;
  int maxClients = 16;
  int idleTimeoutSeconds = 60;
};

struct GatewayOptions {
  CoreOptions core;
  std::optional<ModbusOptions> modbus;
  bool verbose = false;
};

// Parses argv. Returns the exit status to end with at once (help, version,
// usage error; the message already written), or nothing to go on.
std::optional<int> ParseCommandLine(int argc, char** argv, GatewayOptions& options);

}  // namespace rq207gw
