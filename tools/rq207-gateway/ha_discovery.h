// SPDX-License-Identifier: MIT
// The Home Assistant MQTT discovery documents of one served device: a sensor
// per input channel, a number per output channel and a binary sensor for the
// card, grouped as one device and available while the gateway's `status` is
// `online`. Pure functions (the topics come from mqtt_topics.h), so that the
// unit tests take them without a broker.
#pragma once

#include <string>
#include <vector>

namespace rq207gw {

// What an output's number sends: Home Assistant's number gives a float
// ("51.0"), which the gateway refuses as a command; this makes it "51".
inline constexpr char kDiscoveryCommandTemplate[] = "{{ value | int }}";

struct DiscoveryFields {
  std::string prefix;  // checked by DiscoveryPrefixProblem
  std::string station;
  int device = 0;
  std::string version;  // the gateway's, shown as the device's software version
};

struct DiscoveryMessage {
  std::string topic;    // <prefix>/<component>/<node id>/<object id>/config
  std::string payload;  // the JSON document, retained
};

std::vector<DiscoveryMessage> DiscoveryMessages(const DiscoveryFields& fields);

}  // namespace rq207gw
