// A request message as the transport sends it: three little-endian 32-bit
// fields (control code, input length, output length offered), then the input.
// Shared by the simulator's tests and fuzzers.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> RequestMessage(std::uint32_t code,
                                                const std::vector<std::uint8_t>& input,
                                                std::uint32_t outputLength = 64) {
  std::vector<std::uint8_t> message;
  const auto size = static_cast<std::uint32_t>(input.size());
  for (std::uint32_t field : {code, size, outputLength}) {
    for (int i = 0; i < 4; ++i) message.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
  }
  message.insert(message.end(), input.begin(), input.end());
  return message;
}
