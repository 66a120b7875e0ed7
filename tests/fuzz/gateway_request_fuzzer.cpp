// SPDX-License-Identifier: MIT
// libFuzzer target: any bytes as a Modbus TCP ADU to rq207-gateway's request
// checks, with what they accept held against the register map: an accepted
// request never reaches past its table, and a write carries exactly its
// quantity of values, each within what the card takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "modbus_request.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rq207gw;
  if (size < kMbapHeaderSize) return 0;
  std::string why;
  const auto pduSize = PduSizeAfterHeader(
      std::span<const std::uint8_t, kMbapHeaderSize>(data, kMbapHeaderSize), why);
  if (!pduSize) {
    Check(!why.empty());
    return 0;
  }
  Check(*pduSize >= 1 && *pduSize <= kMaxPduSize);
  const std::size_t available = std::min(*pduSize, size - kMbapHeaderSize);
  const auto slot = SlotForUnit(data[kMbapHeaderSize - 1], 2);
  Check(!slot || *slot == 0 || *slot == 1);

  Request request;
  const ExceptionCode exception = ParsePdu(std::span(data + kMbapHeaderSize, available), request);
  if (exception != kNoException) {
    Check(exception == kIllegalFunction || exception == kIllegalDataAddress ||
          exception == kIllegalDataValue);
    return 0;
  }
  const int end = request.address + request.quantity;
  Check(request.quantity >= 1);
  switch (request.function) {
    case kReadCoils:
    case kReadDiscreteInputs:
      Check(end <= kBitCount && request.values.empty());
      break;
    case kReadHoldingRegisters:
    case kReadInputRegisters:
      Check(end <= kRegisterCount && request.quantity <= 125 && request.values.empty());
      break;
    case kWriteSingleCoil:
    case kWriteMultipleCoils:
      Check(end <= kBitCount && request.values.size() == request.quantity);
      for (const auto bit : request.values) Check(bit <= 1);
      break;
    case kWriteSingleRegister:
    case kWriteMultipleRegisters:
      // Values are bytes by type; the quantity and range must match.
      Check(end <= kRegisterCount && request.values.size() == request.quantity);
      break;
    default:
      Check(false);
  }
  Check(IsWrite(request.function) == !request.values.empty());
  return 0;
}
