// SPDX-License-Identifier: MIT
// Control commands: read one from a control connection, carry it out on the
// simulated devices and queue the answer.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "commands_json.h"
#include "server_impl.h"

namespace rq207sim {

void Server::Impl::ServeControlRequest(Connection& connection) {
  char message[kMaxControlMessage];
  // MSG_TRUNC makes recv return the message's full length even when it does not fit, which is how
  // an oversized command is told apart below.
  const ssize_t size = recv(connection.fd, message, sizeof message, MSG_DONTWAIT | MSG_TRUNC);
  // Nothing to read yet, or interrupted: the next readiness tries again.
  if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // Zero is the peer's end, and an empty command cannot be told from it; any other error ends the
  // connection too.
  if (size <= 0) {
    CloseConnection(connection);
    return;
  }
  std::string text;
  bool ok = false;
  // A message one byte over the buffer reports kMaxControlMessage + 1 and is refused whole rather
  // than run cut short.
  if (static_cast<std::size_t>(size) > sizeof message) {
    text = "command too long";
  } else {
    ok = RunCommand(connection, std::string_view(message, static_cast<std::size_t>(size)), text);
  }
  // There is nothing to answer on a connection closed while the command ran.
  if (connection.fd < 0) return;
  // The verdict comes first, then the text, the form ExchangeControl splits on the first newline.
  connection.reply = (ok ? "ok\n" : "error\n") + text;
  connection.pending = true;
  // Control replies are due at once: the device delay applies only to device requests.
  connection.received = connection.due = Clock::now();
  if (!Flush(connection, connection.received)) CloseConnection(connection);
}

// The table has checked DEV against the most devices there can be; here
// it is checked against those this daemon serves.
bool Server::Impl::ServesDevice(std::uint32_t device, std::string& text) const {
  // With two devices served, DEV 0 and 1 pass and 2 gets NoDeviceText.
  if (device < devices.size()) return true;
  text = NoDeviceText(std::to_string(device), devices.size());
  return false;
}

std::string Server::Impl::Show(int index, bool all, bool json) const {
  const Device& device = devices[static_cast<std::size_t>(index)];
  std::array<std::uint8_t, kPortCount> latches{};
  std::array<std::uint8_t, kPortCount> inputs{};
  std::array<std::uint8_t, kPortCount> forced{};
  // The view's spans point into these local arrays, so the text is formed before they go out of
  // scope.
  device.simulated.CopyPorts(latches, inputs, forced);
  DeviceView view;
  view.index = static_cast<std::uint32_t>(index);
  view.location = device.path;
  view.plugged = device.simulated.IsPlugged();
  view.accepting = device.socket.fd >= 0;
  view.connections = DeviceConnections(index);
  view.waiting = DeviceConnections(index, true);
  // A plugged device whose listener is closed refuses opens; say why.
  if (view.plugged && !view.accepting) {
    view.stateNote = " but refusing new connections (all " + std::to_string(caps.device) +
                     " device connections are taken)";
  }
  view.delayMs = device.delayMs;
  view.failNext = device.simulated.FailNextCount();
  view.failStatus = device.simulated.FailStatus();
  view.info = std::string(device.simulated.card().Info());
  view.latches = latches;
  view.inputs = inputs;
  view.forced = forced;
  return json ? ShowJson(view) : ShowText(view, all);
}

bool Server::Impl::RunCommand(Connection& connection, std::string_view line, std::string& text) {
  ParsedCommand command;
  if (!ParseControlLine(line, command, text)) return false;
  // Ping names no device, so it skips the check.
  if (command.entry->id != CommandId::kPing && !ServesDevice(command.device, text)) return false;
  const int index = static_cast<int>(command.device);
  Device& device = devices[command.device];
  Card& card = device.simulated.card();
  const auto port = static_cast<std::uint8_t>(command.port);
  switch (command.entry->id) {
    case CommandId::kPing:
      text = ServingText(devices.size(), directory);
      return true;
    case CommandId::kSetInput:
      card.ForceInput(port, static_cast<std::uint8_t>(command.value));
      text = ForcedText(command.device, port, static_cast<std::uint8_t>(command.value));
      return true;
    case CommandId::kReleaseInput:
      card.ReleaseInput(port);
      // Reports the input the card shows once released, which can differ from the value that was
      // forced.
      text = ReleasedText(command.device, port, card.Input(port));
      return true;
    case CommandId::kShow:
      text = Show(index, command.all, command.json);
      return true;
    case CommandId::kTrace:
      // The control connection becomes a tracer: Trace sends it every line for this device from
      // now on.
      connection.kind = Kind::kTracer;
      connection.device = index;
      text = "tracing device " + std::to_string(index);
      return true;
    case CommandId::kFailNext:
      device.simulated.FailNext(command.count, command.status);
      text = FailNextText(command.device, command.count, command.status);
      return true;
    case CommandId::kDelay:
      // New requests take this delay when ServeDeviceRequest sets their due time.
      device.delayMs = command.milliseconds;
      // Replies still waiting follow the new delay, counted from their request.
      for (auto& other : connections) {
        if (other.pending && other.kind == Kind::kDevice && other.device == index) {
          // A request received 100 ms ago under a 1000 ms delay, now set to 50, falls due 50 ms
          // after receipt, which is already past, so it is due at once.
          other.due = other.received + std::chrono::milliseconds(command.milliseconds);
        }
      }
      text = "device " + std::to_string(index) + ": replies delayed by " +
             std::to_string(command.milliseconds) + " ms";
      return true;
    case CommandId::kUnplug:
      Unplug(device);
      // The daemon's handles are its connections: unplugging ends them.
      for (auto& other : connections) {
        // Closing drops any request still waiting; it is never answered, so it never changes the
        // card.
        if (other.kind == Kind::kDevice && other.device == index) CloseConnection(other);
      }
      text = UnpluggedText(command.device);
      return true;
    case CommandId::kReplug:
      // A device already plugged in is only reported as plugged.
      if (!device.simulated.IsPlugged()) {
        auto bound = Listen(device.path, deviceGroup, text);
        // The socket could not be bound: Listen's reason is the answer, and the device stays
        // unplugged.
        if (!bound) return false;
        device.socket = *bound;
        device.simulated.Plug();
        // No room for a connection: the socket file stays, refusing opens,
        // until ReopenDeviceListeners binds it again.
        if (deviceListenersClosed) {
          close(device.socket.fd);
          device.socket.fd = -1;
        }
      }
      text = PluggedText(command.device);
      return true;
    case CommandId::kInstall:
    case CommandId::kRemove:
      break;  // Windows only: ParseControlLine refuses them
  }
  // Reached only by install and remove, which break out of the switch.
  text = "unknown command (see rq207sim --help)";
  return false;
}

}  // namespace rq207sim
