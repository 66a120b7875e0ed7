// SPDX-License-Identifier: MIT
// The simulator of the library tests on Linux: an in-process rq207sim
// server in a private runtime directory, steered over its control socket.
#include <nlohmann/json.hpp>

#include "control.h"
#include "runtime_dir.h"
#include "server.h"
#include "simulator_backend.h"

namespace rq207::testing {
namespace {

// Each instance is one simulator for one test: a private runtime directory, a BackgroundServer
// serving its device directory, and one control command sent to that directory for each steering
// call.
class LinuxSimulator : public Simulator {
 public:
  // runtime_ is built before this body runs, so XDG_RUNTIME_DIR already points at the new
  // directory and its rq207/ exists when the server starts in it.
  explicit LinuxSimulator(const SimulatorOptions& options) {
    rq207sim::ServerOptions serverOptions;
    serverOptions.directory = runtime_.DeviceDir().string();
    serverOptions.devices = options.devices;
    // An empty info leaves the server's own default text in place.
    if (!options.info.empty()) serverOptions.info = options.info;
    server_ = std::make_unique<rq207sim::BackgroundServer>(serverOptions);
    // Kept so that StartSimulator can report why the server did not start.
    if (!server_->ok()) error_ = server_->error();
  }

  bool ok() const { return server_->ok(); }

  bool ForceInput(int device, int port, int value) override {
    return Send("set-input " + std::to_string(device) + " " + std::to_string(port) + " " +
                std::to_string(value));
  }
  bool ReleaseInput(int device, int port) override {
    return Send("release-input " + std::to_string(device) + " " + std::to_string(port));
  }
  bool FailNext(int device, int count, std::uint32_t status) override {
    return Send("fail-next " + std::to_string(device) + " " + std::to_string(count) + " " +
                std::to_string(status));
  }
  bool Unplug(int device) override { return Send("unplug " + std::to_string(device)); }
  bool Replug(int device) override { return Send("replug " + std::to_string(device)); }
  bool Show(int device, DeviceState& state) override {
    std::string text;
    if (!Send("show " + std::to_string(device) + " json", &text)) return false;
    // Without exceptions, unparsable text yields a value that is not an object, and the check
    // below rejects it.
    const auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    // The latch array must have exactly as many entries as state.latches, so the loop below only
    // indexes inside it; "plugged" may be absent and then reads as false.
    const bool readable =
        document.is_object() && document.contains("latch") && document["latch"].is_array() &&
        document["latch"].size() == state.latches.size() && document.contains("connections") &&
        document["connections"].is_number_integer();
    if (!readable) {
      error_ = "show " + std::to_string(device) + " json: unexpected document: " + text;
      return false;
    }
    const nlohmann::json& latches = document["latch"];
    state.plugged = document.value("plugged", false);
    state.openHandles = document["connections"].get<int>();
    for (std::size_t port = 0; port < state.latches.size(); ++port) {
      state.latches[port] = latches[port].get<std::uint8_t>();
    }
    return true;
  }
  const std::string& Error() const override { return error_; }

 private:
  // `reply`, when given, receives the simulator's answer.
  bool Send(const std::string& command, std::string* reply = nullptr) {
    // Each command is a separate exchange over the control socket in the device directory.
    const auto answer = rq207sim::SendControlCommand(runtime_.DeviceDir().string(), command);
    // error_ holds the last failure only; a later success does not clear it.
    if (!answer.ok) error_ = command + ": " + answer.text;
    if (reply != nullptr) *reply = answer.text;
    return answer.ok;
  }

  // Points XDG_RUNTIME_DIR at it for the library; its rq207/ is already 0700,
  // as the server demands.
  ScopedRuntimeDir runtime_;
  // Declared after runtime_, so it is destroyed first: the server stops before XDG_RUNTIME_DIR is
  // restored and the directory removed.
  std::unique_ptr<rq207sim::BackgroundServer> server_;
  std::string error_;
};

}  // namespace

std::unique_ptr<Simulator> StartSimulator(const SimulatorOptions& options, std::string& error) {
  auto simulator = std::make_unique<LinuxSimulator>(options);
  // ok() comes from the server, so a failed start is reported with the text saved in the
  // constructor.
  if (!simulator->ok()) {
    error = simulator->Error();
    return nullptr;
  }
  return simulator;
}

}  // namespace rq207::testing
