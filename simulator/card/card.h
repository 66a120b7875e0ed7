// SPDX-License-Identifier: MIT
// The RQ207 card model: 256 output latches, 256 input ports, the information
// text, and the decoding of the driver's two control requests.
//
// Pure computation on fixed-size members: no system calls, no allocation, no
// exceptions, so a kernel-mode driver can host the same code as the Linux
// simulator does. Not thread-safe: the host serialises requests per card.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "rq207_wire.h"

namespace rq207sim {

namespace wire = rq207::wire;

// The wire numbers, under the names the simulator has always used.
using wire::kInfoRequestCode;
using wire::kMaxInfoUnits;
using wire::kMaxReplyData;
using wire::kMaxReplySize;
using wire::kPortCount;
using wire::kPortRequestCode;
using wire::kPortRequestSize;
using wire::kReadPortCommand;
using wire::kReplyHeaderSize;
using wire::kRequestHeaderSize;
using wire::kStatusGeneralFailure;
using wire::kStatusInsufficientBuffer;
using wire::kStatusInvalidFunction;
using wire::kStatusInvalidParameter;
using wire::kStatusSuccess;
using wire::kWritePortCommand;
inline constexpr std::string_view kDefaultInfo = wire::kDefaultInfo;

// One control request, already taken out of its transport.
struct Request {
  std::uint32_t controlCode = 0;
  std::uint32_t outputLength = 0;  // bytes the caller offers for the reply
  std::span<const std::uint8_t> input;
};

struct Reply {
  std::uint32_t status = kStatusSuccess;
  std::uint32_t count = 0;  // bytes of `data` returned; 0 whenever status != 0
  std::array<std::uint8_t, kMaxReplyData> data{};
};

// What a request turned out to be, for tracing.
enum class RequestKind : std::uint8_t {
  kInfo,
  kReadPort,
  kWritePort,
  kUnknownCode,     // control code other than the two above
  kUnknownCommand,  // port request with a command other than 0x84/0x94
  kShortInput,      // input too short for the request
  kSmallOutput,     // read offered no room for the byte
  kMalformedFrame,  // transport message that is not a well-formed request
};

struct Outcome {
  RequestKind kind = RequestKind::kMalformedFrame;
  std::uint32_t controlCode = 0;
  std::uint8_t command = 0;
  std::uint8_t port = 0;
  std::uint8_t value = 0;  // written or read
  std::uint32_t status = kStatusSuccess;
  std::uint32_t count = 0;
  std::size_t inputLength = 0;  // request input bytes; the whole message when malformed
};

class Card {
 public:
  Card();

  std::uint8_t Latch(std::uint8_t port) const { return latches_[port]; }
  // The input a read sees: the forced value, else the port's own latch
  // (loopback wiring).
  std::uint8_t Input(std::uint8_t port) const {
    return forced_[port] ? forcedInputs_[port] : latches_[port];
  }
  bool IsForced(std::uint8_t port) const { return forced_[port]; }

  void ForceInput(std::uint8_t port, std::uint8_t value);
  void ReleaseInput(std::uint8_t port);

  // Keeps the first kMaxInfoUnits characters: no more fit into a reply.
  void SetInfo(std::string_view text);
  std::string_view Info() const { return {info_.data(), infoLength_}; }

  // Answers one request. Never fails: bad requests get an error status.
  Outcome Handle(const Request& request, Reply& reply) {
    const Outcome outcome = Answer(request, reply);
    Apply(outcome);
    return outcome;
  }

  // Handle in two steps, for a host that keeps a request's effect only once
  // its reply has gone out: Answer forms the reply without changing the
  // card, Apply then makes the answered request's effect (a write's latch)
  // last.
  Outcome Answer(const Request& request, Reply& reply) const;
  void Apply(const Outcome& outcome);

 private:
  Outcome AnswerPort(const Request& request, Reply& reply) const;
  Outcome AnswerInfo(const Request& request, Reply& reply) const;

  std::array<std::uint8_t, kPortCount> latches_{};
  std::array<std::uint8_t, kPortCount> forcedInputs_{};
  std::array<bool, kPortCount> forced_{};
  std::array<char, kMaxInfoUnits> info_{};
  std::size_t infoLength_ = 0;
};

// Splits a transport message (see docs/device-protocol.md) into a request.
// False when the message is shorter than its header or its input length does
// not match the bytes that follow.
bool ParseRequestMessage(std::span<const std::uint8_t> message, Request& request);

// Writes the reply message (status, count, data) into `out`; returns its size.
std::size_t EncodeReply(const Reply& reply, std::span<std::uint8_t, kMaxReplySize> out);

// Writes an error reply message with no data; returns its size.
std::size_t EncodeErrorReply(std::uint32_t status, std::span<std::uint8_t, kMaxReplySize> out);

// The raw-bytes entry point: decodes one request message, lets the card
// answer it and writes the reply message into `out`. A malformed message gets
// status 87. Returns the reply message's size.
std::size_t HandleMessage(Card& card, std::span<const std::uint8_t> message,
                          std::span<std::uint8_t, kMaxReplySize> out, Outcome* outcome = nullptr);

}  // namespace rq207sim
