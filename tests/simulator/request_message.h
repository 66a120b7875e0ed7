// SPDX-License-Identifier: MIT
// A request message as the transport sends it: three little-endian 32-bit
// fields (control code, input length, output length offered), then the input.
// Shared by the simulator's tests and fuzzers.
#pragma once

#include <cstdint>
#include <vector>

#include "rq207_wire.h"

// `outputLength` defaults to what the library offers for every request.
inline std::vector<std::uint8_t> RequestMessage(
    std::uint32_t code, const std::vector<std::uint8_t>& input,
    std::uint32_t outputLength = rq207::wire::kReplyCapacity) {
  std::vector<std::uint8_t> message;
  message.reserve(rq207::wire::kRequestHeaderSize + input.size());
  message.resize(rq207::wire::kRequestHeaderSize);
  rq207::wire::WriteLe32(code, message.data());
  rq207::wire::WriteLe32(static_cast<std::uint32_t>(input.size()), message.data() + 4);
  rq207::wire::WriteLe32(outputLength, message.data() + 8);
  message.insert(message.end(), input.begin(), input.end());
  return message;
}

// A port request (read or write command) for `port`, as the library sends it.
inline std::vector<std::uint8_t> PortMessage(std::uint8_t command, std::uint8_t port,
                                             std::uint8_t value = 0) {
  std::vector<std::uint8_t> input(rq207::wire::kPortRequestSize, 0);
  input[0] = command;
  input[1] = rq207::wire::kPortParameter;
  input[2] = port;
  input[3] = value;
  return RequestMessage(rq207::wire::kPortRequestCode, input);
}
