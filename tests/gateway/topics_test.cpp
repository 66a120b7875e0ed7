// SPDX-License-Identifier: MIT
// rq207-gateway's MQTT topics and payloads without a broker: which topics are
// commands, which payloads are values, which station names are refused, and
// the instance stamp read back from the info document.
#include <gtest/gtest.h>

#include <string>
#include <variant>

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

TEST(MqttTopics, StationNamesThatWouldBreakTopicsAreRefused) {
  for (const char* good : {"s01", "line-3.press_a", "Ümlaut"}) {
    EXPECT_FALSE(StationNameProblem(good)) << good;
  }
  const std::string bad[] = {"", "a/b", "a+b", "a#", "a b", "a\tb", "a\x7f", std::string(65, 'x')};
  for (const auto& name : bad) {
    EXPECT_TRUE(StationNameProblem(name)) << Printable(name);
  }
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

}  // namespace
}  // namespace rq207gw
