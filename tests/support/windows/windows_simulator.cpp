// SPDX-License-Identifier: MIT
// The simulator of the library tests on Windows and under Wine: rq207sim.sys,
// installed afresh for each test with the options it asks for, and put back
// as the test fixture installed it afterwards (two devices, default text), so
// the tests sharing the driver find it as they expect.
#include <algorithm>
#include <iterator>

#include "service.h"
#include "simulator_backend.h"

namespace rq207::testing {
namespace {

using namespace rq207sim::windows;

// A driver already installed is removed first; if that removal fails nothing is installed and
// `error` holds the reason.
bool Reinstall(const InstallOptions& options, std::string& error) {
  if (DriverInstalled() && !RemoveDriver(error)) return false;
  return InstallDriver(RQ207SIM_DRIVER_FILE, options, error);
}

// Drives rq207sim.sys through its control device; each steering call sends one ControlRequest
// whose fields are, in order, device, port, value, count and status.
class WindowsSimulator : public Simulator {
 public:
  // The control device is closed before the driver is removed; then the standard driver returns,
  // with two devices and no info given. Any failure here is ignored.
  ~WindowsSimulator() override {
    control_.reset();
    std::string ignored;
    InstallOptions standard;
    standard.devices = 2;
    Reinstall(standard, ignored);
  }

  // control_ exists before Reinstall, so the destructor can always reset it; it is opened only
  // once the driver is in place, and either failure leaves its reason in error_.
  bool Start(const SimulatorOptions& options) {
    InstallOptions install;
    install.devices = static_cast<std::uint32_t>(options.devices);
    install.info = options.info;
    // infoGiven marks an empty string as no text at all, so the driver keeps its default.
    install.infoGiven = !options.info.empty();
    control_ = std::make_unique<ControlDevice>();
    return Reinstall(install, error_) && control_->Open(error_);
  }

  bool ForceInput(int device, int port, int value) override {
    return Send(kControlSetInput, device, port, value);
  }
  bool ReleaseInput(int device, int port) override {
    return Send(kControlReleaseInput, device, port);
  }
  bool FailNext(int device, int count, std::uint32_t status) override {
    // Port and value stay zero; the count and the status go in the fourth and fifth fields.
    ControlRequest request{static_cast<std::uint32_t>(device), 0, 0,
                           static_cast<std::uint32_t>(count), status};
    return control_->Call(kControlFailNext, &request, nullptr, 0, error_);
  }
  bool Unplug(int device) override { return Send(kControlUnplug, device); }
  bool Replug(int device) override { return Send(kControlReplug, device); }
  bool Show(int device, DeviceState& state) override {
    ControlRequest request{static_cast<std::uint32_t>(device), 0, 0, 0, 0};
    DeviceSnapshot snapshot{};
    // The driver fills `snapshot`; on failure `state` is left untouched.
    if (!control_->Call(kControlShow, &request, &snapshot, sizeof snapshot, error_)) return false;
    state.plugged = snapshot.plugged != 0;
    state.openHandles = static_cast<int>(snapshot.openHandles);
    std::copy(std::begin(snapshot.latches), std::end(snapshot.latches), state.latches.begin());
    return true;
  }
  const std::string& Error() const override { return error_; }

 private:
  // Count and status are zero for every request sent this way.
  bool Send(std::uint32_t code, int device, int port = 0, int value = 0) {
    ControlRequest request{static_cast<std::uint32_t>(device), static_cast<std::uint32_t>(port),
                           static_cast<std::uint32_t>(value), 0, 0};
    return control_->Call(code, &request, nullptr, 0, error_);
  }

  std::unique_ptr<ControlDevice> control_;
  std::string error_;
};

}  // namespace

std::unique_ptr<Simulator> StartSimulator(const SimulatorOptions& options, std::string& error) {
  auto simulator = std::make_unique<WindowsSimulator>();
  // On failure the destructor still runs as `simulator` goes out of scope, so the standard driver
  // is put back.
  if (!simulator->Start(options)) {
    error = simulator->Error();
    return nullptr;
  }
  return simulator;
}

}  // namespace rq207::testing
