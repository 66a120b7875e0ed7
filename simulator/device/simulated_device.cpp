// SPDX-License-Identifier: MIT
#include "device/simulated_device.h"

namespace rq207sim {

bool SimulatedDevice::Unplug() {
  const bool wasPlugged = plugged_;
  plugged_ = false;
  // Bumped even when already unplugged: a handle opened at generation 3 stops reaching the card
  // once this makes it 4, and Plug leaves it at 4.
  ++generation_;
  return wasPlugged;
}

bool SimulatedDevice::Plug() {
  const bool wasUnplugged = !plugged_;
  plugged_ = true;
  return wasUnplugged;
}

void SimulatedDevice::FailNext(std::uint32_t count, std::uint32_t status) {
  failNext_ = count;
  failStatus_ = status;
}

// Const: the count is only read here, and Commit uses one up once the reply is out; with failNext_
// at 3 the answer reports 2 more to fail.
bool SimulatedDevice::FailByFailNext(DeviceAnswer& answer) const {
  if (failNext_ == 0) return false;
  answer.reply.status = failStatus_;
  answer.reply.count = 0;
  answer.failedByFailNext = true;
  answer.failuresLeft = failNext_ - 1;
  return true;
}

DeviceAnswer SimulatedDevice::Prepare(const Request& request) const {
  DeviceAnswer answer;
  // A pending fail-next wins, and then the card is not asked at all.
  if (!FailByFailNext(answer)) answer.outcome = card_.Answer(request, answer.reply);
  return answer;
}

DeviceAnswer SimulatedDevice::PrepareMessage(std::span<const std::uint8_t> message) const {
  Request request;
  if (ParseRequestMessage(message, request)) return Prepare(request);
  // Going through PrepareRefusal lets a pending fail-next count a malformed message too; the
  // length is kept for the trace.
  DeviceAnswer answer = PrepareRefusal(kStatusInvalidParameter);
  answer.outcome.inputLength = message.size();
  return answer;
}

DeviceAnswer SimulatedDevice::PrepareRefusal(std::uint32_t status) const {
  DeviceAnswer answer;
  if (FailByFailNext(answer)) return answer;
  answer.reply.status = status;
  answer.reply.count = 0;
  answer.outcome.kind = RequestKind::kMalformedFrame;
  answer.outcome.status = status;
  return answer;
}

void SimulatedDevice::Commit(const DeviceAnswer& answer) {
  if (answer.failedByFailNext) {
    // The guard keeps the unsigned count from wrapping below zero if it was cancelled between
    // Prepare and Commit.
    if (failNext_ > 0) --failNext_;
    return;
  }
  card_.Apply(answer.outcome);
}

void SimulatedDevice::CopyPorts(std::span<std::uint8_t, kPortCount> latches,
                                std::span<std::uint8_t, kPortCount> inputs,
                                std::span<std::uint8_t, kPortCount> forced) const {
  for (std::size_t port = 0; port < kPortCount; ++port) {
    const auto p = static_cast<std::uint8_t>(port);
    latches[port] = card_.Latch(p);
    inputs[port] = card_.Input(p);
    forced[port] = card_.IsForced(p) ? 1 : 0;
  }
}

}  // namespace rq207sim
