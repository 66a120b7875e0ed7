// The one-shot commands: open the device, make one or two calls, report.
#include "commands.h"

#include <optional>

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

int RunList(const Output& out) {
  json devices = json::array();
  for (int index = 0; index < kListedDevices; ++index) {
    std::optional<Device> device;
    try {
      device.emplace(index);
    } catch (const DeviceError&) {
      continue;  // not there: list only what opens
    }
    json entry = Identity(*device);
    std::string infoText;
    try {
      const std::string info = device->Info();
      entry["info"] = info;
      infoText = Printable(info);
    } catch (const DeviceError& error) {
      entry["info"] = nullptr;
      infoText = "(no information text: " + error.failure().action + ")";
    }
    devices.push_back(entry);
    if (!out.json()) out.Line(std::to_string(index) + "  " + device->path() + "  " + infoText);
  }
  if (out.json()) out.Document({{"devices", devices}});
  if (devices.empty()) {
    out.Note("no device opens (tried " + DevicePath(0) + " .. " +
             std::to_string(kListedDevices - 1) + ")");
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
