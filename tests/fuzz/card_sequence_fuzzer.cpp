// SPDX-License-Identifier: MIT
// libFuzzer target: a sequence of writes, reads, forced inputs, releases,
// information requests and raw messages against one card, checked step by
// step against a plain model of the wiring.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "card/card.h"
#include "request_message.h"

namespace {

using namespace rq207sim;

// Aborting makes libFuzzer keep the input as a crash, so the first step where card and model
// disagree stops the run right there.
void Check(bool condition) {
  if (!condition) std::abort();
}

using rq207::wire::ReadLe32;

// The expected wiring, updated by every step that should change the card: the last written byte
// per port, and whether and to what its input is forced.
struct Model {
  std::array<std::uint8_t, kPortCount> latch{};
  std::array<std::uint8_t, kPortCount> forcedValue{};
  std::array<bool, kPortCount> forced{};
  // A read is expected to see the forced value while a port is forced and the latch otherwise.
  std::uint8_t Input(std::uint8_t port) const {
    return forced[port] ? forcedValue[port] : latch[port];
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fuzz(data, size);
  Card card;
  Model model;
  std::array<std::uint8_t, kMaxReplySize> out{};
  // Each step takes a port byte, a value byte and an operation from 0 to 5. Operation 5 falls to
  // the default case. The run ends when the data is used up.
  while (fuzz.remaining_bytes() > 0) {
    const auto port = fuzz.ConsumeIntegral<std::uint8_t>();
    const auto value = fuzz.ConsumeIntegral<std::uint8_t>();
    std::size_t replySize = 0;
    switch (fuzz.ConsumeIntegralInRange(0, 5)) {
      case 0: {  // write
        std::vector<std::uint8_t> input(kPortRequestSize, 0);
        input[0] = kWritePortCommand;
        input[2] = port;
        input[3] = value;
        // The last argument is the output room offered. A write returns only the header with a
        // success status, and then the model takes the new latch.
        replySize = HandleMessage(card, RequestMessage(kPortRequestCode, input, 64), out);
        Check(replySize == kReplyHeaderSize && ReadLe32(out.data()) == kStatusSuccess);
        model.latch[port] = value;
        break;
      }
      case 1: {  // read, with any offered room
        std::vector<std::uint8_t> input(kPortRequestSize, 0);
        input[0] = kReadPortCommand;
        input[2] = port;
        replySize = HandleMessage(card, RequestMessage(kPortRequestCode, input, value), out);
        // Zero room leaves no place for the byte, so the card must fail with no data. Any room of
        // one or more returns exactly the modelled input byte.
        if (value == 0) {
          Check(replySize == kReplyHeaderSize && ReadLe32(out.data()) != kStatusSuccess);
        } else {
          Check(replySize == kReplyHeaderSize + 1 && out[kReplyHeaderSize] == model.Input(port));
        }
        break;
      }
      // Forcing leaves the latch alone, so after a release a read sees the last write again.
      case 2:
        card.ForceInput(port, value);
        model.forced[port] = true;
        model.forcedValue[port] = value;
        break;
      case 3:
        card.ReleaseInput(port);
        model.forced[port] = false;
        break;
      case 4: {  // information, with any offered room
        std::vector<std::uint8_t> input(64, 0);
        input[0] = 1;
        replySize = HandleMessage(card, RequestMessage(kInfoRequestCode, input, value), out);
        // Each info unit takes two bytes: the character, then a zero. For example, a room of 7
        // fits 3 units, giving 6 bytes after the header, unless the info is shorter.
        const std::size_t units = std::min<std::size_t>(kDefaultInfo.size(), value / 2);
        Check(replySize == kReplyHeaderSize + 2 * units);
        for (std::size_t i = 0; i < units; ++i) {
          Check(out[kReplyHeaderSize + 2 * i] == static_cast<std::uint8_t>(kDefaultInfo[i]));
          Check(out[kReplyHeaderSize + 2 * i + 1] == 0);
        }
        break;
      }
      // The reply size must agree with its own count field at offset 4. The outcome says which
      // well-formed request the raw bytes made, so the model follows writes and checks reads.
      default: {  // any bytes; only a well-formed write may change a latch
        const auto message = fuzz.ConsumeBytes<std::uint8_t>(value);
        Outcome outcome;
        replySize = HandleMessage(card, message, out, &outcome);
        Check(replySize == kReplyHeaderSize + ReadLe32(out.data() + 4));
        if (outcome.kind == RequestKind::kWritePort) model.latch[outcome.port] = outcome.value;
        if (outcome.kind == RequestKind::kReadPort) {
          Check(out[kReplyHeaderSize] == model.Input(outcome.port));
        }
        break;
      }
    }
  }
  // The final sweep compares every port, which catches changes that no reply showed.
  for (unsigned port = 0; port < kPortCount; ++port) {
    const auto p = static_cast<std::uint8_t>(port);
    Check(card.Latch(p) == model.latch[p] && card.Input(p) == model.Input(p) &&
          card.IsForced(p) == model.forced[p]);
  }
  return 0;
}
