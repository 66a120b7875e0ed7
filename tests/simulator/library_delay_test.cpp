// The public library against an in-process Linux simulator, for what only
// that simulator can do: hold a reply back (`delay`). The cases every
// simulator shares are in tests/library/simulator_test.cpp.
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
    ServerOptions options;
    options.directory = runtime_.DeviceDir().string();
    options.devices = 1;
    server_ = std::make_unique<BackgroundServer>(options);
    ASSERT_TRUE(server_->ok()) << server_->error();
    device_ = RQ207_OpenDevice(0);
    ASSERT_NE(device_, INVALID_HANDLE_VALUE);
  }

  void TearDown() override {
    if (device_ != INVALID_HANDLE_VALUE) RQ207_CloseDevice(device_);
    server_.reset();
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

}  // namespace
}  // namespace rq207sim::test
