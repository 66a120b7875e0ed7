// SPDX-License-Identifier: MIT
#include "card.h"

#include <algorithm>

namespace rq207sim {
namespace {

using wire::ReadLe32;
using wire::WriteLe32;

// Error path for refused requests: the reply gets the status and no data, and the outcome keeps
// kind, code, status and input length, with command, port and value left at 0. Its kind is never
// kWritePort, so Apply changes nothing for it.
Outcome Fail(RequestKind kind, const Request& request, std::uint32_t status, Reply& reply) {
  reply.status = status;
  reply.count = 0;
  Outcome outcome;
  outcome.kind = kind;
  outcome.controlCode = request.controlCode;
  outcome.status = status;
  outcome.inputLength = request.input.size();
  return outcome;
}

}  // namespace

Card::Card() { SetInfo(kDefaultInfo); }

void Card::ForceInput(std::uint8_t port, std::uint8_t value) {
  forcedInputs_[port] = value;
  forced_[port] = true;
}

void Card::ReleaseInput(std::uint8_t port) {
  forced_[port] = false;
  forcedInputs_[port] = 0;
}

// Longer texts are cut, not refused: 40 characters keep the first 32. Bytes past infoLength_ may
// still hold an older text, but Info and AnswerInfo read only infoLength_ characters.
void Card::SetInfo(std::string_view text) {
  infoLength_ = std::min(text.size(), info_.size());
  std::copy_n(text.begin(), infoLength_, info_.begin());
}

Outcome Card::Answer(const Request& request, Reply& reply) const {
  // Every path starts from success with no data, so each handler sets only what it changes.
  reply.status = kStatusSuccess;
  reply.count = 0;
  switch (request.controlCode) {
    case kPortRequestCode:
      return AnswerPort(request, reply);
    case kInfoRequestCode:
      return AnswerInfo(request, reply);
    default:
      return Fail(RequestKind::kUnknownCode, request, kStatusInvalidFunction, reply);
  }
}

void Card::Apply(const Outcome& outcome) {
  if (outcome.kind == RequestKind::kWritePort) latches_[outcome.port] = outcome.value;
}

Outcome Card::AnswerPort(const Request& request, Reply& reply) const {
  // Checked before any byte is read: with 18 bytes or more, indexes 0 to 3 all exist.
  if (request.input.size() < kPortRequestSize) {
    return Fail(RequestKind::kShortInput, request, kStatusInvalidParameter, reply);
  }
  // Byte 1, the parameter, is 8 in every request the library sends and does
  // not change what the card does.
  const std::uint8_t command = request.input[0];
  const std::uint8_t port = request.input[2];
  Outcome outcome;
  outcome.controlCode = request.controlCode;
  outcome.command = command;
  outcome.port = port;
  outcome.inputLength = request.input.size();
  switch (command) {
    case kWritePortCommand:
      // The latch changes in Apply.
      outcome.kind = RequestKind::kWritePort;
      outcome.value = request.input[3];
      return outcome;  // a write returns no bytes
    case kReadPortCommand:
      // Only reads need room. With outputLength 0 the reply is status 122 with count 0, and the
      // outcome's value stays 0.
      if (request.outputLength < 1) {
        outcome.kind = RequestKind::kSmallOutput;
        outcome.status = reply.status = kStatusInsufficientBuffer;
        return outcome;
      }
      reply.data[0] = Input(port);
      reply.count = 1;
      outcome.kind = RequestKind::kReadPort;
      outcome.value = reply.data[0];
      outcome.count = 1;
      return outcome;
    default:
      outcome.kind = RequestKind::kUnknownCommand;
      outcome.status = reply.status = kStatusInvalidFunction;
      return outcome;
  }
}

Outcome Card::AnswerInfo(const Request& request, Reply& reply) const {
  // The request's input carries nothing the card needs, so any length is
  // accepted. One 16-bit little-endian unit per character, cut to the room
  // the caller offered.
  const std::size_t units = std::min<std::size_t>(infoLength_, request.outputLength / 2);
  // units is at most infoLength_, itself at most 32, so index 2*i+1 stays below 64, the size of
  // reply.data, whatever outputLength claims. The 20-character default text with 64 bytes offered
  // sends 20 units and count 40; with 5 bytes offered it sends 2 units and count 4.
  for (std::size_t i = 0; i < units; ++i) {
    reply.data[2 * i] = static_cast<std::uint8_t>(info_[i]);
    reply.data[2 * i + 1] = 0;
  }
  reply.count = static_cast<std::uint32_t>(2 * units);
  Outcome outcome;
  outcome.kind = RequestKind::kInfo;
  outcome.controlCode = request.controlCode;
  outcome.count = reply.count;
  outcome.inputLength = request.input.size();
  return outcome;
}

bool ParseRequestMessage(std::span<const std::uint8_t> message, Request& request) {
  if (message.size() < kRequestHeaderSize) return false;
  const std::uint32_t inputLength = ReadLe32(message.data() + 4);
  if (inputLength != message.size() - kRequestHeaderSize) return false;
  request.controlCode = ReadLe32(message.data());
  request.outputLength = ReadLe32(message.data() + 8);
  request.input = message.subspan(kRequestHeaderSize);
  return true;
}

// A failed reply always encodes count 0, and a successful one at most kMaxReplyData bytes, so the
// data always fits behind the 8-byte header in `out`.
std::size_t EncodeReply(const Reply& reply, std::span<std::uint8_t, kMaxReplySize> out) {
  const std::uint32_t count =
      reply.status == kStatusSuccess ? std::min<std::uint32_t>(reply.count, kMaxReplyData) : 0;
  WriteLe32(reply.status, out.data());
  WriteLe32(count, out.data() + 4);
  std::copy_n(reply.data.begin(), count, out.begin() + kReplyHeaderSize);
  return kReplyHeaderSize + count;
}

std::size_t EncodeErrorReply(std::uint32_t status, std::span<std::uint8_t, kMaxReplySize> out) {
  WriteLe32(status, out.data());
  WriteLe32(0, out.data() + 4);
  return kReplyHeaderSize;
}

// A malformed message never reaches the card, so no latch changes. A well-formed one goes through
// Handle, which applies a write before the reply is encoded; a host that keeps the effect only
// after sending calls Answer and Apply itself.
std::size_t HandleMessage(Card& card, std::span<const std::uint8_t> message,
                          std::span<std::uint8_t, kMaxReplySize> out, Outcome* outcome) {
  Request request;
  Outcome result;
  std::size_t size = 0;
  if (!ParseRequestMessage(message, request)) {
    result.kind = RequestKind::kMalformedFrame;
    result.status = kStatusInvalidParameter;
    result.inputLength = message.size();
    size = EncodeErrorReply(kStatusInvalidParameter, out);
  } else {
    Reply reply;
    result = card.Handle(request, reply);
    size = EncodeReply(reply, out);
  }
  if (outcome != nullptr) *outcome = result;
  return size;
}

}  // namespace rq207sim
