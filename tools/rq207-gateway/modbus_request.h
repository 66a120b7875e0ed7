// SPDX-License-Identifier: MIT
// Modbus TCP requests as the gateway accepts them: the 7-byte MBAP header
// checked before anything else is read (libmodbus does not check it), and
// the PDU checked against the gateway's register map (quantity, then
// address range, then each value) before any card work is done. Pure code
// with no I/O, so the fuzzer drives it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rq207gw {

inline constexpr std::size_t kMbapHeaderSize = 7;  // transaction, protocol, length, unit
// The largest ADU of Modbus TCP: the header and a 253-byte PDU.
inline constexpr std::size_t kMaxAduSize = 260;
inline constexpr std::size_t kMaxPduSize = kMaxAduSize - kMbapHeaderSize;

// The register map of one device: coils and discrete inputs are the bits of
// channels 0-3 (bit n of channel c is 8c+n), registers the ports 0-255.
inline constexpr int kBitCount = 32;
inline constexpr int kRegisterCount = 256;

enum FunctionCode : std::uint8_t {
  kReadCoils = 0x01,
  kReadDiscreteInputs = 0x02,
  kReadHoldingRegisters = 0x03,
  kReadInputRegisters = 0x04,
  kWriteSingleCoil = 0x05,
  kWriteSingleRegister = 0x06,
  kWriteMultipleCoils = 0x0F,
  kWriteMultipleRegisters = 0x10,
};

enum ExceptionCode : std::uint8_t {
  kNoException = 0,
  kIllegalFunction = 0x01,
  kIllegalDataAddress = 0x02,
  kIllegalDataValue = 0x03,
  kServerDeviceFailure = 0x04,
  kGatewayTargetFailed = 0x0B,
};

// How many PDU bytes follow a header, or nothing when the header is not one
// a conforming client sends (protocol id other than 0, a length that leaves
// no function code or exceeds the largest ADU). Such a stream cannot be
// resynchronised: the connection is closed. `why` says what was wrong.
std::optional<std::size_t> PduSizeAfterHeader(std::span<const std::uint8_t, kMbapHeaderSize> header,
                                              std::string& why);

bool IsWrite(std::uint8_t function);

struct Request {
  std::uint8_t function = 0;
  std::uint16_t address = 0;
  std::uint16_t quantity = 0;
  // Writes: one entry per coil (0 or 1) or per register (0-255).
  std::vector<std::uint8_t> values;
};

// The PDU (function code first) checked against the map. On kNoException
// `request` holds what to do; otherwise the exception to answer with.
ExceptionCode ParsePdu(std::span<const std::uint8_t> pdu, Request& request);

// The device slot a unit identifier selects among `deviceCount` devices:
// unit 1 is slot 0, unit 2 slot 1 ...; 0 and 255 mean slot 0. Nothing for
// any other unit (answered with exception 0x0B).
std::optional<int> SlotForUnit(std::uint8_t unit, int deviceCount);

}  // namespace rq207gw
