// SPDX-License-Identifier: MIT
// The simulated device on its own, as both hosts (the daemon, the Windows
// driver) use it: which handles still reach the card across unplug and
// replug, and that an answer changes the device only once it is committed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "device/simulated_device.h"
#include "request_message.h"

namespace rq207sim {
namespace {

// The port and byte every write case uses; a new card reads 0 at kPort before any commit, so
// finding kValue there afterwards can only come from a committed write.
constexpr std::uint8_t kPort = 5;
constexpr std::uint8_t kValue = 0x3C;
// Armed through FailNext in each case; the reply must carry it as its status, and FailStatus must
// still return it after prepare and commit.
constexpr std::uint32_t kFailStatus = 1167;  // device not connected

std::vector<std::uint8_t> WriteMessage() { return PortMessage(kWritePortCommand, kPort, kValue); }

// A generation taken while plugged stands for a handle: Reaches holds only while plugged and for
// the current generation, so an unplug ends every earlier generation and a later Plug cannot bring
// one back. Plug and Unplug return false when nothing changes.
TEST(SimulatedDevice, OnlyHandlesOpenedSinceTheLastUnplugReachTheCard) {
  SimulatedDevice device;
  EXPECT_FALSE(device.Reaches(device.Generation())) << "a new device starts unplugged";
  EXPECT_TRUE(device.Plug());
  EXPECT_FALSE(device.Plug()) << "plugged in already";
  const std::uint32_t beforeUnplug = device.Generation();
  EXPECT_TRUE(device.Reaches(beforeUnplug));

  EXPECT_TRUE(device.Unplug());
  EXPECT_FALSE(device.Reaches(beforeUnplug));
  EXPECT_FALSE(device.Reaches(device.Generation())) << "nothing reaches an unplugged card";
  EXPECT_FALSE(device.Unplug()) << "unplugged already";

  EXPECT_TRUE(device.Plug());
  EXPECT_FALSE(device.Reaches(beforeUnplug)) << "a replug does not revive old handles";
  EXPECT_TRUE(device.Reaches(device.Generation()));
}

// One row of the prepare/commit table: failNext is armed before the message; status, latchAfter
// (at kPort) and failNextAfter are what the reply and the device must show.
struct AnswerCase {
  const char* name;
  std::uint32_t failNext;
  bool malformed;  // a message that is no request, instead of a write
  bool commit;
  std::uint32_t status;
  std::uint8_t latchAfter;
  std::uint32_t failNextAfter;
};

class DeviceAnswers : public testing::TestWithParam<AnswerCase> {};

// PrepareMessage only works out the answer; Commit applies it, storing the written byte or using
// up one armed failure. For failNext 2 with commit, the reply is kFailStatus, the latch stays 0
// and one failure is left.
TEST_P(DeviceAnswers, ChangeTheDeviceOnlyWhenCommitted) {
  const AnswerCase& c = GetParam();
  SimulatedDevice device;
  device.Plug();
  device.FailNext(c.failNext, kFailStatus);
  const std::vector<std::uint8_t> message =
      c.malformed ? std::vector<std::uint8_t>{1, 2, 3} : WriteMessage();

  const DeviceAnswer answer = device.PrepareMessage(message);
  EXPECT_EQ(answer.reply.status, c.status);
  EXPECT_EQ(answer.reply.count, 0u);
  EXPECT_EQ(answer.failedByFailNext, c.failNext > 0);
  EXPECT_EQ(device.card().Latch(kPort), 0) << "preparing changes nothing";
  EXPECT_EQ(device.FailNextCount(), c.failNext) << "preparing changes nothing";
  if (c.commit) device.Commit(answer);

  EXPECT_EQ(device.card().Latch(kPort), c.latchAfter);
  EXPECT_EQ(device.FailNextCount(), c.failNextAfter);
  EXPECT_EQ(device.FailStatus(), kFailStatus);
}

// An answer failed by FailNext never writes the card, even when committed. An armed failure is
// answered before the message is judged: a malformed message with one armed gets kFailStatus and
// uses it up, and only with none armed is it refused as an invalid parameter.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceAnswers,
    testing::Values(AnswerCase{"WriteKeptOnCommit", 0, false, true, kStatusSuccess, kValue, 0},
                    AnswerCase{"WriteDroppedUncommitted", 0, false, false, kStatusSuccess, 0, 0},
                    AnswerCase{"FailNextUsedOnceOnCommit", 2, false, true, kFailStatus, 0, 1},
                    AnswerCase{"FailNextKeptUncommitted", 2, false, false, kFailStatus, 0, 2},
                    AnswerCase{"MalformedCountsAgainstFailNext", 1, true, true, kFailStatus, 0, 0},
                    AnswerCase{"MalformedWithoutFailNextIsRefused", 0, true, true,
                               kStatusInvalidParameter, 0, 0}),
    [](const testing::TestParamInfo<AnswerCase>& param) { return param.param.name; });

// failuresLeft counts what remains after this answer: with 2 armed, the answers report 1 and then
// 0, and the third write reaches the card.
TEST(SimulatedDevice, FailNextRunsOutAfterItsCountThenTheCardAnswers) {
  SimulatedDevice device;
  device.Plug();
  device.FailNext(2, kFailStatus);
  const auto message = WriteMessage();
  for (std::uint32_t left : {1u, 0u}) {
    const DeviceAnswer answer = device.PrepareMessage(message);
    ASSERT_TRUE(answer.failedByFailNext);
    EXPECT_EQ(answer.failuresLeft, left);
    device.Commit(answer);
  }
  const DeviceAnswer answer = device.PrepareMessage(message);
  EXPECT_FALSE(answer.failedByFailNext);
  EXPECT_EQ(answer.reply.status, kStatusSuccess);
  device.Commit(answer);
  EXPECT_EQ(device.card().Latch(kPort), kValue);
}

}  // namespace
}  // namespace rq207sim
