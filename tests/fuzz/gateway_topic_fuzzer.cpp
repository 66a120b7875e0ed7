// SPDX-License-Identifier: MIT
// libFuzzer target: any bytes as an MQTT topic and payload to rq207-gateway's
// MQTT parsing (mqtt_topics.h), with what it accepts held against what it
// means: an accepted payload is a value that prints back to itself, an
// accepted command topic is exactly <base>/do/<ch>/set, every refusal reason
// is printable, and a station name that passes makes topics without
// wildcards whose info document gives back its stamp.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "mqtt_topics.h"
#include "values.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool AllPrintable(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rq207gw;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Up to the first zero byte: the topic (and a station name); after it: the payload.
  const std::size_t split = input.find('\0');
  const std::string_view topic = input.substr(0, split);
  const std::string_view payload =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const CommandValue value = ParseCommandPayload(payload);
  if (const auto* byte = std::get_if<std::uint8_t>(&value)) {
    Check(!payload.empty() && payload.size() <= kMaxCommandPayload);
    Check(rq207cli::ParseByte(payload) == *byte);
    const CommandValue again = ParseCommandPayload(std::to_string(*byte));
    Check(std::holds_alternative<std::uint8_t>(again) && std::get<std::uint8_t>(again) == *byte);
  } else {
    Check(AllPrintable(std::get<std::string>(value)));
  }
  Check(AllPrintable(Printable(input)));

  const std::string base = DeviceTopicBase("st", 3);
  if (const auto channel = CommandChannel(topic, base)) {
    Check(*channel >= 0 && *channel < 4);
    Check(topic == base + "/do/" + std::to_string(*channel) + "/set");
  }

  if (const auto stamp = InstanceOf(input)) {
    Check(stamp->id.size() == 16 && stamp->startedMs >= 0);
  }

  if (!StationNameProblem(topic)) {
    const std::string station(topic);
    const std::string stationBase = DeviceTopicBase(station, 0);
    Check(stationBase.find_first_of("+#") == std::string::npos);
    Check(stationBase == std::string(kTopicRoot) + "/" + station + "/dev0");
    InfoFields fields;
    fields.station = station;
    fields.cardInfo = std::string(payload.substr(0, 32));
    fields.instance = {"00112233445566ff", 42};
    Check(InstanceOf(InfoJson(fields)) == fields.instance);
  }
  return 0;
}
