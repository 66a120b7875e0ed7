// SPDX-License-Identifier: MIT
// Parses and checks rq207-gateway's command line with CLI11 (options.h).
#include "options.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "mqtt_topics.h"
#include "values.h"

namespace rq207gw {

using rq207cli::ParseNumber;
using rq207cli::UsageError;

namespace {

constexpr int kModbusPort = 502;
constexpr int kLastPort = 65535;
// Unit identifiers 1..247 are the ones every Modbus client can address.
constexpr int kMaxDevices = 247;
// Upper bound for --max-clients; zero is refused after parsing, so the accepted range is 1..1000.
constexpr int kMaxClientsLimit = 1000;
// Upper bound for --idle-timeout, one day; zero is refused after parsing.
constexpr int kMaxIdleSeconds = 86400;

constexpr int kMqttPort = 1883;
constexpr int kMqttTlsPort = 8883;
// ParseNumber only takes a maximum, so the minimum is checked afterwards: "--poll 5" parses, then
// fails against this.
constexpr int kMinPollMs = 10;
constexpr int kMaxPollMs = 60000;
// libmosquitto refuses a keepalive below 5 s.
constexpr int kMinKeepaliveSeconds = 5;
constexpr int kMaxKeepaliveSeconds = 3600;
constexpr int kMaxHeartbeatSeconds = 3600;
// Bound on the bytes read from a password file; a longer file is refused even when its first line
// is short.
constexpr std::size_t kMaxPasswordFile = 4096;

constexpr const char* kDescription =
    "Serves RQ207 cards to the network: a Modbus TCP server (--modbus) and an MQTT client\n"
    "(--mqtt), either or both, in front of the RQ207 library. Exit status: 0 stopped by a\n"
    "signal, 1 could not serve, 2 usage error, 3 another gateway took over the station.";

// An unset variable and one set to the empty string both give "", so either leaves the matching
// option empty.
std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The first line of a password file, without its line end.
std::string ReadPasswordFile(const std::string& path, std::string_view what) {
  // Binary mode keeps a "\r\n" line end intact, so the find below cuts before the "\r" instead of
  // leaving it in the password.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw UsageError(std::string(what) + ": cannot read '" + path + "': " + std::strerror(errno));
  }
  // One byte more than the limit is asked for, so gcount tells a file of exactly 4096 bytes
  // (accepted) from a longer one (4097 read, refused).
  std::string text(kMaxPasswordFile + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxPasswordFile) {
    throw UsageError(std::string(what) + ": '" + path + "' is too long for a password file");
  }
  // Only the first line counts: "secret\r\nrest" becomes "secret".
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  // An empty file, or one whose first line is empty, is refused rather than giving "", which the
  // caller treats as no password at all.
  if (text.empty()) throw UsageError(std::string(what) + ": '" + path + "' holds no password");
  return text;
}

// CLI11 gives an option of an optional value the same "" whether it stood
// alone or was given an empty value: only the command line tells them apart.
bool GivenEmptyValue(int argc, char** argv, std::string_view name) {
  // Starts at 1 to skip the program name.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Past "--" every argument is positional, so an "--ha-discovery=" there does not count.
    if (argument == "--") break;
    // Matches exactly "--ha-discovery=": the rest after the name must be "=" alone, so
    // "--ha-discovery=x" does not count.
    if (argument.starts_with(name) && argument.substr(name.size()) == "=") return true;
    // The separated form: the option followed by an empty argument, as a shell passes for ''.
    if (argument == name && i + 1 < argc && argv[i + 1][0] == '\0') return true;
  }
  return false;
}

std::string DefaultStation() {
  // The array is zeroed and gethostname gets one byte less than its size, so the last byte stays a
  // terminator even for a truncated name.
  char name[256] = {};
  // On failure the station is "", which the caller passes to StationNameProblem and reports as the
  // host name.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

ListenAddress ParseListenAddress(std::string_view text, std::string_view what) {
  const std::string whatText(what);
  std::string host;
  std::string_view portText;
  bool bracketed = false;
  // Bracketed form: "[::1]:1502" gives host "::1" and port text "1502"; "[::1]" alone leaves the
  // port text empty, so port 502.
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
    // Unbracketed text may hold one colon at most; rfind and find disagree only when there are two
    // or more, as in "::1", which is refused.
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
  // Port 0 passes here (range 0..65535), leaving the choice to the system; ParseBrokerAddress
  // refuses 0 instead.
  address.port = portText.empty()
                     ? kModbusPort
                     : static_cast<int>(ParseNumber(portText, whatText + " port", kLastPort));
  // Converted to network byte order once, for whichever family the host turns out to be.
  const auto port = htons(static_cast<std::uint16_t>(address.port));
  // Only literals (and localhost) are taken: libmodbus and the resolver would
  // turn junk such as "01.2.3.4" or a misspelt name into all interfaces or
  // into another machine's address.
  if (!bracketed && host == "localhost") host = "127.0.0.1";
  in_addr ipv4{};
  in6_addr ipv6{};
  // inet_pton returns 1 only for a complete literal, so host names fail both tests and reach the
  // error below.
  if (!bracketed && inet_pton(AF_INET, host.c_str(), &ipv4) == 1) {
    auto* socketAddress = reinterpret_cast<sockaddr_in*>(&address.socketAddress);
    socketAddress->sin_family = AF_INET;
    socketAddress->sin_port = port;
    socketAddress->sin_addr = ipv4;
    // size tells users of the address how much of the sockaddr_storage is filled in.
    address.size = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host.c_str(), &ipv6) == 1) {
    auto* socketAddress = reinterpret_cast<sockaddr_in6*>(&address.socketAddress);
    socketAddress->sin6_family = AF_INET6;
    socketAddress->sin6_port = port;
    socketAddress->sin6_addr = ipv6;
    address.size = sizeof(sockaddr_in6);
    // Brackets are restored only for the display text, so an IPv6 address is shown as
    // "[::1]:1502".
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
  // Splits on commas: "0,3" gives pieces "0" then "3", each parsed and range-checked by
  // ParseDeviceIndex.
  std::size_t start = 0;
  for (;;) {
    // For the last piece comma is npos, and substr with a length past the end takes the rest of
    // the text.
    const std::size_t comma = text.find(',', start);
    const int device = rq207cli::ParseDeviceIndex(text.substr(start, comma - start), what);
    // Linear scan for an earlier equal index: "0,2,0" fails on its third piece with "names device
    // 0 twice".
    for (const int seen : devices) {
      if (seen == device) {
        throw UsageError(std::string(what) + " names device " + std::to_string(device) + " twice");
      }
    }
    devices.push_back(device);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Checked once the whole list is parsed, so a bad or repeated index in an over-long list is
  // reported first.
  if (devices.size() > kMaxDevices) {
    throw UsageError(std::string(what) + ": at most " + std::to_string(kMaxDevices) +
                     " devices (one per Modbus unit 1-247)");
  }
  return devices;
}

BrokerAddress ParseBrokerAddress(std::string_view text, bool tls, std::string_view what) {
  const std::string whatText(what);
  BrokerAddress broker;
  std::string_view portText;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    in6_addr ipv6{};
    // When ']' is missing the host is left empty and the check below refuses the text.
    broker.host = text.substr(1, close == std::string_view::npos ? 0 : close - 1);
    // Unlike ParseListenAddress, a bracketed broker host must be an IPv6 literal: "[broker]" is
    // refused.
    if (close == std::string_view::npos || inet_pton(AF_INET6, broker.host.c_str(), &ipv6) != 1) {
      throw UsageError(whatText + ": '" + std::string(text) + "' is not [IPV6-ADDRESS]:PORT");
    }
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      // After ']' only ':' with a non-empty port may follow: "[::1]x" and "[::1]:" both fail.
      if (rest.front() != ':' || rest.size() == 1) {
        throw UsageError(whatText + ": '" + std::string(text) + "' must be [ADDRESS]:PORT");
      }
      portText = rest.substr(1);
    }
  } else {
    // A second colon means an unbracketed IPv6 address, refused: "broker:1883" passes, "::1" does
    // not.
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
      throw UsageError(whatText + ": write an IPv6 address in brackets, [ADDRESS]:PORT, got '" +
                       std::string(text) + "'");
    }
    broker.host = text.substr(0, colon);
    if (colon != std::string_view::npos) {
      portText = text.substr(colon + 1);
      if (portText.empty()) {
        throw UsageError(whatText + ": '" + std::string(text) + "' lacks a port");
      }
    }
    // A host name or an IPv4 literal: letters, digits, dots and hyphens.
    const bool valid = !broker.host.empty() && broker.host.size() <= 253 &&
                       broker.host.find_first_not_of(
                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
                           std::string::npos;
    if (!valid) {
      throw UsageError(whatText + ": '" + std::string(text) +
                       "' is not HOST[:PORT] (a host name or address, e.g. broker.plant:1883)");
    }
  }
  // The default port follows tls: "broker" gives 1883, or 8883 when the caller has a CA file.
  broker.port = portText.empty()
                    ? (tls ? kMqttTlsPort : kMqttPort)
                    : static_cast<int>(ParseNumber(portText, whatText + " port", kLastPort));
  // A broker needs a real port, so "broker:0" is refused.
  if (broker.port == 0) throw UsageError(whatText + " port must be 1-65535");
  return broker;
}

std::optional<int> ParseCommandLine(int argc, char** argv, GatewayOptions& options) {
  CLI::App app{kDescription, "rq207-gateway"};
  app.set_version_flag("--version", "rq207-gateway " RQ207_VERSION);
  std::vector<std::string> modbusText;
  // Defaults are kept as text so they go through the same ParseNumber range checks as values given
  // on the command line.
  std::string devicesText = "0";
  std::string maxClientsText = "16";
  std::string idleText = "60";
  std::string assumeText;
  bool readOnly = false;
  // expected(0, 1) lets --modbus stand alone; modbusText is then empty or holds "", and the
  // default address is used.
  auto* modbus =
      app.add_option("--modbus", modbusText, "Serve Modbus TCP on ADDR:PORT (alone: 127.0.0.1:502)")
          ->expected(0, 1);
  app.add_option("--devices", devicesText,
                 "Comma list of device indexes (default 0); unit N+1 is the N-th");
  app.add_flag("--read-only", readOnly,
               "Refuse every write (Modbus exception 01, an MQTT `error` message)");
  app.add_option("--max-clients", maxClientsText,
                 "Modbus clients served at once, 1-1000 (default 16)");
  app.add_option("--idle-timeout", idleText,
                 "Seconds before a silent Modbus client is dropped, 1-86400 (default 60)");
  app.add_option("--assume-outputs", assumeText,
                 "Take every output latch as VALUE (0-255) at start instead of unknown");
  std::string mqttText;
  std::string stationText;
  std::string pollText = std::to_string(kDefaultPollMs);
  std::string keepaliveText = "30";
  std::string heartbeatText = "10";
  // Environment values only fill these variables first; a value given on the command line replaces
  // them, so the option wins.
  std::string usernameText = FromEnvironment(kEnvMqttUsername);
  std::string passwordFileText = FromEnvironment(kEnvMqttPasswordFile);
  std::string cafileText = FromEnvironment(kEnvMqttCafile);
  auto* mqtt = app.add_option("--mqtt", mqttText,
                              "Publish to the MQTT broker at HOST[:PORT] (port 1883, 8883 with a "
                              "CA file)");
  app.add_option("--station", stationText,
                 "Station name in the topics rq207/STATION/devN (default: the host name)");
  app.add_option("--poll", pollText,
                 "Input poll period for MQTT in ms, 10-60000 (default " +
                     std::to_string(kDefaultPollMs) + ")");
  app.add_option("--mqtt-keepalive", keepaliveText,
                 "MQTT keepalive in seconds, 5-3600 (default 30); the broker sends the last "
                 "will after 1.5 times this");
  app.add_option("--mqtt-heartbeat", heartbeatText,
                 "Seconds between heartbeat messages, 1-3600 (default 10)");
  app.add_option("--mqtt-username", usernameText,
                 std::string("MQTT user name (or ") + kEnvMqttUsername + ")");
  app.add_option("--mqtt-password-file", passwordFileText,
                 std::string("File whose first line is the MQTT password (or ") +
                     kEnvMqttPasswordFile + ", or the password itself in " + kEnvMqttPassword +
                     "); never on the command line");
  app.add_option("--mqtt-cafile", cafileText,
                 std::string("CA certificates (PEM) for MQTT over TLS, with peer and host-name "
                             "verification (or ") +
                     kEnvMqttCafile + ")");
  std::vector<std::string> discoveryText;
  auto* discovery = app.add_option("--ha-discovery", discoveryText,
                                   std::string("Announce each device to Home Assistant (MQTT "
                                               "discovery) under PREFIX (alone: ") +
                                       kDefaultDiscoveryPrefix + ")")
                        ->expected(0, 1);
  // Taken only to refuse it without echoing the password into a log.
  std::string passwordOnCommandLine;
  // Group "" keeps it out of --help; its value is never used, only whether it appeared.
  auto* passwordOption = app.add_option("--mqtt-password", passwordOnCommandLine)->group("");
  app.add_flag("-v,--verbose", options.verbose, "Log every request");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports --help and --version as parse errors too; app.exit prints the help, version or
    // message and returns 0 for the first two, which stays 0, while every other parse error
    // becomes exit status 2.
    const int status = app.exit(error);
    return status == 0 ? 0 : 2;
  }
  try {
    // Devices and --assume-outputs are parsed whatever faces are chosen, so a bad --devices fails
    // even with only --mqtt.
    options.core.devices = ParseDeviceList(devicesText, "--devices");
    if (!assumeText.empty()) {
      options.core.assumeOutputs =
          static_cast<std::uint8_t>(rq207cli::ParseByte(assumeText, "--assume-outputs"));
    }
    // count() is how often the option appeared, so --modbus with no value still chooses the face.
    if (modbus->count() > 0) {
      ModbusOptions face;
      // "--modbus=" with an empty value also takes the default address, since front() is then "".
      face.address = ParseListenAddress(modbusText.empty() || modbusText.front().empty()
                                            ? kDefaultModbusAddress
                                            : modbusText.front(),
                                        "--modbus");
      // --read-only is copied into each face that is chosen; both read the same flag.
      face.readOnly = readOnly;
      // --max-clients and --idle-timeout are parsed and checked only when --modbus is given.
      face.maxClients =
          static_cast<int>(ParseNumber(maxClientsText, "--max-clients", kMaxClientsLimit));
      if (face.maxClients == 0) throw UsageError("--max-clients must be at least 1");
      face.idleTimeoutSeconds =
          static_cast<int>(ParseNumber(idleText, "--idle-timeout", kMaxIdleSeconds));
      if (face.idleTimeoutSeconds == 0)
        throw UsageError("--idle-timeout must be at least 1 second");
      options.modbus = face;
    }
    // Checked after the Modbus face and before the MQTT one, so the refusal happens whether or not
    // --mqtt was given.
    if (passwordOption->count() > 0) {
      throw UsageError(std::string("--mqtt-password: a password is never taken on the command line "
                                   "(any user sees it in ps); use --mqtt-password-file or ") +
                       kEnvMqttPassword);
    }
    if (mqtt->count() > 0) {
      MqttOptions face;
      // The CA file is set before the broker is parsed because its presence picks the default
      // port, 8883 instead of 1883.
      face.cafile = cafileText;
      face.broker = ParseBrokerAddress(mqttText, !face.cafile.empty(), "--mqtt");
      // With no --station the host name is used; if that fails the check, the message adds a hint
      // to give --station.
      face.station = stationText.empty() ? DefaultStation() : stationText;
      if (const auto problem = StationNameProblem(face.station)) {
        throw UsageError("--station: '" + Printable(face.station) + "' " + *problem +
                         (stationText.empty() ? " (it is the host name; give --station)" : ""));
      }
      // The range here is 0..60000; the lower bound is checked next.
      face.pollMs = static_cast<int>(ParseNumber(pollText, "--poll", kMaxPollMs));
      if (face.pollMs < kMinPollMs) {
        throw UsageError("--poll must be " + std::to_string(kMinPollMs) + "-" +
                         std::to_string(kMaxPollMs) + " ms");
      }
      face.keepaliveSeconds =
          static_cast<int>(ParseNumber(keepaliveText, "--mqtt-keepalive", kMaxKeepaliveSeconds));
      if (face.keepaliveSeconds < kMinKeepaliveSeconds) {
        throw UsageError("--mqtt-keepalive must be at least " +
                         std::to_string(kMinKeepaliveSeconds) + " seconds");
      }
      face.heartbeatSeconds =
          static_cast<int>(ParseNumber(heartbeatText, "--mqtt-heartbeat", kMaxHeartbeatSeconds));
      if (face.heartbeatSeconds == 0) throw UsageError("--mqtt-heartbeat must be at least 1");
      face.username = usernameText;
      // A password file, from the option or its variable, takes precedence; only without one is
      // the password taken from the environment variable itself.
      if (!passwordFileText.empty()) {
        face.password = ReadPasswordFile(passwordFileText, "--mqtt-password-file");
      } else {
        face.password = FromEnvironment(kEnvMqttPassword);
      }
      // An empty password means none, so a user name alone is accepted but a password alone is
      // refused.
      if (!face.password.empty() && face.username.empty()) {
        throw UsageError("--mqtt-password-file: a password needs --mqtt-username");
      }
      // access is checked now so an unreadable CA file is a usage error at start; errno left by
      // access gives the reason.
      if (!face.cafile.empty() && access(face.cafile.c_str(), R_OK) != 0) {
        throw UsageError("--mqtt-cafile: cannot read '" + face.cafile +
                         "': " + std::strerror(errno));
      }
      face.readOnly = readOnly;
      if (discovery->count() > 0) {
        // Tells bare "--ha-discovery" (default prefix) from an explicit empty one, as CLI11 gives
        // "" for both; "--ha-discovery=" keeps "" and is judged by DiscoveryPrefixProblem.
        const bool alone =
            discoveryText.empty() ||
            (discoveryText.front().empty() && !GivenEmptyValue(argc, argv, "--ha-discovery"));
        face.discoveryPrefix = alone ? kDefaultDiscoveryPrefix : discoveryText.front();
        if (const auto problem = DiscoveryPrefixProblem(*face.discoveryPrefix)) {
          throw UsageError("--ha-discovery: '" + Printable(*face.discoveryPrefix) + "' " +
                           *problem);
        }
      }
      options.mqtt = face;
    } else if (discovery->count() > 0) {
      throw UsageError("--ha-discovery announces the MQTT face: give --mqtt HOST[:PORT] too");
    }
    // At least one face is required; --devices alone leads here and exit status 2.
    if (!options.modbus && !options.mqtt) {
      throw UsageError(
          "no face chosen: serve Modbus TCP with --modbus [ADDR:PORT], publish to MQTT with "
          "--mqtt HOST[:PORT], or both");
    }
  } catch (const UsageError& error) {
    // Every UsageError from the checks above ends here with its message and exit status 2.
    std::cerr << "rq207-gateway: " << error.what() << "\nRun with --help for more information.\n";
    return 2;
  }
  // nullopt tells the caller the options are complete and it should go on to serve.
  return std::nullopt;
}

}  // namespace rq207gw
