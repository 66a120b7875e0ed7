// SPDX-License-Identifier: MIT
// rq207sim.exe: installs and removes the simulator driver rq207sim.sys and
// steers it with the same commands, checks and messages as rq207sim on Linux
// (simulator/commands.h).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "rq207_wire.h"
#include "service.h"
#include "utf8_command_line.h"

namespace {

using namespace rq207sim;
using namespace rq207sim::windows;

int Fail(const std::string& message, int exitCode = kExitError) {
  std::fprintf(stderr, "rq207sim: %s\n", message.c_str());
  return exitCode;
}

int Done(const std::string& text) {
  std::printf("%s%s", text.c_str(), !text.empty() && text.back() == '\n' ? "" : "\n");
  return kExitDone;
}

std::string DevicePath(std::uint32_t index) {
  return rq207::wire::kDevicePathPrefix + std::to_string(index);
}

void PrintHelp() {
  std::printf(
      "Simulated RQ207 digital I/O card: the rq207sim.sys driver and its control commands.\n"
      "Usage: rq207sim COMMAND [ARGS]\n"
      "Numbers are decimal or 0x hex. Exit status: 0 done, 1 refused or driver not running,\n"
      "2 bad arguments. install, remove and the other commands need an administrator.\n\n%s",
      CommandHelp(kWindows).c_str());
}

int Install(const ParsedCommand& command) {
  InstallOptions options;
  options.devices = command.devices;
  options.info = command.info;
  options.infoGiven = command.infoGiven;
  std::string error;
  if (!InstallDriver(DriverFileBesideProgram(), options, error)) return Fail(error);
  return Done("rq207sim: the simulator driver runs: " + std::to_string(command.devices) +
              " device(s) " + DevicePath(0) + ".." + std::to_string(command.devices - 1));
}

// Handles open on the card devices, as the driver counts them (those from
// before an unplug included). A driver whose control device cannot be opened
// is not running, so nothing can be open on it; RemoveDriver then says what
// stands in the way, if anything.
bool CountOpenHandles(std::uint32_t& handles, std::string& error) {
  handles = 0;
  ControlDevice control;
  std::string notRunning;
  if (!control.Open(notRunning)) return true;
  std::uint32_t devices = 0;
  if (!control.Devices(devices, error)) return false;
  for (std::uint32_t device = 0; device < devices; ++device) {
    ControlRequest request{device, 0, 0, 0, 0};
    DeviceSnapshot snapshot{};
    if (!control.Call(kControlShow, &request, &snapshot, sizeof snapshot, error)) return false;
    handles += snapshot.openHandles;
  }
  return true;
}

int Remove(const ParsedCommand& command) {
  std::string error;
  // Once the driver is gone nothing of ours answers a handle still open on
  // its devices: the system refuses every call (under Wine with error 5,
  // "access denied"), which tells the program holding it nothing true about
  // its card. So those programs are closed first, unless the user insists.
  if (!command.force) {
    std::uint32_t handles = 0;
    if (!CountOpenHandles(handles, error)) {
      return Fail(error +
                  "; 'rq207sim remove --force' removes the driver without counting open handles");
    }
    if (handles > 0) {
      return Fail(std::to_string(handles) +
                  " handle(s) open on the simulator's devices: the programs holding them would "
                  "have every call refused once the driver is gone. Close those programs, or run "
                  "'rq207sim remove --force' to remove it anyway");
    }
  }
  if (!RemoveDriver(error)) return Fail(error);
  return Done("rq207sim: the simulator driver is stopped and removed");
}

int Steer(const ParsedCommand& command) {
  ControlDevice control;
  std::string error;
  std::uint32_t devices = 0;
  if (!control.Open(error) || !control.Devices(devices, error)) return Fail(error);
  if (command.entry->id == CommandId::kPing)
    return Done(ServingText(devices, DevicePath(0) + ".." + std::to_string(devices - 1)));
  if (command.device >= devices) return Fail(NoDeviceText(std::to_string(command.device), devices));

  ControlRequest request{command.device, command.port, command.value, command.count,
                         command.status};
  const auto port = static_cast<std::uint8_t>(command.port);
  DeviceSnapshot snapshot{};
  const auto call = [&](std::uint32_t code, void* output = nullptr, DWORD size = 0) {
    return control.Call(code, &request, output, size, error);
  };
  switch (command.entry->id) {
    case CommandId::kSetInput:
      if (!call(kControlSetInput)) return Fail(error);
      return Done(ForcedText(command.device, port, static_cast<std::uint8_t>(command.value)));
    case CommandId::kReleaseInput:
      if (!call(kControlReleaseInput) || !call(kControlShow, &snapshot, sizeof snapshot))
        return Fail(error);
      return Done(ReleasedText(command.device, port, snapshot.inputs[port]));
    case CommandId::kShow: {
      if (!call(kControlShow, &snapshot, sizeof snapshot)) return Fail(error);
      DeviceView view;
      view.index = command.device;
      view.location = DevicePath(command.device);
      view.plugged = snapshot.plugged != 0;
      view.connections = snapshot.openHandles;
      view.connectionNoun = "handle(s)";
      view.hasDelay = false;
      view.failNext = snapshot.failNext;
      view.failStatus = snapshot.failStatus;
      view.info.assign(snapshot.info, snapshot.infoLength);
      view.latches = snapshot.latches;
      view.inputs = snapshot.inputs;
      view.forced = snapshot.forced;
      return Done(ShowText(view, command.all));
    }
    case CommandId::kFailNext:
      if (!call(kControlFailNext)) return Fail(error);
      return Done(FailNextText(command.device, command.count, command.status));
    case CommandId::kUnplug:
      if (!call(kControlUnplug)) return Fail(error);
      return Done(UnpluggedText(command.device));
    case CommandId::kReplug:
      if (!call(kControlReplug)) return Fail(error);
      return Done(PluggedText(command.device));
    default:
      return Fail(std::string(command.entry->name) + " is not available on this system",
                  kExitUsage);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Wide, so that no best-fit look-alike gets past the argument checks.
  std::vector<std::string> args = rq207::Utf8Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "/?") {
    PrintHelp();
    return args.empty() ? kExitUsage : kExitDone;
  }
  ParsedCommand command;
  std::string error;
  if (!ParseCommand(args, kWindows, command, error)) return Fail(error, kExitUsage);
  switch (command.entry->id) {
    case CommandId::kInstall:
      return Install(command);
    case CommandId::kRemove:
      return Remove(command);
    default:
      return Steer(command);
  }
}
