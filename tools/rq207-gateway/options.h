// SPDX-License-Identifier: MIT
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

// The broker the MQTT face connects to: a host name or address literal
// (IPv6 in brackets) and a port (default 1883, or 8883 with a CA file).
struct BrokerAddress {
  std::string host;
  int port = 0;
};
BrokerAddress ParseBrokerAddress(std::string_view text, bool tls, std::string_view what);

inline constexpr int kDefaultPollMs = 50;  // the cost measured in docs/mqtt.md

struct MqttOptions {
  BrokerAddress broker;
  std::string station;  // checked by StationNameProblem
  int pollMs = kDefaultPollMs;
  int keepaliveSeconds = 30;
  int heartbeatSeconds = 10;
  std::string username;  // empty: no login
  std::string password;  // from a file or the environment only
  std::string cafile;    // non-empty: TLS with peer and host-name verification
  bool readOnly = false;
  // Set: announce each device to Home Assistant under this discovery prefix
  // (checked by DiscoveryPrefixProblem).
  std::optional<std::string> discoveryPrefix;
};

// Environment variables that stand in for the MQTT options (the option wins).
inline constexpr char kEnvMqttUsername[] = "RQ207_MQTT_USERNAME";
inline constexpr char kEnvMqttPassword[] = "RQ207_MQTT_PASSWORD";
inline constexpr char kEnvMqttPasswordFile[] = "RQ207_MQTT_PASSWORD_FILE";
inline constexpr char kEnvMqttCafile[] = "RQ207_MQTT_CAFILE";

struct GatewayOptions {
  CoreOptions core;
  std::optional<ModbusOptions> modbus;
  std::optional<MqttOptions> mqtt;
  bool verbose = false;
};

// Parses argv. Returns the exit status to end with at once (help, version,
// usage error; the message already written), or nothing to go on.
std::optional<int> ParseCommandLine(int argc, char** argv, GatewayOptions& options);

}  // namespace rq207gw
