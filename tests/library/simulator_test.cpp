// SPDX-License-Identifier: MIT
// The public library against a fresh simulator per test. The same cases run
// on Linux against rq207sim and under Wine against rq207sim.sys: what a
// program sees through the seven functions is the same on both.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "RQ207.h"
#include "rq207_wire.h"
#include "simulator_backend.h"

namespace rq207::testing {
namespace {

// Each test runs against a freshly started simulator with device 0 already open; Start restarts it
// with other options.
class LibraryOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  // Closes the handle before the simulator goes, the reverse of the order Start opens them in.
  void TearDown() override {
    if (device_ != INVALID_HANDLE_VALUE) RQ207_CloseDevice(device_);
    simulator_.reset();
  }

  // Empty options mean two devices and the default info text. The old handle and simulator are
  // gone before the new start, and a failed start stops the test with StartSimulator's reason.
  void Start(const SimulatorOptions& options) {
    if (device_ != INVALID_HANDLE_VALUE) RQ207_CloseDevice(device_);
    device_ = INVALID_HANDLE_VALUE;
    simulator_.reset();
    std::string error;
    simulator_ = StartSimulator(options, error);
    ASSERT_NE(simulator_, nullptr) << error;
    device_ = RQ207_OpenDevice(0);
    ASSERT_NE(device_, INVALID_HANDLE_VALUE);
  }

  Simulator& simulator() { return *simulator_; }

  std::unique_ptr<Simulator> simulator_;
  HANDLE device_ = INVALID_HANDLE_VALUE;
};

// Channels 0 to 3 get 0x11, 0x22, 0x33 and 0x44, and each channel's DI reads back its own DO byte.
// Channel 5 reads channel 1's 0x22, since only the channel's low two bits count.
TEST_F(LibraryOnSimulator, DigitalOutputLoopsBackToTheInputOfEachChannel) {
  for (int channel = 0; channel < 4; ++channel) {
    ASSERT_EQ(RQ207_DO(device_, channel, 0x11 * (channel + 1)), STATUS_OK);
  }
  for (int channel = 0; channel < 4; ++channel) {
    EXPECT_EQ(RQ207_DI(device_, channel), 0x11 * (channel + 1)) << "channel " << channel;
  }
  EXPECT_EQ(RQ207_DI(device_, 5), 0x22) << "channel 5 is channel 1";
}

TEST_F(LibraryOnSimulator, EveryPortKeepsItsOwnByte) {
  // 255 - port gives each of the 256 ports a different byte: port 0 holds 255, port 255 holds 0.
  for (int port = 0; port < 256; ++port) ASSERT_EQ(RQ207_outb(device_, port, 255 - port), 0);
  for (int port = 0; port < 256; ++port) EXPECT_EQ(RQ207_inb(device_, port), 255 - port) << port;
  // 263 has 7 as its low byte, so it reads port 7's 255 - 7 = 248.
  EXPECT_EQ(RQ207_inb(device_, 256 + 7), 255 - 7) << "the port number wraps at 8 bits";
}

// Device 1 reads 0 on port 3 although device 0's was written, and device 0 keeps 0x33 after device
// 1's write. Only indices 0 and 1 open under the default two devices.
TEST_F(LibraryOnSimulator, DevicesAreIndependentAndOnlyTheServedOnesOpen) {
  const HANDLE second = RQ207_OpenDevice(1);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  ASSERT_EQ(RQ207_outb(device_, 3, 0x33), 0);
  EXPECT_EQ(RQ207_inb(second, 3), 0);
  ASSERT_EQ(RQ207_outb(second, 3, 0x44), 0);
  EXPECT_EQ(RQ207_inb(device_, 3), 0x33);
  EXPECT_EQ(RQ207_CloseDevice(second), STATUS_OK);
  EXPECT_EQ(RQ207_OpenDevice(2), INVALID_HANDLE_VALUE) << "only two devices are served";
  EXPECT_EQ(RQ207_OpenDevice(-1), INVALID_HANDLE_VALUE);
}

// The force replaces what both DI and inb read. After the release, the written 0x0F comes back, so
// the force did not change it.
TEST_F(LibraryOnSimulator, ForcedInputsAreReadUntilReleased) {
  ASSERT_EQ(RQ207_DO(device_, 1, 0x0F), 0);
  ASSERT_TRUE(simulator().ForceInput(0, 1, 0xA5)) << simulator().Error();
  EXPECT_EQ(RQ207_DI(device_, 1), 0xA5);
  EXPECT_EQ(RQ207_inb(device_, 1), 0xA5);
  ASSERT_TRUE(simulator().ReleaseInput(0, 1)) << simulator().Error();
  EXPECT_EQ(RQ207_DI(device_, 1), 0x0F);
}

// 21 bytes of '#', so the last one shows whether Info writes past 20.
TEST_F(LibraryOnSimulator, InfoGivesTheFirstTwentyBytesOfTheText) {
  std::array<char, 21> info;
  info.fill('#');
  ASSERT_EQ(RQ207_Info(device_, info.data()), STATUS_OK);
  EXPECT_EQ(std::string(info.data(), 20), std::string(wire::kDefaultInfo).substr(0, 20));
  EXPECT_EQ(info[20], '#') << "exactly 20 bytes are written";
}

TEST_F(LibraryOnSimulator, ShortInfoTextIsZeroPadded) {
  // The text has 17 characters, so bytes 17 to 19 must be zeros.
  Start({.devices = 1, .info = "RQ207 simulated c"});
  std::array<char, 20> info;
  info.fill('#');
  ASSERT_EQ(RQ207_Info(device_, info.data()), STATUS_OK);
  EXPECT_EQ(std::memcmp(info.data(), "RQ207 simulated c\0\0\0", 20), 0);
}

// FailNext(0, 4) fails the next four requests to device 0, used up by DI, inb, outb and Info in
// turn. The fifth request, an inb, succeeds and still reads 0x12, so the failed write of 0x34
// changed nothing.
TEST_F(LibraryOnSimulator, FailedRequestsGiveTheFailureValuesAndChangeNothing) {
  ASSERT_EQ(RQ207_DO(device_, 0, 0x12), 0);
  ASSERT_TRUE(simulator().FailNext(0, 4)) << simulator().Error();
  EXPECT_EQ(RQ207_DI(device_, 0), 255);
  EXPECT_EQ(RQ207_inb(device_, 0), -1);
  EXPECT_EQ(RQ207_outb(device_, 0, 0x34), STATUS_FAIL);
  std::array<char, 20> info;
  info.fill('#');
  EXPECT_EQ(RQ207_Info(device_, info.data()), STATUS_FAIL);
  EXPECT_EQ(info, (std::array<char, 20>{})) << "a failed Info hands back zeros";
  EXPECT_EQ(RQ207_inb(device_, 0), 0x12) << "the fault is used up; the failed write did nothing";
}

// Port 8's 0x88 survives the unplug: a new handle after Replug reads it back.
TEST_F(LibraryOnSimulator, UnplugMakesCallsFailAndReplugServesAgainWithTheState) {
  ASSERT_EQ(RQ207_outb(device_, 8, 0x88), 0);
  ASSERT_TRUE(simulator().Unplug(0)) << simulator().Error();
  EXPECT_EQ(RQ207_inb(device_, 8), -1);
  EXPECT_EQ(RQ207_DO(device_, 0, 1), STATUS_FAIL);
  EXPECT_EQ(RQ207_OpenDevice(0), INVALID_HANDLE_VALUE);

  // What a handle from before the unplug does now differs: on Windows it
  // stays dead (tests/simulator/driver_test.cpp), on Linux it connects again
  // (tests/simulator/library_delay_test.cpp).
  ASSERT_TRUE(simulator().Replug(0)) << simulator().Error();
  const HANDLE again = RQ207_OpenDevice(0);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RQ207_inb(again, 8), 0x88);
  EXPECT_EQ(RQ207_CloseDevice(again), STATUS_OK);
}

// Uses device 1, so the fixture's handle on device 0 stays open for TearDown.
TEST_F(LibraryOnSimulator, ClosingTwiceFailsTheSecondTime) {
  const HANDLE second = RQ207_OpenDevice(1);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RQ207_CloseDevice(second), STATUS_OK);
  EXPECT_EQ(RQ207_CloseDevice(second), STATUS_FAIL);
  EXPECT_EQ(RQ207_CloseDevice(INVALID_HANDLE_VALUE), STATUS_OK) << "closing nothing is a no-op";
}

}  // namespace
}  // namespace rq207::testing
