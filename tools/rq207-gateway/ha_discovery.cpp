// SPDX-License-Identifier: MIT
// The Home Assistant discovery documents, with nlohmann::json (ha_discovery.h).
#include "ha_discovery.h"

#include <nlohmann/json.hpp>

#include "card_core.h"
#include "mqtt_topics.h"

namespace rq207gw {

std::vector<DiscoveryMessage> DiscoveryMessages(const DiscoveryFields& fields) {
  const std::string base = DeviceTopicBase(fields.station, fields.device);
  const std::string nodeId = DiscoveryNodeId(fields.station, fields.device);
  // The card has no maker's name in this tree, so none is claimed.
  const nlohmann::json device = {
      {"identifiers", {nodeId}},
      {"name", "RQ207 " + fields.station + " dev" + std::to_string(fields.device)},
      {"model", "RQ207"},
      {"sw_version", fields.version},
  };
  // Every entity is unavailable while the gateway is away (its last will).
  const auto entity = [&](std::string_view objectId, std::string name) {
    return nlohmann::json{
        {"name", std::move(name)},
        {"unique_id", nodeId + "_" + std::string(objectId)},
        {"availability_topic", base + "/status"},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
        {"qos", 1},
        {"device", device},
    };
  };

  std::vector<DiscoveryMessage> messages;
  const auto add = [&](std::string_view component, std::string_view objectId,
                       const nlohmann::json& document) {
    // The options refuse a station name that is not UTF-8; should one come
    // here all the same, its bad bytes become U+FFFD rather than an
    // exception.
    messages.push_back({DiscoveryTopic(fields.prefix, component, nodeId, objectId),
                        document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
  };
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const std::string number = std::to_string(channel);
    auto input = entity("di" + number, "DI " + number);
    input["state_topic"] = base + "/di/" + number;
    add("sensor", "di" + number, input);
  }
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const std::string number = std::to_string(channel);
    auto output = entity("do" + number, "DO " + number);
    output["state_topic"] = base + "/do/" + number;
    output["command_topic"] = base + "/do/" + number + "/set";
    output["command_template"] = kDiscoveryCommandTemplate;
    // The gateway empties `do/<ch>` while it does not know the latch; "None"
    // is the number's reset payload, so Home Assistant shows it as unknown
    // instead of keeping the old value.
    output["value_template"] = "{{ value if value else 'None' }}";
    output["min"] = 0;
    output["max"] = 255;
    output["step"] = 1;
    output["mode"] = "box";
    output["retain"] = false;
    add("number", "do" + number, output);
  }
  auto card = entity("card", "Card");
  card["state_topic"] = base + "/card";
  card["payload_on"] = "error";
  card["payload_off"] = "ok";
  card["device_class"] = "problem";
  card["entity_category"] = "diagnostic";
  add("binary_sensor", "card", card);
  return messages;
}

}  // namespace rq207gw
