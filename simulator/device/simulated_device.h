// SPDX-License-Identifier: MIT
// One simulated RQ207 device around its card: whether it is plugged in, the
// generation that tells handles opened before an unplug from later ones, the
// requests still to fail and the status they fail with, and the rule that a
// request changes the device only once its reply has gone out.
//
// Hosted by the Linux daemon and by the Windows simulator driver, under the
// card model's rules: no system calls, no allocation, no exceptions. Not
// thread-safe: the host serialises access per device (the daemon's single
// thread, the driver's spin lock).
#pragma once

#include <cstdint>
#include <span>

#include "card/card.h"

namespace rq207sim {

// The reply to one request, and what keeping it changes. Formed by
// SimulatedDevice::Prepare without touching the device; Commit keeps it once
// the reply is delivered, and an answer never committed changes nothing.
struct DeviceAnswer {
  Reply reply;
  // What the card made of the request; meaningless when failedByFailNext.
  Outcome outcome;
  bool failedByFailNext = false;
  std::uint32_t failuresLeft = 0;  // after this one, when failedByFailNext
};

class SimulatedDevice {
 public:
  // Starts unplugged: the host plugs it in once it can be reached.
  SimulatedDevice() = default;

  Card& card() { return card_; }
  const Card& card() const { return card_; }

  bool IsPlugged() const { return plugged_; }
  std::uint32_t Generation() const { return generation_; }
  // A handle opened at `openedAt` (the Generation() of its open) reaches the
  // card while the device is plugged in and has not been unplugged since.
  bool Reaches(std::uint32_t openedAt) const { return plugged_ && openedAt == generation_; }

  // Returns whether it was plugged in. Every handle open so far is stale from
  // now on, even after a replug.
  bool Unplug();
  // Returns whether it was unplugged. The card keeps its state.
  bool Plug();

  // The next `count` requests fail with `status` (a Windows error code);
  // 0 cancels.
  void FailNext(std::uint32_t count, std::uint32_t status);
  std::uint32_t FailNextCount() const { return failNext_; }
  std::uint32_t FailStatus() const { return failStatus_; }

  // A pending fail-next first, else the card's answer to `request`.
  DeviceAnswer Prepare(const Request& request) const;
  // The same for a transport message (docs/device-protocol.md); one that is
  // not a well-formed request gets status 87.
  DeviceAnswer PrepareMessage(std::span<const std::uint8_t> message) const;
  // The same for a request the transport cannot hand to the card: a pending
  // fail-next still counts it, else it fails with `status`.
  DeviceAnswer PrepareRefusal(std::uint32_t status) const;
  // Keeps what answering changed: a write's latch, one fail-next used up.
  void Commit(const DeviceAnswer& answer);

  // The 256 ports as `show` reports them; forced is 1 for a forced input.
  void CopyPorts(std::span<std::uint8_t, kPortCount> latches,
                 std::span<std::uint8_t, kPortCount> inputs,
                 std::span<std::uint8_t, kPortCount> forced) const;

 private:
  // Fills `answer` for a pending fail-next; false when there is none.
  bool FailByFailNext(DeviceAnswer& answer) const;

  Card card_;
  bool plugged_ = false;
  std::uint32_t generation_ = 0;
  std::uint32_t failNext_ = 0;
  std::uint32_t failStatus_ = kStatusGeneralFailure;
};

}  // namespace rq207sim
