// The public library API against a fresh in-process simulator per test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "RQ207.h"
#include "control.h"
#include "server.h"
#include "sim_test_support.h"

namespace rq207sim::test {
namespace {

// Each test gets its own runtime directory and a server for two devices under its rq207
// subdirectory, plus an open handle on device 0.
class LibrarySimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library finds the devices through XDG_RUNTIME_DIR.
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ServerOptions options;
    options.directory = runtime_.path() + "/rq207";
    options.devices = 2;
    server_ = std::make_unique<BackgroundServer>(options);
    ASSERT_TRUE(server_->ok()) << server_->error();
    device_ = RQ207_OpenDevice(0);
    ASSERT_NE(device_, INVALID_HANDLE_VALUE);
  }

  void TearDown() override {
    if (device_ != INVALID_HANDLE_VALUE) RQ207_CloseDevice(device_);
    server_.reset();
  }

  // Sends one command to the simulator's control socket and fails the test if it is refused.
  void Control(const std::string& command) {
    const auto reply = SendControlCommand(runtime_.path() + "/rq207", command);
    ASSERT_TRUE(reply.ok) << command << ": " << reply.text;
  }

  // `show DEV json`, parsed; null when it fails.
  nlohmann::json Show(int device) {
    const auto reply =
        SendControlCommand(runtime_.path() + "/rq207", "show " + std::to_string(device) + " json");
    if (!reply.ok) return nullptr;
    return nlohmann::json::parse(reply.text, nullptr, /*allow_exceptions=*/false);
  }

  TempDir runtime_;
  std::unique_ptr<BackgroundServer> server_;
  HANDLE device_ = INVALID_HANDLE_VALUE;
};

// Each channel gets a different byte (0x11, 0x22, 0x33, 0x44), so a read from the wrong channel
// cannot match.
TEST_F(LibrarySimTest, DigitalOutputLoopsBackToTheInputOfEachChannel) {
  for (int channel = 0; channel < 4; ++channel) {
    ASSERT_EQ(RQ207_DO(device_, channel, 0x11 * (channel + 1)), STATUS_OK);
  }
  for (int channel = 0; channel < 4; ++channel) {
    EXPECT_EQ(RQ207_DI(device_, channel), 0x11 * (channel + 1)) << "channel " << channel;
  }
  // 5 gives the same byte as channel 1, 0x22.
  EXPECT_EQ(RQ207_DI(device_, 5), 0x22) << "channel 5 is channel 1";
}

// 255 - port gives every port a different byte, 255 at port 0 down to 0 at port 255, so ports that
// share storage would show.
TEST_F(LibrarySimTest, EveryPortKeepsItsOwnByte) {
  for (int port = 0; port < 256; ++port) ASSERT_EQ(RQ207_outb(device_, port, 255 - port), 0);
  for (int port = 0; port < 256; ++port) EXPECT_EQ(RQ207_inb(device_, port), 255 - port) << port;
  // Port 263 is read as port 7, which holds 248.
  EXPECT_EQ(RQ207_inb(device_, 256 + 7), 255 - 7) << "the port number wraps at 8 bits";
}

TEST_F(LibrarySimTest, DevicesAreIndependent) {
  const HANDLE second = RQ207_OpenDevice(1);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  ASSERT_EQ(RQ207_outb(device_, 3, 0x33), 0);
  EXPECT_EQ(RQ207_inb(second, 3), 0);
  EXPECT_EQ(RQ207_CloseDevice(second), STATUS_OK);
  // Opening index 2 must fail, since the server was started with two devices.
  EXPECT_EQ(RQ207_OpenDevice(2), INVALID_HANDLE_VALUE) << "only two devices are served";
}

// A forced input overrides what DO wrote to the channel for both DI and inb; once released, the
// written 0x0F reads back.
TEST_F(LibrarySimTest, ForcedInputsAreReadUntilReleased) {
  ASSERT_EQ(RQ207_DO(device_, 1, 0x0F), 0);
  Control("set-input 0 1 0xA5");
  EXPECT_EQ(RQ207_DI(device_, 1), 0xA5);
  EXPECT_EQ(RQ207_inb(device_, 1), 0xA5);
  Control("release-input 0 1");
  EXPECT_EQ(RQ207_DI(device_, 1), 0x0F);
}

// The 21st byte keeps its '#' only if Info writes exactly 20; with no info set, the served text
// starts with these 20 characters.
TEST_F(LibrarySimTest, InfoGivesTheFirstTwentyBytesOfTheText) {
  std::array<char, 21> info;
  info.fill('#');
  ASSERT_EQ(RQ207_Info(device_, info.data()), STATUS_OK);
  EXPECT_EQ(std::string(info.data(), 20), "RQ207 simulated card");
  EXPECT_EQ(info[20], '#') << "exactly 20 bytes are written";
}

// The 17-character text leaves 3 of the 20 bytes, which must come back as zeros rather than the
// '#' fill.
TEST(LibrarySimInfo, ShortTextIsZeroPadded) {
  TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  ServerOptions options;
  options.directory = runtime.path() + "/rq207";
  options.info = "RQ207 simulated c";
  BackgroundServer server(options);
  ASSERT_TRUE(server.ok()) << server.error();
  const HANDLE device = RQ207_OpenDevice(0);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  std::array<char, 20> info;
  info.fill('#');
  ASSERT_EQ(RQ207_Info(device, info.data()), STATUS_OK);
  EXPECT_EQ(std::memcmp(info.data(), "RQ207 simulated c\0\0\0", 20), 0);
  RQ207_CloseDevice(device);
}

// fail-next 0 4 arms four failures, one used by each of DI, inb, outb and Info. A failed DI reads
// 255 and a failed inb -1.
TEST_F(LibrarySimTest, FailNextMakesReadsFail) {
  ASSERT_EQ(RQ207_DO(device_, 0, 0x12), 0);
  Control("fail-next 0 4");
  EXPECT_EQ(RQ207_DI(device_, 0), 255);
  EXPECT_EQ(RQ207_inb(device_, 0), -1);
  EXPECT_EQ(RQ207_outb(device_, 0, 0x34), STATUS_FAIL);
  std::array<char, 20> info;
  info.fill('#');
  EXPECT_EQ(RQ207_Info(device_, info.data()), STATUS_FAIL);
  EXPECT_EQ(info, (std::array<char, 20>{})) << "a failed Info hands back zeros";
  // The fifth call is served again and reads 0x12, so the outb that failed did not change the
  // port.
  EXPECT_EQ(RQ207_inb(device_, 0), 0x12) << "the fault is used up; the failed write did nothing";
}

// A write that reports failure has not happened: unplugging while the
// simulator delays the reply fails the call and leaves the latch alone.
TEST_F(LibrarySimTest, AWriteCutOffByUnplugDuringADelayChangesNothing) {
  // The latch holds 0x11 before the delayed write of 0xAB is sent on another thread.
  ASSERT_EQ(RQ207_outb(device_, 12, 0x11), 0);
  Control("delay 0 60000");
  int result = 1;
  std::thread writer([&] { result = RQ207_outb(device_, 12, 0xAB); });
  // Unplugs only after the simulator reports a request waiting, so the write is cut off inside the
  // delay; held is checked after the join so the thread is never left running.
  const bool held = WaitUntil([&] { return Show(0)["waiting"] == 1; });
  Control("unplug 0");
  writer.join();
  ASSERT_TRUE(held) << "the write never reached the simulator";
  EXPECT_EQ(result, STATUS_FAIL);

  // The delay is cleared before the replug so the reads below are answered at once; 0x11 from both
  // the library and Show means the cut-off write never reached the latch.
  Control("delay 0 0");
  Control("replug 0");
  const HANDLE again = RQ207_OpenDevice(0);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RQ207_inb(again, 12), 0x11);
  EXPECT_EQ(Show(0)["latch"][12], 0x11);
  EXPECT_EQ(RQ207_CloseDevice(again), STATUS_OK);
}

// While unplugged, calls on the old handle and new opens fail; after the replug a new handle reads
// the 0x88 written before the unplug, so the card keeps its state.
TEST_F(LibrarySimTest, UnplugMakesCallsFailAndReplugServesAgain) {
  ASSERT_EQ(RQ207_outb(device_, 8, 0x88), 0);
  Control("unplug 0");
  EXPECT_EQ(RQ207_inb(device_, 8), -1);
  EXPECT_EQ(RQ207_DO(device_, 0, 1), STATUS_FAIL);
  EXPECT_EQ(RQ207_OpenDevice(0), INVALID_HANDLE_VALUE);

  Control("replug 0");
  const HANDLE again = RQ207_OpenDevice(0);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RQ207_inb(again, 8), 0x88);
  EXPECT_EQ(RQ207_CloseDevice(again), STATUS_OK);
}

}  // namespace
}  // namespace rq207sim::test
