// SPDX-License-Identifier: MIT
// Topic names, command parsing, the `info` document and the discovery topic
// names (mqtt_topics.h).
#include "mqtt_topics.h"

#include <charconv>

#include "card_core.h"
#include "values.h"

namespace rq207gw {

namespace {

// Long enough for any host name, short enough that every topic stays far
// below the broker's limits.
constexpr std::size_t kMaxStationName = 64;
// As for a station: ample for any broker's namespace layout.
constexpr std::size_t kMaxDiscoveryPrefix = 64;

// The length of the well-formed UTF-8 sequence at text[at] (1 to 4), or 0
// when the bytes there are not one: a stray continuation byte, an overlong
// form, a surrogate, a code point past U+10FFFF or a cut-off sequence.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // overlong
    if (lead == 0xed) high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // overlong
    if (lead == 0xf4) high = 0x8f;  // past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

// Why a topic level of the user's is not one MQTT allows: not UTF-8, or a
// control character (C0, DEL or C1), which MQTT topics should not hold.
std::optional<std::string> TopicTextProblem(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8SequenceAt(text, at);
    if (length == 0) return "is not UTF-8";
    const auto lead = static_cast<unsigned char>(text[at]);
    const bool c1 = lead == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0;
    if (lead < 0x20 || lead == 0x7f || c1) return "holds a control character";
    at += length;
  }
  return std::nullopt;
}

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    const std::size_t length = Utf8SequenceAt(text, at);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f || length == 0) {
      // A control character, or a byte that is not part of UTF-8 text (a
      // card's information in some other encoding), as a code point of its
      // own: whatever the card reports, the document stays valid UTF-8.
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out.append(text.substr(at, length));  // UTF-8 text, a station's name
      at += length;
      continue;
    }
    ++at;
  }
  out += '"';
  return out;
}

}  // namespace

std::optional<std::string> StationNameProblem(std::string_view name) {
  if (name.empty()) return "is empty";
  if (name.size() > kMaxStationName) {
    return "is longer than " + std::to_string(kMaxStationName) + " characters";
  }
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '+' || c == '#') {
      return std::string("holds '") + c + "' (a topic separator or wildcard)";
    }
    if (byte <= 0x20 || byte == 0x7f) return "holds a blank or a control character";
  }
  return TopicTextProblem(name);
}

std::string DeviceTopicBase(std::string_view station, int deviceIndex) {
  return std::string(kTopicRoot) + "/" + std::string(station) + "/dev" +
         std::to_string(deviceIndex);
}

std::optional<std::string> DiscoveryPrefixProblem(std::string_view prefix) {
  if (prefix.empty()) return "is empty";
  if (prefix.size() > kMaxDiscoveryPrefix) {
    return "is longer than " + std::to_string(kMaxDiscoveryPrefix) + " characters";
  }
  if (prefix.front() == '/' || prefix.back() == '/') {
    return "starts or ends with '/' (the topics add their own)";
  }
  for (const char c : prefix) {
    if (c == '+' || c == '#') return std::string("holds '") + c + "' (a topic wildcard)";
  }
  return TopicTextProblem(prefix);
}

std::string DiscoveryNodeId(std::string_view station, int deviceIndex) {
  std::string id = "rq207_" + std::string(station) + "_dev" + std::to_string(deviceIndex);
  for (char& c : id) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (!kept) c = '_';
  }
  return id;
}

std::string DiscoveryTopic(std::string_view prefix, std::string_view component,
                           std::string_view nodeId, std::string_view objectId) {
  std::string topic(prefix);
  for (const std::string_view level : {component, nodeId, objectId, std::string_view("config")}) {
    topic += '/';
    topic += level;
  }
  return topic;
}

std::optional<int> CommandChannel(std::string_view topic, std::string_view base) {
  constexpr std::string_view kMiddle = "/do/";
  constexpr std::string_view kEnd = "/set";
  if (topic.size() != base.size() + kMiddle.size() + 1 + kEnd.size()) return std::nullopt;
  if (!topic.starts_with(base) || !topic.ends_with(kEnd)) return std::nullopt;
  if (topic.substr(base.size(), kMiddle.size()) != kMiddle) return std::nullopt;
  const char digit = topic[base.size() + kMiddle.size()];
  if (digit < '0' || digit >= '0' + kChannelCount) return std::nullopt;
  return digit - '0';
}

CommandValue ParseCommandPayload(std::string_view payload) {
  if (payload.empty()) return std::string("empty payload");
  if (payload.size() > kMaxCommandPayload) {
    return "payload of " + std::to_string(payload.size()) + " bytes is not a value 0-255";
  }
  try {
    return static_cast<std::uint8_t>(rq207cli::ParseByte(payload, "payload"));
  } catch (const rq207cli::UsageError&) {
    return "'" + Printable(payload) + "' is not a value 0-255 (decimal, 0x hex or 0b binary)";
  }
}

std::string Printable(std::string_view bytes, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      out += static_cast<char>(byte);
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  if (bytes.size() > limit) out += "...";
  return out;
}

bool IsOlder(const InstanceStamp& a, const InstanceStamp& b) {
  if (a.startedMs != b.startedMs) return a.startedMs < b.startedMs;
  return a.id < b.id;
}

std::string InfoJson(const InfoFields& fields) {
  return "{\"station\":" + JsonString(fields.station) +
         ",\"device\":" + std::to_string(fields.device) +
         ",\"card\":" + JsonString(fields.cardInfo) +
         ",\"channels\":" + std::to_string(fields.channels) +
         ",\"poll_ms\":" + std::to_string(fields.pollMs) +
         ",\"heartbeat_s\":" + std::to_string(fields.heartbeatSeconds) +
         ",\"version\":" + JsonString(fields.version) +
         ",\"instance\":" + JsonString(fields.instance.id) +
         ",\"started_ms\":" + std::to_string(fields.instance.startedMs) + "}";
}

std::optional<InstanceStamp> InstanceOf(std::string_view infoJson) {
  // Only the gateway's own documents matter: the two fields are found by
  // their exact form as InfoJson writes them, and anything else is no stamp.
  constexpr std::string_view kId = "\"instance\":\"";
  constexpr std::string_view kStarted = "\"started_ms\":";
  constexpr std::size_t kIdDigits = 16;
  const std::size_t idAt = infoJson.find(kId);
  const std::size_t startedAt = infoJson.find(kStarted);
  if (idAt == std::string_view::npos || startedAt == std::string_view::npos) return std::nullopt;
  InstanceStamp stamp;
  const std::string_view id = infoJson.substr(idAt + kId.size(), kIdDigits + 1);
  if (id.size() != kIdDigits + 1 || id.back() != '"') return std::nullopt;
  for (const char c : id.substr(0, kIdDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  stamp.id = id.substr(0, kIdDigits);
  const std::string_view digits = infoJson.substr(startedAt + kStarted.size());
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), stamp.startedMs);
  if (error != std::errc() || end == digits.data() || stamp.startedMs < 0) return std::nullopt;
  return stamp;
}

}  // namespace rq207gw
