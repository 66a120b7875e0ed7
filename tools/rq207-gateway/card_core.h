// SPDX-License-Identifier: MIT
// The card-owning core of rq207-gateway: the only code that calls the RQ207
// library. It holds one handle per served device, the copies of the output
// latches (the card cannot read them back), reopens a device whose call
// failed, and serialises the calls of each device under that device's lock,
// so a card call that blocks (up to the library's 3 s bound) holds up only
// the requests for that same device. The network faces (Modbus TCP and MQTT)
// speak to the card only through this class.
#pragma once

#include <RQ207.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rq207_wire.h"
#include "values.h"

namespace rq207gw {

inline constexpr int kChannelCount = rq207cli::kLastChannel + 1;  // digital channels = ports 0-3
inline constexpr int kBitsPerChannel = 8;
inline constexpr int kPortCount = static_cast<int>(rq207::wire::kPortCount);

enum class CardStatus {
  kOk,
  kUnknownOutputs,  // a latch the gateway has not written since start or reopen
  kCardFailed,      // the device did not open or a call failed; reopened later
};

struct CoreOptions {
  std::vector<int> devices{0};                // device indexes, in the order served
  std::optional<std::uint8_t> assumeOutputs;  // every latch's value at start, if given
};

class CardCore {
 public:
  explicit CardCore(const CoreOptions& options);
  ~CardCore();
  CardCore(const CardCore&) = delete;
  CardCore& operator=(const CardCore&) = delete;

  int DeviceCount() const { return static_cast<int>(devices_.size()); }
  int DeviceIndex(int slot) const { return devices_[slot]->index; }

  // Input ports [firstPort, firstPort + out.size()) through RQ207_inb, which,
  // unlike RQ207_DI, tells a failed read from 0xFF.
  CardStatus ReadInputs(int slot, int firstPort, std::span<std::uint8_t> out);
  // The bytes last written to those ports.
  CardStatus ReadOutputs(int slot, int firstPort, std::span<std::uint8_t> out);
  // Writes the ports in order through RQ207_outb, stopping at the first
  // failure (the ports before it are written and remembered).
  CardStatus WriteOutputs(int slot, int firstPort, std::span<const std::uint8_t> values);
  // Writes output bits firstBit.. (bit n of channel c is 8c+n; a value is
  // 0 or 1) through RQ207_DO, one write per channel touched. A channel that
  // is only partly covered needs its latch known; that is checked for every
  // channel before the first write, as a whole.
  CardStatus WriteOutputBits(int slot, int firstBit, std::span<const std::uint8_t> bits);
  // The card's information text (RQ207_Info, at most RQ207_INFO_SIZE bytes).
  CardStatus ReadInfo(int slot, std::string& text);
  // The latches of the digital channels as the core knows them (unknown ones
  // empty), without opening the device and without a log line: for a face
  // that watches what any face wrote.
  std::array<std::optional<std::uint8_t>, kChannelCount> ChannelLatches(int slot);

 private:
  struct Device {
    int index = 0;
    std::mutex lock;  // the handle, the latches and every call on them
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool openFailureLogged = false;
    bool everOpened = false;
    std::array<std::optional<std::uint8_t>, kPortCount> latches;
    std::array<bool, kPortCount> unknownLogged{};
  };

  // Each needs the device's lock held.
  bool EnsureOpen(Device& device);
  void Fail(Device& device, const std::string& what);
  bool LatchesKnown(Device& device, int firstPort, int count);

  const std::optional<std::uint8_t> assumeOutputs_;
  std::vector<std::unique_ptr<Device>> devices_;
};

}  // namespace rq207gw
