// SPDX-License-Identifier: MIT
// The MQTT face's topics and payloads, apart from any broker: the topic of
// each piece of state, the check of a station name, the reading of a
// command's topic and payload, the retained `info` document, the instance
// stamp read back from it, and the names of the Home Assistant discovery
// topics (ha_discovery.h writes their documents). Pure functions, so that
// the unit tests and the fuzzer take them without a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace rq207gw {

inline constexpr char kTopicRoot[] = "rq207";
// A command payload longer than this is refused unread: the longest valid one
// is "0b" and eight digits, with room for leading zeros.
inline constexpr std::size_t kMaxCommandPayload = 64;

// Why `name` cannot be a station name (empty, too long, not UTF-8, or
// holding a topic separator, a wildcard, a blank or a control character),
// or nothing.
std::optional<std::string> StationNameProblem(std::string_view name);

// rq207/<station>/dev<index>
std::string DeviceTopicBase(std::string_view station, int deviceIndex);

// The discovery prefix Home Assistant listens on unless told otherwise.
inline constexpr char kDefaultDiscoveryPrefix[] = "homeassistant";

// Why `prefix` cannot be a discovery prefix (empty, too long, not UTF-8, a
// wildcard, a control character, or a '/' at either end), or nothing.
std::optional<std::string> DiscoveryPrefixProblem(std::string_view prefix);

// rq207_<station>_dev<index> with every byte outside [a-zA-Z0-9_-] made '_',
// as Home Assistant takes only those in a discovery topic's node id.
std::string DiscoveryNodeId(std::string_view station, int deviceIndex);

// <prefix>/<component>/<nodeId>/<objectId>/config
std::string DiscoveryTopic(std::string_view prefix, std::string_view component,
                           std::string_view nodeId, std::string_view objectId);

// The output channel of a command topic <base>/do/<ch>/set, or nothing when
// `topic` is not one below `base`.
std::optional<int> CommandChannel(std::string_view topic, std::string_view base);

// A command's payload as the byte to write, or the reason it is refused.
using CommandValue = std::variant<std::uint8_t, std::string>;
CommandValue ParseCommandPayload(std::string_view payload);

// `bytes` shown safely in a log line or an `error` message: printable ASCII
// as it is, anything else as \xNN, cut after `limit` bytes.
std::string Printable(std::string_view bytes, std::size_t limit = 32);

// Who publishes a station's state: a random id and the start time, so that of
// two gateways started for the same station the older can tell it is older.
struct InstanceStamp {
  std::string id;           // 16 hex digits
  long long startedMs = 0;  // Unix time of the start, milliseconds
  bool operator==(const InstanceStamp&) const = default;
};
// True when `a` started before `b` (ties broken by id, so exactly one of
// two different stamps is older).
bool IsOlder(const InstanceStamp& a, const InstanceStamp& b);

struct InfoFields {
  std::string station;
  int device = 0;
  std::string cardInfo;  // RQ207_Info's text, empty while the card is away
  int channels = 0;
  int pollMs = 0;
  int heartbeatSeconds = 0;
  std::string version;
  InstanceStamp instance;
};
std::string InfoJson(const InfoFields& fields);
// The stamp in an `info` document, or nothing for anything else.
std::optional<InstanceStamp> InstanceOf(std::string_view infoJson);

}  // namespace rq207gw
