// SPDX-License-Identifier: MIT
// rq207-gateway's MQTT topics and payloads without a broker: which topics are
// commands, which payloads are values, which station names are refused, and
// the instance stamp read back from the info document, and the Home Assistant
// discovery topics and documents.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <variant>

#include "ha_discovery.h"
#include "mqtt_topics.h"

namespace rq207gw {
namespace {

TEST(MqttTopics, CommandChannelOnlyForTheExactTopic) {
  const std::string base = DeviceTopicBase("st1", 12);
  EXPECT_EQ(base, "rq207/st1/dev12");
  struct Case {
    std::string topic;
    std::optional<int> channel;
  };
  const Case cases[] = {
      {base + "/do/0/set", 0},          {base + "/do/3/set", 3},
      {base + "/do/4/set", {}},         {base + "/do/00/set", {}},
      {base + "/do//set", {}},          {base + "/do/0/set/", {}},
      {base + "/di/0/set", {}},         {base + "/do/0", {}},
      {"rq207/st1/dev1/do/0/set", {}},  {"rq207/st1/dev123/do/0/set", {}},
      {"rq207/st2/dev12/do/0/set", {}}, {"", {}},
  };
  for (const auto& [topic, channel] : cases)
    EXPECT_EQ(CommandChannel(topic, base), channel) << topic;
}

TEST(MqttTopics, PayloadsInThreeNotationsAndNothingElse) {
  const std::pair<std::string, int> accepted[] = {
      {"0", 0}, {"255", 255}, {"0xff", 255}, {"0XA5", 0xA5}, {"0b10000001", 0x81}, {"007", 7}};
  for (const auto& [payload, value] : accepted) {
    const CommandValue parsed = ParseCommandPayload(payload);
    ASSERT_TRUE(std::holds_alternative<std::uint8_t>(parsed)) << payload;
    EXPECT_EQ(std::get<std::uint8_t>(parsed), value) << payload;
  }
  const std::string refused[] = {"",
                                 "256",
                                 "-1",
                                 " 5",
                                 "5 ",
                                 "0x1ff",
                                 "abc",
                                 "0x",
                                 "0b2",
                                 "+1",
                                 "1.0",
                                 "1e2",
                                 "5\n",
                                 std::string("5\0", 2),
                                 std::string(kMaxCommandPayload + 1, '1')};
  for (const auto& payload : refused) {
    const CommandValue parsed = ParseCommandPayload(payload);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << Printable(payload);
    // The reason shows the payload safely: no control byte reaches a message.
    for (const char c : std::get<std::string>(parsed)) {
      EXPECT_TRUE(c >= 0x20 && c < 0x7f) << Printable(payload);
    }
  }
}

// Topics must be UTF-8: a broker drops a client that publishes on anything
// else, so a station name that is not, or that holds a control character,
// is refused at start.
const std::string kNotTopicText[] = {
    "a\xff",             // not UTF-8 at all (a Latin-1 host name)
    "a\xc3",             // cut off
    "\xc0\xafx",         // an overlong '/'
    "\xed\xa0\x80",      // a surrogate
    "\xf4\x90\x80\x80",  // past U+10FFFF
    "a\xc2\x85",         // NEL, a C1 control
};

TEST(MqttTopics, StationNamesThatWouldBreakTopicsAreRefused) {
  for (const char* good : {"s01", "line-3.press_a", "Ümlaut", "测试台", "\xf0\x9f\x94\xa7"}) {
    EXPECT_FALSE(StationNameProblem(good)) << good;
  }
  const std::string bad[] = {"", "a/b", "a+b", "a#", "a b", "a\tb", "a\x7f", std::string(65, 'x')};
  for (const auto& name : bad) {
    EXPECT_TRUE(StationNameProblem(name)) << Printable(name);
  }
  for (const auto& name : kNotTopicText) {
    EXPECT_TRUE(StationNameProblem(name)) << Printable(name);
    EXPECT_TRUE(DiscoveryPrefixProblem(name)) << Printable(name);
  }
}

// A UTF-8 station name reads back as itself from `info`; bytes of the
// card's text that are not UTF-8 become code points of their own.
TEST(MqttTopics, InfoKeepsUtf8TextAndEscapesOtherBytes) {
  InfoFields fields;
  fields.station = "测试台-Ü";
  fields.cardInfo = std::string("RQ\xc3\x9c\xb0\xe6\xb5", 7);
  const auto info = nlohmann::json::parse(InfoJson(fields));
  EXPECT_EQ(info.at("station"), fields.station);
  EXPECT_EQ(info.at("card"), "RQ\u00dc\u00b0\u00e6\u00b5");
}

TEST(MqttTopics, InstanceStampRoundTripsAndOrders) {
  InfoFields fields;
  fields.station = "st\"1";
  fields.cardInfo = std::string("RQ207\x01\xff", 7);
  fields.instance = {"0123456789abcdef", 1700000000123};
  const std::string json = InfoJson(fields);
  // Quotes and bytes outside printable ASCII are escaped.
  EXPECT_NE(json.find(R"("st\"1")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"(RQ207\u0001\u00ff)"), std::string::npos) << json;
  EXPECT_EQ(InstanceOf(json), fields.instance);

  for (const char* other : {"", "{}", R"({"instance":"0123","started_ms":5})",
                            R"({"instance":"0123456789ABCDEF","started_ms":5})",
                            R"({"instance":"0123456789abcdef","started_ms":-5})",
                            R"({"instance":"0123456789abcdef"})"}) {
    EXPECT_FALSE(InstanceOf(other)) << other;
  }
  const InstanceStamp early{"ffffffffffffffff", 1}, late{"0000000000000000", 2};
  EXPECT_TRUE(IsOlder(early, late));
  EXPECT_FALSE(IsOlder(late, early));
  const InstanceStamp sameTime{"0000000000000001", 1};
  EXPECT_NE(IsOlder(early, sameTime), IsOlder(sameTime, early));
}

TEST(MqttTopics, DiscoveryNodeIdsAndTopicsTakeOnlyWhatHomeAssistantAccepts) {
  const std::pair<std::string, std::string> nodeIds[] = {
      {"s01", "rq207_s01_dev3"},
      {"line-3.press_a", "rq207_line-3_press_a_dev3"},
      {"a:b@c", "rq207_a_b_c_dev3"},
      {"\xc3\x9cml", "rq207___ml_dev3"},  // each byte of a UTF-8 letter
  };
  for (const auto& [station, nodeId] : nodeIds) EXPECT_EQ(DiscoveryNodeId(station, 3), nodeId);
  EXPECT_EQ(DiscoveryTopic("homeassistant", "number", "rq207_s01_dev0", "do1"),
            "homeassistant/number/rq207_s01_dev0/do1/config");
  EXPECT_EQ(DiscoveryTopic("site/ha", "sensor", "n", "di0"), "site/ha/sensor/n/di0/config");

  for (const char* good : {"homeassistant", "site/ha", "ha-2", "Ümlaut"}) {
    EXPECT_FALSE(DiscoveryPrefixProblem(good)) << good;
  }
  const std::string bad[] = {
      "", "/ha", "ha/", "/", "h+a", "ha/#", "h\na", "h\x7f", std::string(65, 'h')};
  for (const auto& prefix : bad) {
    EXPECT_TRUE(DiscoveryPrefixProblem(prefix)) << Printable(prefix);
  }
  EXPECT_FALSE(DiscoveryPrefixProblem(std::string(64, 'h')));
}

TEST(MqttTopics, DiscoveryDocumentsNameTheDevicesOwnTopics) {
  // A quote and a letter beyond ASCII, as a host name may hold.
  const std::string station = "p\"3.\xc3\x9c";
  const auto messages = DiscoveryMessages({"ha", station, 2, "1.2.3"});
  const std::string base = DeviceTopicBase(station, 2);
  const std::string nodeId = DiscoveryNodeId(station, 2);
  std::set<std::string> topics, uniqueIds;
  for (const auto& [topic, payload] : messages) {
    ASSERT_TRUE(nlohmann::json::accept(payload)) << topic << ": " << Printable(payload, 400);
    const auto document = nlohmann::json::parse(payload);
    EXPECT_TRUE(topic.starts_with("ha/")) << topic;
    EXPECT_NE(topic.find("/" + nodeId + "/"), std::string::npos) << topic;
    topics.insert(topic);
    uniqueIds.insert(document.at("unique_id").get<std::string>());
    EXPECT_EQ(document.at("device").at("identifiers"), nlohmann::json::array({nodeId}));
    EXPECT_EQ(document.at("device").at("name"), "RQ207 " + station + " dev2");
    EXPECT_EQ(document.at("availability_topic"), base + "/status");
    EXPECT_TRUE(document.at("state_topic").get<std::string>().starts_with(base + "/")) << topic;
  }
  // 4 inputs, 4 outputs and the card, none announced twice.
  EXPECT_EQ(messages.size(), 9u);
  EXPECT_EQ(topics.size(), messages.size());
  EXPECT_EQ(uniqueIds.size(), messages.size());

  // The options refuse a station name that is not UTF-8; the documents of
  // one still come out as valid JSON, not as an exception.
  for (const auto& [topic, payload] : DiscoveryMessages({"ha", "\xff", 0, "1"})) {
    EXPECT_TRUE(nlohmann::json::accept(payload)) << Printable(payload, 400);
  }
}

}  // namespace
}  // namespace rq207gw
