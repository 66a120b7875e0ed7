// SPDX-License-Identifier: MIT
// The public library against an in-process Linux simulator, for what only
// that simulator can do: hold a reply back (`delay`), and stop and start
// again under a program's open handle. The cases every simulator shares are
// in tests/library/simulator_test.cpp.
#include <errno.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "RQ207.h"
#include "control.h"
#include "server.h"
#include "sim_test_support.h"

namespace rq207sim::test {
namespace {

class LibraryDelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartServer();
    ASSERT_TRUE(server_->ok()) << server_->error();
    device_ = RQ207_OpenDevice(0);
    ASSERT_NE(device_, INVALID_HANDLE_VALUE);
  }

  void TearDown() override {
    if (device_ != INVALID_HANDLE_VALUE) RQ207_CloseDevice(device_);
    server_.reset();
  }

  void StartServer() {
    ServerOptions options;
    options.directory = runtime_.DeviceDir().string();
    options.devices = 1;
    server_ = std::make_unique<BackgroundServer>(options);
  }

  void Control(const std::string& command) {
    const auto reply = SendControlCommand(runtime_.DeviceDir().string(), command);
    ASSERT_TRUE(reply.ok) << command << ": " << reply.text;
  }

  // `show DEV json`, parsed; null when it fails.
  nlohmann::json Show(int device) {
    const auto reply = SendControlCommand(runtime_.DeviceDir().string(),
                                          "show " + std::to_string(device) + " json");
    if (!reply.ok) return nullptr;
    return nlohmann::json::parse(reply.text, nullptr, /*allow_exceptions=*/false);
  }

  // The library finds the devices through XDG_RUNTIME_DIR, which this sets.
  ScopedRuntimeDir runtime_{DeviceDirectory::kLeaveMissing};
  std::unique_ptr<BackgroundServer> server_;
  HANDLE device_ = INVALID_HANDLE_VALUE;
};

// A write that reports failure has not happened: unplugging while the
// simulator delays the reply fails the call and leaves the latch alone.
TEST_F(LibraryDelayTest, AWriteCutOffByUnplugDuringADelayChangesNothing) {
  ASSERT_EQ(RQ207_outb(device_, 12, 0x11), 0);
  Control("delay 0 60000");
  int result = 1;
  std::thread writer([&] { result = RQ207_outb(device_, 12, 0xAB); });
  const bool held = WaitUntil([&] { return Show(0)["waiting"] == 1; });
  Control("unplug 0");
  writer.join();
  ASSERT_TRUE(held) << "the write never reached the simulator";
  EXPECT_EQ(result, STATUS_FAIL);

  Control("delay 0 0");
  Control("replug 0");
  const HANDLE again = RQ207_OpenDevice(0);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RQ207_inb(again, 12), 0x11);
  EXPECT_EQ(Show(0)["latch"][12], 0x11);
  EXPECT_EQ(RQ207_CloseDevice(again), STATUS_OK);
}

// A call that times out costs that call only: the handle's next call
// connects again and gets its own reply, never the late one, and its writes
// reach the card.
TEST_F(LibraryDelayTest, AHandleRidesOutATimedOutCall) {
  ASSERT_EQ(RQ207_outb(device_, 20, 0x20), 0);
  ASSERT_EQ(RQ207_outb(device_, 21, 0x21), 0);
  Control("delay 0 4000");
  errno = 0;
  EXPECT_EQ(RQ207_inb(device_, 20), -1) << "a reply held 4 s cannot arrive within 3 s";
  EXPECT_EQ(errno, ETIMEDOUT);
  Control("delay 0 0");

  EXPECT_EQ(RQ207_inb(device_, 21), 0x21) << "a reply for port 20 taken for port 21's";
  EXPECT_EQ(RQ207_inb(device_, 20), 0x20);
  EXPECT_EQ(RQ207_DO(device_, 2, 0x3C), STATUS_OK);
  const nlohmann::json state = Show(0);
  EXPECT_EQ(state["latch"][2], 0x3C);
  EXPECT_EQ(state["connections"], 1) << "the timed-out connection was not dropped";
}

// A handle whose driver goes away (the daemon stops, or the device is
// unplugged) fails the call that finds it gone with ENODEV, fails later
// calls as an open would while nothing serves the device, and serves again
// once the driver is back, without being opened again.
TEST_F(LibraryDelayTest, AHandleServesAgainOnceItsDriverIsBack) {
  struct Case {
    const char* label;
    bool restart;  // otherwise unplug and replug
  };
  for (const Case& c : {Case{"daemon restarted", true}, Case{"unplugged and replugged", false}}) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(RQ207_outb(device_, 8, 0x88), 0);
    if (c.restart)
      server_.reset();
    else
      Control("unplug 0");
    errno = 0;
    EXPECT_EQ(RQ207_inb(device_, 8), -1);
    EXPECT_EQ(errno, ENODEV) << "the call that finds the driver gone";
    errno = 0;
    EXPECT_EQ(RQ207_DO(device_, 0, 1), STATUS_FAIL);
    EXPECT_EQ(errno, ENOENT) << "a reconnect to a device nobody serves";

    if (c.restart) {
      StartServer();
      ASSERT_TRUE(server_->ok()) << server_->error();
    } else {
      Control("replug 0");
    }
    // A restarted simulator starts with every port at 0; a replugged card
    // keeps its state.
    EXPECT_EQ(RQ207_inb(device_, 8), c.restart ? 0 : 0x88);
    EXPECT_EQ(RQ207_DO(device_, 1, 0x5A), STATUS_OK);
    EXPECT_EQ(Show(0)["latch"][1], 0x5A);
  }
}

}  // namespace
}  // namespace rq207sim::test
