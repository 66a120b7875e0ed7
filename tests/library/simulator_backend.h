// A fresh simulator for one library test, whichever system serves it: the
// rq207sim daemon's server on Linux (linux_simulator.cpp), the rq207sim.sys
// driver under Windows or Wine (tests/windows/windows_simulator.cpp). The
// library reaches it through RQ207_OpenDevice like any program would; the
// test steers it through this interface.
#pragma once

#include <memory>
#include <string>

namespace rq207::testing {

struct SimulatorOptions {
  int devices = 2;
  std::string info;  // empty: the simulator's default text
};

class Simulator {
 public:
  virtual ~Simulator() = default;
  // Each returns false when the simulator refused; Error() says why.
  virtual bool ForceInput(int device, int port, int value) = 0;
  virtual bool ReleaseInput(int device, int port) = 0;
  virtual bool FailNext(int device, int count) = 0;
  virtual bool Unplug(int device) = 0;
  virtual bool Replug(int device) = 0;
  virtual const std::string& Error() const = 0;
};

// Starts a simulator with every port at 0; nullptr with the reason in `error`.
std::unique_ptr<Simulator> StartSimulator(const SimulatorOptions& options, std::string& error);

}  // namespace rq207::testing
