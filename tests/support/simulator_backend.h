// SPDX-License-Identifier: MIT
// A fresh simulator for one test, whichever system serves it: the rq207sim
// daemon's server on Linux (posix/linux_simulator.cpp), the rq207sim.sys
// driver under Windows or Wine (windows/windows_simulator.cpp); the build
// links the one of its system (rq207_test_simulator). The library, the tool
// and the panel reach it through RQ207_OpenDevice like any program would;
// the test steers it through this interface.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "rq207_wire.h"

namespace rq207::testing {

struct SimulatorOptions {
  int devices = 2;
  std::string info;  // empty: the simulator's default text
};

// What the simulator holds for one device, as its own `show` gives it.
struct DeviceState {
  bool plugged = false;
  int openHandles = 0;                      // handles on the device, stale ones included
  std::array<std::uint8_t, rq207::wire::kPortCount> latches{};  // the last byte written to each port
};

class Simulator {
 public:
  virtual ~Simulator() = default;
  // Each returns false when the simulator refused; Error() says why.
  virtual bool ForceInput(int device, int port, int value) = 0;
  virtual bool ReleaseInput(int device, int port) = 0;
  // The next `count` requests to `device` fail with `status`, a Win32
  // error code.
  virtual bool FailNext(int device, int count, std::uint32_t status) = 0;
  // ... with the card's general failure.
  bool FailNext(int device, int count) {
    return FailNext(device, count, wire::kStatusGeneralFailure);
  }
  virtual bool Unplug(int device) = 0;
  virtual bool Replug(int device) = 0;
  virtual bool Show(int device, DeviceState& state) = 0;
  virtual const std::string& Error() const = 0;
};

// Starts a simulator with every port at 0; nullptr with the reason in `error`.
std::unique_ptr<Simulator> StartSimulator(const SimulatorOptions& options, std::string& error);

}  // namespace rq207::testing
