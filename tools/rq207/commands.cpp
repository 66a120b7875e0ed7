// SPDX-License-Identifier: MIT
// The one-shot commands: open the device, make one or two calls, report.
#include "commands.h"

#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "values.h"

namespace rq207cli {

namespace {

using nlohmann::json;

json Identity(const Device& device) {
  return {{"device", device.index()}, {"path", device.path()}};
}

std::string PortName(int port) { return "port " + std::to_string(port); }

int Read(int index, int port, const std::string& what, const char* key, const Output& out) {
  try {
    Device device(index);
    // RQ207_inb rather than RQ207_DI for channels too: it is the same request
    // (a channel is its port), but a failed read comes back as -1 instead of
    // 255, which would look like eight set inputs.
    const int value = device.Read(port, what);
    if (out.json()) {
      json result = Identity(device);
      result[key] = port;
      result["value"] = value;
      out.Document(result);
    } else {
      out.Line(HexByte(value));
    }
    return kExitOk;
  } catch (const DeviceError& error) {
    return out.Fail(error.failure());
  }
}

int Write(int index, int port, int value, const std::string& what, const char* key,
          const Output& out) {
  try {
    Device device(index);
    device.Write(port, value, what);
    if (out.json()) {
      json result = Identity(device);
      result[key] = port;
      result["value"] = value;
      out.Document(result);
    }
    return kExitOk;
  } catch (const DeviceError& error) {
    return out.Fail(error.failure());
  }
}

}  // namespace

namespace {

// What list found at one index.
struct Probe {
  std::optional<Device> device;
  std::optional<DeviceFailure> openFailure;
  std::optional<std::string> info;
  std::optional<DeviceFailure> infoFailure;

  void Run(int index) {
    try {
      device.emplace(index);
    } catch (const DeviceError& error) {
      openFailure = error.failure();
      return;
    }
    try {
      info = device->Info();
    } catch (const DeviceError& error) {
      infoFailure = error.failure();
    }
  }
};

}  // namespace

int RunList(const Output& out) {
  // Every index is tried at once: a device that exists but does not answer
  // holds its open for the library's whole bound, and one after the other
  // those would add up.
  std::vector<Probe> probes(kListedDevices);
  std::vector<std::thread> threads;
  for (int index = 0; index < kListedDevices; ++index) {
    Probe& probe = probes[static_cast<std::size_t>(index)];
    try {
      threads.emplace_back([&probe, index] { probe.Run(index); });
    } catch (const std::system_error&) {
      probe.Run(index);  // no thread to be had: in turn, then
    }
  }
  for (auto& thread : threads) thread.join();

  json devices = json::array();
  json unavailable = json::array();
  for (int index = 0; index < kListedDevices; ++index) {
    const Probe& probe = probes[static_cast<std::size_t>(index)];
    if (probe.openFailure) {
      // Not there: list only what exists. There but not opening: say why.
      if (probe.openFailure->absent) continue;
      out.Note(probe.openFailure->Message());
      unavailable.push_back(FailureJson(*probe.openFailure));
      continue;
    }
    json entry = Identity(*probe.device);
    std::string infoText;
    if (probe.info) {
      entry["info"] = *probe.info;
      infoText = Printable(*probe.info);
    } else {
      entry["info"] = nullptr;
      infoText = "(no information text: " + probe.infoFailure->action + ")";
    }
    devices.push_back(entry);
    if (!out.json())
      out.Line(std::to_string(index) + "  " + probe.device->path() + "  " + infoText);
  }
  if (out.json()) {
    json result = {{"devices", devices}};
    if (!unavailable.empty()) result["unavailable"] = unavailable;
    out.Document(result);
  }
  if (!unavailable.empty()) {
    if (devices.empty()) {
      out.Note(std::to_string(unavailable.size()) +
               (unavailable.size() == 1 ? " device exists" : " devices exist") +
               " but none opened");
    }
    return kExitFailed;
  }
  if (devices.empty()) {
    std::string note = "no device opens (tried " + DevicePath(0) + " .. " +
                       std::to_string(kListedDevices - 1) + ")";
    if (const auto& first = probes.front().openFailure; first && !first->hint.empty()) {
      note += ": " + first->hint;
    }
    out.Note(note);
    return kExitFailed;
  }
  return kExitOk;
}

int RunInfo(int index, const Output& out) {
  try {
    Device device(index);
    const std::string info = device.Info();
    if (out.json()) {
      json result = Identity(device);
      result["info"] = info;
      out.Document(result);
    } else {
      out.Line(Printable(info));
    }
    return kExitOk;
  } catch (const DeviceError& error) {
    return out.Fail(error.failure());
  }
}

int RunGet(int index, int channel, const Output& out) {
  return Read(index, channel, ChannelName(channel), "channel", out);
}

int RunSet(int index, int channel, int value, const Output& out) {
  return Write(index, channel, value, ChannelName(channel), "channel", out);
}

int RunInb(int index, int port, const Output& out) {
  return Read(index, port, PortName(port), "port", out);
}

int RunOutb(int index, int port, int value, const Output& out) {
  return Write(index, port, value, PortName(port), "port", out);
}

}  // namespace rq207cli
