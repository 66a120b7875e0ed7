// SPDX-License-Identifier: MIT
// Card 0 of a fresh simulator, as the panel tests steer and read it: the
// in-process rq207sim server on Linux, the rq207sim.sys driver on Windows
// and under Wine (which simulator_backend.h implementation is linked in
// decides). The panel reaches the card through RQ207_OpenDevice(0) like the
// real program; the tests force its inputs, make its requests fail, unplug
// it, and read back what the panel wrote and how many handles it holds.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "simulator_backend.h"

class SimulatedCard {
 public:
  SimulatedCard() { simulator_ = rq207::testing::StartSimulator({}, error_); }
  bool ok() const { return simulator_ != nullptr; }
  const std::string& Error() const { return ok() ? simulator_->Error() : error_; }

  // Each fails the running test when the simulator refuses.
  void ForceInput(int port, int value) {
    EXPECT_TRUE(simulator_->ForceInput(kDevice, port, value)) << Error();
  }
  void FailNext(int requests) { EXPECT_TRUE(simulator_->FailNext(kDevice, requests)) << Error(); }

  // The output latch of a port; -1 when the simulator could not be read.
  int Latch(int port) {
    rq207::testing::DeviceState state;
    return Show(state) ? state.latches.at(static_cast<std::size_t>(port)) : -1;
  }
  // Handles open on the card; -1 when the simulator could not be read.
  int Connections() {
    rq207::testing::DeviceState state;
    return Show(state) ? state.openHandles : -1;
  }

 private:
  static constexpr int kDevice = 0;

  bool Show(rq207::testing::DeviceState& state) {
    const bool shown = simulator_->Show(kDevice, state);
    EXPECT_TRUE(shown) << Error();
    return shown;
  }

  std::string error_;
  std::unique_ptr<rq207::testing::Simulator> simulator_;
};
