// SPDX-License-Identifier: MIT
// Checks Modbus TCP headers and PDUs against the register map (modbus_request.h).
#include "modbus_request.h"

#include <modbus.h>

namespace rq207gw {

namespace {

// Reads a big-endian 16-bit field; the bytes 0x01 0x02 give 0x0102, which is 258. The caller must
// have checked that two bytes are there.
std::uint16_t Be16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Quantity first, then range, as Modbus orders its exceptions.
ExceptionCode CheckRange(int address, int quantity, int maxQuantity, int tableSize) {
  // With a table of 32 bits, address 30 and quantity 4 pass the quantity check, but 30 + 4 = 34 is
  // more than 32, so the answer is kIllegalDataAddress.
  if (quantity < 1 || quantity > maxQuantity) return kIllegalDataValue;
  if (address + quantity > tableSize) return kIllegalDataAddress;
  return kNoException;
}

// A single-coil write accepts only this value (on) or 0 (off); any other value is refused.
constexpr std::uint16_t kCoilOn = 0xFF00;
// A register holds a byte, so a value above this is refused.
constexpr int kLastByte = 255;

}  // namespace

// The MBAP length counts the unit identifier byte plus the PDU, so the PDU is one byte shorter; a
// length of 6 gives 5 PDU bytes (function, address, quantity).
std::optional<std::size_t> PduSizeAfterHeader(std::span<const std::uint8_t, kMbapHeaderSize> header,
                                              std::string& why) {
  const std::uint16_t protocol = Be16(&header[2]);
  const std::uint16_t length = Be16(&header[4]);  // unit identifier and PDU
  if (protocol != 0) {
    why = "protocol identifier " + std::to_string(protocol) + " (Modbus is 0)";
    return std::nullopt;
  }
  if (length < 2 || std::size_t{length} - 1 > kMaxPduSize) {
    why = "MBAP length " + std::to_string(length) + " (2.." + std::to_string(kMaxPduSize + 1) + ")";
    return std::nullopt;
  }
  return std::size_t{length} - 1;
}

bool IsWrite(std::uint8_t function) {
  return function == kWriteSingleCoil || function == kWriteSingleRegister ||
         function == kWriteMultipleCoils || function == kWriteMultipleRegisters;
}

// Resetting first keeps a previous request's values out. Function, address and quantity are filled
// in even when an exception is returned, so the caller's log still shows them.
ExceptionCode ParsePdu(std::span<const std::uint8_t> pdu, Request& request) {
  request = Request{};
  if (pdu.empty()) return kIllegalFunction;
  request.function = pdu[0];
  switch (request.function) {
    case kReadCoils:
    case kReadDiscreteInputs:
    case kReadHoldingRegisters:
    case kReadInputRegisters:
    case kWriteSingleCoil:
    case kWriteSingleRegister:
    case kWriteMultipleCoils:
    case kWriteMultipleRegisters:
      break;
    default:
      // Every other code, among them 0x07, 0x11, 0x16 and 0x17, which
      // libmodbus would answer from its own mapping or not at all.
      return kIllegalFunction;
  }
  // Every function of the map has an address and a quantity or value.
  if (pdu.size() < 5) return kIllegalDataValue;
  request.address = Be16(&pdu[1]);
  const std::uint16_t second = Be16(&pdu[3]);
  const int address = request.address;

  switch (request.function) {
    case kReadCoils:
    case kReadDiscreteInputs:
      request.quantity = second;
      // Quantity is stored before the size check so that a refused request still logs it.
      if (pdu.size() != 5) return kIllegalDataValue;
      return CheckRange(address, second, MODBUS_MAX_READ_BITS, kBitCount);
    case kReadHoldingRegisters:
    case kReadInputRegisters:
      request.quantity = second;
      if (pdu.size() != 5) return kIllegalDataValue;
      return CheckRange(address, second, MODBUS_MAX_READ_REGISTERS, kRegisterCount);
    case kWriteSingleCoil:
      request.quantity = 1;
      if (pdu.size() != 5 || (second != kCoilOn && second != 0)) return kIllegalDataValue;
      if (address >= kBitCount) return kIllegalDataAddress;
      request.values = {static_cast<std::uint8_t>(second == kCoilOn)};
      return kNoException;
    case kWriteSingleRegister:
      request.quantity = 1;
      // A port holds a byte: a larger value is refused, never masked.
      if (pdu.size() != 5 || second > kLastByte) return kIllegalDataValue;
      if (address >= kRegisterCount) return kIllegalDataAddress;
      request.values = {static_cast<std::uint8_t>(second)};
      return kNoException;
    case kWriteMultipleCoils: {
      request.quantity = second;
      if (pdu.size() < 6) return kIllegalDataValue;
      // Ten coils need (10 + 7) / 8 = 2 data bytes, so the PDU must be exactly 8 bytes long.
      const std::size_t byteCount = pdu[5];
      if (second < 1 || second > MODBUS_MAX_WRITE_BITS || byteCount != (second + 7u) / 8 ||
          pdu.size() != 6 + byteCount) {
        return kIllegalDataValue;
      }
      if (address + second > kBitCount) return kIllegalDataAddress;
      // Coils are packed least significant bit first; coil 9 is bit 1 of PDU byte 7.
      for (int i = 0; i < second; ++i) {
        request.values.push_back(static_cast<std::uint8_t>(pdu[6 + i / 8] >> (i % 8) & 1));
      }
      return kNoException;
    }
    case kWriteMultipleRegisters: {
      request.quantity = second;
      if (pdu.size() < 6) return kIllegalDataValue;
      const std::size_t byteCount = pdu[5];
      // Each register takes two bytes; three registers need a byte count of 6 and a PDU of 12
      // bytes.
      if (second < 1 || second > MODBUS_MAX_WRITE_REGISTERS || byteCount != 2u * second ||
          pdu.size() != 6 + byteCount) {
        return kIllegalDataValue;
      }
      if (address + second > kRegisterCount) return kIllegalDataAddress;
      // Every value is checked before the first write.
      for (int i = 0; i < second; ++i) {
        const std::uint16_t value = Be16(&pdu[6 + 2 * i]);
        if (value > kLastByte) return kIllegalDataValue;
        request.values.push_back(static_cast<std::uint8_t>(value));
      }
      return kNoException;
    }
    // Only the eight codes accepted by the first switch get this far.
    default:
      return kIllegalFunction;
  }
}

// With deviceCount 2, unit 2 is slot 1 and unit 3 gets nothing. Units 0 and 255 map to slot 0
// whatever deviceCount is.
std::optional<int> SlotForUnit(std::uint8_t unit, int deviceCount) {
  if (unit == 0 || unit == 0xFF) return 0;
  if (unit <= deviceCount) return unit - 1;
  return std::nullopt;
}

}  // namespace rq207gw
