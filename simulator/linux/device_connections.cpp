// SPDX-License-Identifier: MIT
// Requests to the simulated devices: read one, answer it when it is due, and
// trace what the card made of it.
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "server_impl.h"

namespace rq207sim {
namespace {

std::string DescribeOutcome(const Outcome& outcome, const Card& card) {
  const std::string status = " -> status " + std::to_string(outcome.status);
  switch (outcome.kind) {
    case RequestKind::kWritePort:
      return "write port " + Hex8(outcome.port) + " = " + Hex8(outcome.value);
    case RequestKind::kReadPort:
      return "read port " + Hex8(outcome.port) + " -> " + Hex8(outcome.value);
    case RequestKind::kInfo:
      return "info -> \"" + std::string(card.Info().substr(0, outcome.count / 2)) + "\"";
    case RequestKind::kUnknownCode: {
      char code[16];
      std::snprintf(code, sizeof code, "0x%06x", outcome.controlCode);
      return std::string("unknown control code ") + code + status;
    }
    case RequestKind::kUnknownCommand:
      return "unknown port command " + Hex8(outcome.command) + status;
    case RequestKind::kShortInput:
      return "short input (" + std::to_string(outcome.inputLength) + " bytes)" + status;
    case RequestKind::kSmallOutput:
      return "read port " + Hex8(outcome.port) + " with no room for the reply" + status;
    case RequestKind::kMalformedFrame:
      return "malformed message (" + std::to_string(outcome.inputLength) + " bytes)" + status;
  }
  return "?";
}

}  // namespace

void Server::Impl::ServeDeviceRequest(Connection& connection) {
  std::uint8_t message[kMaxRequestMessage];
  const ssize_t size = recv(connection.fd, message, sizeof message, MSG_DONTWAIT | MSG_TRUNC);
  if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // An empty message cannot be told from the end of the connection.
  if (size <= 0) {
    CloseConnection(connection);
    return;
  }
  if (!connection.versionStated) {
    // Anything but this version's statement comes from a client of another
    // version (version 1 sends a request at once, having taken the
    // confirmation for its reply): it is refused with a status and the
    // connection ends, so no reply of ours is ever taken for another's.
    if (wire::IsVersionStatement(message, static_cast<std::size_t>(size))) {
      connection.versionStated = true;
      return;
    }
    std::array<std::uint8_t, kMaxReplySize> refusal;
    const std::size_t refusalSize = EncodeErrorReply(wire::kStatusRevisionMismatch, refusal);
    send(connection.fd, refusal.data(), refusalSize, MSG_DONTWAIT | MSG_NOSIGNAL);
    Trace(connection.device, "client of another protocol version -> status " +
                                 std::to_string(wire::kStatusRevisionMismatch) + ", closed");
    CloseConnection(connection);
    return;
  }
  const Device& device = devices[static_cast<std::size_t>(connection.device)];
  connection.requestSize = static_cast<std::size_t>(size);
  connection.request.assign(message, message + std::min(sizeof message, connection.requestSize));
  connection.pending = true;
  connection.received = Clock::now();
  connection.due = connection.received + std::chrono::milliseconds(device.delayMs);
  if (!Flush(connection, connection.received)) CloseConnection(connection);
}

// Carries out a waiting device request and sends its reply; the device keeps
// what the request changed only once the reply is out: a request whose reply
// never leaves (client gone, device unplugged, daemon stopped) changes
// nothing. False when the peer is gone.
bool Server::Impl::AnswerDeviceRequest(Connection& connection) {
  Device& device = devices[static_cast<std::size_t>(connection.device)];
  DeviceAnswer answer;
  std::array<std::uint8_t, kMaxReplySize> reply;
  std::size_t replySize = 0;
  std::string line;
  // Too big for the receive buffer: the transport's own refusal, before
  // anything the device does.
  const bool oversized = connection.requestSize > connection.request.size();
  if (oversized) {
    replySize = EncodeErrorReply(kStatusInvalidParameter, reply);
    line = "oversized message (" + std::to_string(connection.requestSize) + " bytes) -> status " +
           std::to_string(kStatusInvalidParameter);
  } else {
    answer = device.simulated.PrepareMessage(connection.request);
    replySize = EncodeReply(answer.reply, reply);
    line = answer.failedByFailNext
               ? "request failed by fail-next -> status " + std::to_string(answer.reply.status) +
                     " (" + std::to_string(answer.failuresLeft) + " more to fail)"
               : DescribeOutcome(answer.outcome, device.simulated.card());
  }
  const ssize_t sent = send(connection.fd, reply.data(), replySize, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (!oversized) device.simulated.Commit(answer);
  connection.pending = false;
  connection.request.clear();
  if (device.delayMs > 0) line += " (delayed " + std::to_string(device.delayMs) + " ms)";
  Trace(connection.device, line);
  return true;
}

// Trace lines are best effort: a tracer that does not keep up loses lines
// rather than holding up the card.
void Server::Impl::Trace(int device, const std::string& line) {
  for (auto& connection : connections) {
    if (connection.fd >= 0 && connection.kind == Kind::kTracer && connection.device == device) {
      send(connection.fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
  }
}

// Open connections to device `index`, or only those holding a request.
std::size_t Server::Impl::DeviceConnections(int index, bool waitingOnly) const {
  return static_cast<std::size_t>(
      std::count_if(connections.begin(), connections.end(), [&](const Connection& connection) {
        return connection.fd >= 0 && connection.kind == Kind::kDevice &&
               connection.device == index && (connection.pending || !waitingOnly);
      }));
}

}  // namespace rq207sim
