// SPDX-License-Identifier: MIT
// libFuzzer target: any bytes as a request message to a fresh card, with the
// reply checked against the wire rules and the card's own state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "card/card.h"

namespace {

using rq207::wire::ReadLe32;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rq207sim;
  Card card;
  // A forced port and a written port, so reads have something to get wrong.
  card.ForceInput(0x01, 0x5A);
  const std::span<const std::uint8_t> message(data, size);
  std::uint8_t out[kMaxReplySize];
  Outcome outcome;
  const std::size_t replySize = HandleMessage(card, message, out, &outcome);

  Check(replySize >= kReplyHeaderSize && replySize <= kMaxReplySize);
  const std::uint32_t status = ReadLe32(out);
  const std::uint32_t count = ReadLe32(out + 4);
  Check(replySize == kReplyHeaderSize + count);
  Check(status == outcome.status);
  Check(status == kStatusSuccess || count == 0);

  Request request;
  if (!ParseRequestMessage(message, request)) {
    Check(status == kStatusInvalidParameter);
    return 0;
  }
  Check(count <= request.outputLength);
  switch (outcome.kind) {
    case RequestKind::kReadPort:
      Check(count == 1 && out[kReplyHeaderSize] == card.Input(outcome.port));
      break;
    case RequestKind::kWritePort:
      Check(count == 0 && card.Latch(outcome.port) == outcome.value);
      break;
    case RequestKind::kInfo:
      Check(count % 2 == 0 && count / 2 <= kMaxInfoUnits);
      for (std::size_t i = 0; i < count / 2; ++i) {
        Check(out[kReplyHeaderSize + 2 * i] == static_cast<std::uint8_t>(card.Info()[i]));
        Check(out[kReplyHeaderSize + 2 * i + 1] == 0);
      }
      break;
    default:
      Check(status != kStatusSuccess);
      break;
  }
  return 0;
}
