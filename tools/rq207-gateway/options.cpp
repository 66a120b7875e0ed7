// Parses and checks rq207-gateway's command line with CLI11 (options.h).
#include "options.h"

#include <arpa/inet.h>

#include <CLI/CLI.hpp>
#include <cstring>
#include <iostream>

#include "values.h"

namespace rq207gw {

using rq207cli::ParseNumber;
using rq207cli::UsageError;

namespace {

constexpr int kModbusPort = 502;
constexpr int kLastPort = 65535;
// Unit identifiers 1..247 are the ones every Modbus client can address.
constexpr int kMaxDevices = 247;
constexpr int kMaxClientsLimit = 1000;
constexpr int kMaxIdleSeconds = 86400;

constexpr const char* kDescription =
    "Serves RQ207 cards to the network: a Modbus TCP server (--modbus) in front of the\n"
    "RQ207 library. Exit status: 0 stopped by a signal, 1 could not serve, 2 usage error.";

}  // namespace

ListenAddress ParseListenAddress(std::string_view text, std::string_view what) {
  const std::string whatText(what);
  std::string host;
  std::string_view portText;
  bool bracketed = false;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      throw UsageError(whatText + ": '" + std::string(text) + "' has no closing ']'");
    }
    host = text.substr(1, close - 1);
    bracketed = true;
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        throw UsageError(whatText + ": '" + std::string(text) + "' must be [ADDRESS]:PORT");
      }
      portText = rest.substr(1);
      if (portText.empty())
        throw UsageError(whatText + ": '" + std::string(text) + "' lacks a port");
    }
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos && text.find(':') != colon) {
      throw UsageError(whatText + ": write an IPv6 address in brackets, [ADDRESS]:PORT, got '" +
                       std::string(text) + "'");
    }
    host = text.substr(0, colon);
    if (colon != std::string_view::npos) {
      portText = text.substr(colon + 1);
      if (portText.empty())
        throw UsageError(whatText + ": '" + std::string(text) + "' lacks a port");
    }
  }

  ListenAddress address;
  address.port = portText.empty()
                     ? kModbusPort
                     : static_cast<int>(ParseNumber(portText, whatText + " port", kLastPort));
  const auto port = htons(static_cast<std::uint16_t>(address.port));
  // Only literals (and localhost) are taken: libmodbus and the resolver would
  // turn junk such as "01.2.3.4" or a misspelt name into all interfaces or
  // into another machine's address.
  if (!bracketed && host == "localhost") host = "127.0.0.1";
  in_addr ipv4{};
  in6_addr ipv6{};
  if (!bracketed && inet_pton(AF_INET, host.c_str(), &ipv4) == 1) {
    auto* socketAddress = reinterpret_cast<sockaddr_in*>(&address.socketAddress);
    socketAddress->sin_family = AF_INET;
    socketAddress->sin_port = port;
    socketAddress->sin_addr = ipv4;
    address.size = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host.c_str(), &ipv6) == 1) {
    auto* socketAddress = reinterpret_cast<sockaddr_in6*>(&address.socketAddress);
    socketAddress->sin6_family = AF_INET6;
    socketAddress->sin6_port = port;
    socketAddress->sin6_addr = ipv6;
    address.size = sizeof(sockaddr_in6);
    host = "[" + host + "]";
  } else {
    throw UsageError(whatText + ": '" + std::string(text) +
                     "' is not an IPv4 or IPv6 address or localhost (e.g. 127.0.0.1:1502, "
                     "[::1]:1502, 0.0.0.0:502 for every interface)");
  }
  address.text = host + ":" + std::to_string(address.port);
  return address;
}

std::vector<int> ParseDeviceList(std::string_view text, std::string_view what) {
  std::vector<int> devices;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const int device = rq207cli::ParseDeviceIndex(text.substr(start, comma - start), what);
    for (const int seen : devices) {
      if (seen == device) {
        throw UsageError(std::string(what) + " names device " + std::to_string(device) + " twice");
      }
    }
    devices.push_back(device);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (devices.size() > kMaxDevices) {
    throw UsageError(std::string(what) + ": at most " + std::to_string(kMaxDevices) +
                     " devices (one per Modbus unit 1-247)");
  }
  return devices;
}

std::optional<int> ParseCommandLine(int argc, char** argv, GatewayOptions& options) {
  CLI::App app{kDescription, "rq207-gateway"};
  app.set_version_flag("--version", "rq207-gateway " RQ207_VERSION);
  std::vector<std::string> modbusText;
  std::string devicesText = "0";
  std::string maxClientsText = "16";
  std::string idleText = "60";
  std::string assumeText;
  bool readOnly = false;
  auto* modbus =
      app.add_option("--modbus", modbusText, "Serve Modbus TCP on ADDR:PORT (alone: 127.0.0.1:502)")
          ->expected(0, 1);
  app.add_option("--devices", devicesText,
                 "Comma list of device indexes (default 0); unit N+1 is the N-th");
  app.add_flag("--read-only", readOnly, "Refuse every write (Modbus exception 01)");
  app.add_option("--max-clients", maxClientsText,
                 "Modbus clients served at once, 1-1000 (default 16)");
  app.add_option("--idle-timeout", idleText,
                 "Seconds before a silent Modbus client is dropped, 1-86400 (default 60)");
  app.add_option("--assume-outputs", assumeText,
                 "Take every output latch as VALUE (0-255) at start instead of unknown");
  app.add_flag("-v,--verbose", options.verbose, "Log every request");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? 0 : 2;
  }
  try {
    options.core.devices = ParseDeviceList(devicesText, "--devices");
    if (!assumeText.empty()) {
      options.core.assumeOutputs =
          static_cast<std::uint8_t>(rq207cli::ParseByte(assumeText, "--assume-outputs"));
    }
    if (modbus->count() > 0) {
      ModbusOptions face;
      face.address = ParseListenAddress(modbusText.empty() || modbusText.front().empty()
                                            ? kDefaultModbusAddress
                                            : modbusText.front(),
                                        "--modbus");
      face.readOnly = readOnly;
      face.maxClients =
          static_cast<int>(ParseNumber(maxClientsText, "--max-clients", kMaxClientsLimit));
      if (face.maxClients == 0) throw UsageError("--max-clients must be at least 1");
      face.idleTimeoutSeconds =
          static_cast<int>(ParseNumber(idleText, "--idle-timeout", kMaxIdleSeconds));
      if (face.idleTimeoutSeconds == 0)
        throw UsageError("--idle-timeout must be at least 1 second");
      options.modbus = face;
    } else {
      throw UsageError("no face chosen: serve Modbus TCP with --modbus [ADDR:PORT]");
    }
  } catch (const UsageError& error) {
    std::cerr << "rq207-gateway: " << error.what() << "\nRun with --help for more information.\n";
    return 2;
  }
  return std::nullopt;
}

}  // namespace rq207gw
