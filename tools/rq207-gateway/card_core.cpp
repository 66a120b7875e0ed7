// SPDX-License-Identifier: MIT
// The card-owning core: handles, latch copies and reopening (card_core.h).
#include "card_core.h"

#include <string>

#include "log.h"

namespace rq207gw {

namespace {

// Builds the device name used in every log line: the wire path prefix followed by the index, so
// index 2 gives the prefix with "2" appended.
std::string DeviceName(int index) {
  return std::string(rq207::wire::kDevicePathPrefix) + std::to_string(index);
}

}  // namespace

// Each listed index becomes one Device, in list order, so slot n serves the nth index given.
CardCore::CardCore(const CoreOptions& options) : assumeOutputs_(options.assumeOutputs) {
  for (const int index : options.devices) {
    auto device = std::make_unique<Device>();
    device->index = index;
    {
      // Opened now, so that the log says at start which cards answer; a
      // device that does not open is tried again on each request.
      const std::lock_guard lock(device->lock);
      EnsureOpen(*device);
    }
    // The device is kept even when its first open failed, so its slot stays fixed and later
    // requests retry the open through EnsureOpen.
    devices_.push_back(std::move(device));
  }
}

CardCore::~CardCore() {
  for (auto& device : devices_) {
    // Taking each lock means no call on that device is still running while its handle is closed.
    const std::lock_guard lock(device->lock);
    RQ207_CloseDevice(device->handle);
  }
}

bool CardCore::EnsureOpen(Device& device) {
  // An open handle returns at once and keeps its latches; only a device never opened, or closed by
  // Fail, goes on to open.
  if (device.handle != INVALID_HANDLE_VALUE) return true;
  device.handle = RQ207_OpenDevice(device.index);
  if (device.handle == INVALID_HANDLE_VALUE) {
    // Repeated failures give one log line; a successful open clears the flag, so a later failure
    // is logged again.
    if (!device.openFailureLogged) {
      Log(DeviceName(device.index) + ": does not open; trying again on each request");
      device.openFailureLogged = true;
    }
    return false;
  }
  device.openFailureLogged = false;
  // Each open starts with unknown latches. The assumed value applies only while everOpened is
  // false, so after a Fail and reopen it no longer applies.
  device.latches.fill(std::nullopt);
  if (!device.everOpened && assumeOutputs_) {
    // The user's word holds for the first open only.
    device.latches.fill(*assumeOutputs_);
    Log(DeviceName(device.index) + ": opened; every output latch assumed " +
        std::to_string(*assumeOutputs_));
  } else {
    // Whatever the card holds after a reopen may not be what was written
    // before: it may have been replugged or reset meanwhile.
    Log(DeviceName(device.index) + ": opened; output latches unknown until written");
  }
  device.everOpened = true;
  // Clears the once-per-port notices, so a port still unknown after this open is reported again.
  device.unknownLogged.fill(false);
  return true;
}

void CardCore::Fail(Device& device, const std::string& what) {
  Log(DeviceName(device.index) + ": " + what +
      " failed; closing the device, it is reopened on a later request and its output latches "
      "are forgotten");
  RQ207_CloseDevice(device.handle);
  // With the handle reset, the next request's EnsureOpen reopens the card; the latches and notices
  // are cleared to match.
  device.handle = INVALID_HANDLE_VALUE;
  device.latches.fill(std::nullopt);
  device.unknownLogged.fill(false);
}

bool CardCore::LatchesKnown(Device& device, int firstPort, int count) {
  bool known = true;
  // Keeps looping after the first unknown port, so each unknown port in the range gets its own
  // notice.
  for (int port = firstPort; port < firstPort + count; ++port) {
    if (device.latches[port]) continue;
    known = false;
    // Said once per port until the latch is known again, so a client that
    // polls an unknown latch does not flood the log.
    if (!device.unknownLogged[port]) {
      Log(DeviceName(device.index) + ": output port " + std::to_string(port) +
          " is unknown (the card cannot read back its outputs and the gateway has not written "
          "it since start or reopen); write the whole byte first or start with "
          "--assume-outputs");
      device.unknownLogged[port] = true;
    }
  }
  return known;
}

CardStatus CardCore::ReadInputs(int slot, int firstPort, std::span<std::uint8_t> out) {
  Device& device = *devices_[slot];
  const std::lock_guard lock(device.lock);
  if (!EnsureOpen(device)) return CardStatus::kCardFailed;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int port = firstPort + static_cast<int>(i);
    const int value = RQ207_inb(device.handle, port);
    // A negative value is a failed read. Bytes already stored in out stay, but the caller gets
    // kCardFailed.
    if (value < 0) {
      Fail(device, "reading port " + std::to_string(port));
      return CardStatus::kCardFailed;
    }
    out[i] = static_cast<std::uint8_t>(value);
  }
  return CardStatus::kOk;
}

CardStatus CardCore::ReadOutputs(int slot, int firstPort, std::span<std::uint8_t> out) {
  Device& device = *devices_[slot];
  const std::lock_guard lock(device.lock);
  if (!EnsureOpen(device)) return CardStatus::kCardFailed;
  if (!LatchesKnown(device, firstPort, static_cast<int>(out.size()))) {
    return CardStatus::kUnknownOutputs;
  }
  // Served from the copies alone, with no card call; LatchesKnown has just ensured that every
  // optional in the range holds a value.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = *device.latches[firstPort + i];
  return CardStatus::kOk;
}

CardStatus CardCore::WriteOutputs(int slot, int firstPort, std::span<const std::uint8_t> values) {
  Device& device = *devices_[slot];
  const std::lock_guard lock(device.lock);
  if (!EnsureOpen(device)) return CardStatus::kCardFailed;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int port = firstPort + static_cast<int>(i);
    if (RQ207_outb(device.handle, port, values[i]) != STATUS_OK) {
      Fail(device, "writing port " + std::to_string(port));
      return CardStatus::kCardFailed;
    }
    // Recorded only after each successful write. When port k fails, the ports before k are on the
    // card, but Fail then forgets every latch.
    device.latches[port] = values[i];
    device.unknownLogged[port] = false;
  }
  return CardStatus::kOk;
}

CardStatus CardCore::WriteOutputBits(int slot, int firstBit, std::span<const std::uint8_t> bits) {
  Device& device = *devices_[slot];
  const std::lock_guard lock(device.lock);
  if (!EnsureOpen(device)) return CardStatus::kCardFailed;
  // Example: firstBit 6 with 5 bits gives lastBit 10, so channels 0 and 1 are touched. Channel 0
  // gets only bits 6 and 7, and channel 1 only bits 8 to 10, so both need known latches.
  const int lastBit = firstBit + static_cast<int>(bits.size()) - 1;
  const int firstChannel = firstBit / kBitsPerChannel;
  const int lastChannel = lastBit / kBitsPerChannel;

  // Checked as a whole before the first write: either every channel can be
  // written or none is.
  bool known = true;
  for (int channel = firstChannel; channel <= lastChannel; ++channel) {
    const int channelFirst = channel * kBitsPerChannel;
    // A channel whose 8 bits are all covered does not need its old latch, because every bit is
    // replaced.
    const bool whole = firstBit <= channelFirst && channelFirst + kBitsPerChannel - 1 <= lastBit;
    if (!whole && !LatchesKnown(device, channel, 1)) known = false;
  }
  if (!known) return CardStatus::kUnknownOutputs;

  for (int channel = firstChannel; channel <= lastChannel; ++channel) {
    // The 0 applies only to a whole channel with an unknown latch, and every one of its bits is
    // then overwritten.
    int value = device.latches[channel].value_or(0);
    for (int n = 0; n < kBitsPerChannel; ++n) {
      const int bit = channel * kBitsPerChannel + n;
      if (bit < firstBit || bit > lastBit) continue;
      // A nonzero value sets the bit and zero clears it. Example: latch 0x0F with bits 6 and 7 set
      // to 1 gives 0xCF.
      if (bits[bit - firstBit]) {
        value |= 1 << n;
      } else {
        value &= ~(1 << n);
      }
    }
    // Channels are written in ascending order. A failure after the first channel leaves the
    // earlier channels written.
    if (RQ207_DO(device.handle, channel, value) != STATUS_OK) {
      Fail(device, "writing port " + std::to_string(channel));
      return CardStatus::kCardFailed;
    }
    device.latches[channel] = static_cast<std::uint8_t>(value);
    device.unknownLogged[channel] = false;
  }
  return CardStatus::kOk;
}

CardStatus CardCore::ReadInfo(int slot, std::string& text) {
  Device& device = *devices_[slot];
  const std::lock_guard lock(device.lock);
  if (!EnsureOpen(device)) return CardStatus::kCardFailed;
  char info[RQ207_INFO_SIZE] = {};
  if (RQ207_Info(device.handle, info) != STATUS_OK) {
    Fail(device, "reading the card information");
    return CardStatus::kCardFailed;
  }
  // Up to the first zero byte; all 20 bytes when the text fills them.
  std::size_t size = 0;
  while (size < sizeof info && info[size] != '\0') ++size;
  text.assign(info, size);
  return CardStatus::kOk;
}

std::array<std::optional<std::uint8_t>, kChannelCount> CardCore::ChannelLatches(int slot) {
  Device& device = *devices_[slot];
  const std::lock_guard lock(device.lock);
  // A device that was never opened, or was closed by Fail, returns all-empty latches, since
  // EnsureOpen is not called here.
  std::array<std::optional<std::uint8_t>, kChannelCount> latches;
  for (int channel = 0; channel < kChannelCount; ++channel)
    latches[channel] = device.latches[channel];
  return latches;
}

}  // namespace rq207gw
