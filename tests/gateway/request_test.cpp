// SPDX-License-Identifier: MIT
// The gateway's checks of what arrives from the network and of its listen
// address, below the network: each MBAP header and PDU against the
// exception it must get, and the address forms that are refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "modbus_request.h"
#include "options.h"
#include "values.h"

namespace rq207gw {
namespace {

// The name becomes the instantiated test's name suffix.
struct PduCase {
  const char* name;
  std::vector<std::uint8_t> pdu;
  ExceptionCode expected;
};

class PduTest : public ::testing::TestWithParam<PduCase> {};

TEST_P(PduTest, AnswersItsException) {
  Request request;
  EXPECT_EQ(ParsePdu(GetParam().pdu, request), GetParam().expected);
}

// The map has 32 coils and 256 registers. A quantity above the protocol maximum is a value error.
// A lawful quantity that runs past the table is an address error, so 2000 coils and 2001 coils
// fail differently. The write limits are 1968 coils and 125 registers read. A single coil takes
// only 0xFF00 or zero, a register value above 255 is refused rather than masked, and the byte
// count must be ceil(quantity / 8) for coils and twice the quantity for registers. Unsupported or
// empty PDUs get illegal function.
INSTANTIATE_TEST_SUITE_P(
    Map, PduTest,
    ::testing::Values(
        PduCase{"ReadCoilsAll", {0x01, 0, 0, 0, 32}, kNoException},
        PduCase{"ReadCoilsPastEnd", {0x01, 0, 31, 0, 2}, kIllegalDataAddress},
        PduCase{"ReadCoils2000", {0x01, 0, 0, 0x07, 0xD0}, kIllegalDataAddress},
        PduCase{"ReadCoils2001", {0x01, 0, 0, 0x07, 0xD1}, kIllegalDataValue},
        PduCase{"ReadCoilsZero", {0x01, 0, 0, 0, 0}, kIllegalDataValue},
        PduCase{"ReadInputsTrailingByte", {0x02, 0, 0, 0, 1, 0}, kIllegalDataValue},
        PduCase{"ReadRegistersLast", {0x03, 0, 255, 0, 1}, kNoException},
        PduCase{"ReadRegisters125", {0x04, 0, 0, 0, 125}, kNoException},
        PduCase{"ReadRegisters126", {0x04, 0, 0, 0, 126}, kIllegalDataValue},
        PduCase{"ReadRegistersWrapAddress", {0x04, 0xFF, 0xFF, 0, 2}, kIllegalDataAddress},
        PduCase{"Truncated", {0x03, 0, 0}, kIllegalDataValue},
        PduCase{"CoilOn", {0x05, 0, 31, 0xFF, 0x00}, kNoException},
        PduCase{"CoilBadValue", {0x05, 0, 0, 0x00, 0x01}, kIllegalDataValue},
        PduCase{"CoilPastEnd", {0x05, 0, 32, 0xFF, 0x00}, kIllegalDataAddress},
        PduCase{"Register255", {0x06, 0, 0, 0, 255}, kNoException},
        PduCase{"Register256NotMasked", {0x06, 0, 0, 1, 0}, kIllegalDataValue},
        PduCase{"CoilsWhole", {0x0F, 0, 0, 0, 9, 2, 0xFF, 0x01}, kNoException},
        PduCase{"CoilsByteCountDisagrees", {0x0F, 0, 0, 0, 9, 1, 0xFF}, kIllegalDataValue},
        PduCase{"CoilsShorterThanCount", {0x0F, 0, 0, 0, 9, 2, 0xFF}, kIllegalDataValue},
        PduCase{"Coils1969", {0x0F, 0, 0, 0x07, 0xB1, 247}, kIllegalDataValue},
        PduCase{"Registers", {0x10, 0, 254, 0, 2, 4, 0, 1, 0, 255}, kNoException},
        PduCase{"RegistersOneTooLarge", {0x10, 0, 0, 0, 2, 4, 0, 1, 1, 0}, kIllegalDataValue},
        PduCase{"RegistersPastEnd", {0x10, 0, 255, 0, 2, 4, 0, 1, 0, 1}, kIllegalDataAddress},
        PduCase{"RegistersByteCountOdd", {0x10, 0, 0, 0, 2, 3, 0, 1, 0}, kIllegalDataValue},
        PduCase{"Diagnostics", {0x08, 0, 0, 0, 0}, kIllegalFunction},
        PduCase{"ExceptionStatus", {0x07}, kIllegalFunction},
        PduCase{"ReportServerId", {0x11}, kIllegalFunction},
        PduCase{"MaskWrite", {0x16, 0, 0, 0, 0, 0, 0}, kIllegalFunction},
        PduCase{"ReadWrite", {0x17, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 1}, kIllegalFunction},
        PduCase{"HighBitFunction", {0x83, 0, 0, 0, 1}, kIllegalFunction},
        PduCase{"Empty", {}, kIllegalFunction}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Coil bytes unpack from the lowest bit up. 0b1000'0101 gives 1,0,1,0,0,0,0,1, and 0b10 gives the
// ninth and tenth values, 0 and 1.
TEST(Pdu, WritesCarryTheirValuesInOrder) {
  Request request;
  ASSERT_EQ(ParsePdu(std::vector<std::uint8_t>{0x0F, 0, 3, 0, 10, 2, 0b1000'0101, 0b10}, request),
            kNoException);
  EXPECT_EQ(request.address, 3);
  EXPECT_EQ(request.values, (std::vector<std::uint8_t>{1, 0, 1, 0, 0, 0, 0, 1, 0, 1}));
  // The same request is parsed again, and the second parse replaces the coil values. Each register
  // keeps only its low byte, since the high byte must be zero.
  ASSERT_EQ(ParsePdu(std::vector<std::uint8_t>{0x10, 0, 7, 0, 2, 4, 0, 0x5A, 0, 0xA5}, request),
            kNoException);
  EXPECT_EQ(request.values, (std::vector<std::uint8_t>{0x5A, 0xA5}));
  EXPECT_TRUE(IsWrite(request.function));
}

// The seven bytes are transaction, protocol, length and unit. The length counts the unit byte, so
// the PDU size is length − 1: 6 gives 5 and 254 gives 253. A length of 255 is too large, 0 and 1
// leave no function code, and a non-zero protocol or HTTP text is refused.
TEST(Header, ClosesOnAnythingButAModbusHeader) {
  struct Case {
    std::array<std::uint8_t, kMbapHeaderSize> header;
    std::optional<std::size_t> pduSize;
  };
  const Case cases[] = {
      {{0, 1, 0, 0, 0, 6, 1}, 5},
      {{0, 1, 0, 0, 0, 254, 1}, 253},  // the largest PDU
      {{0, 1, 0, 0, 0, 255, 1}, std::nullopt},
      {{0, 1, 0, 0, 0xFF, 0xFF, 1}, std::nullopt},
      {{0, 1, 0, 0, 0, 0, 1}, std::nullopt},
      {{0, 1, 0, 0, 0, 1, 1}, std::nullopt},  // no room for a function code
      {{0, 1, 0, 1, 0, 6, 1}, std::nullopt},  // protocol 1
      {{'G', 'E', 'T', ' ', '/', ' ', 'H'}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(PduSizeAfterHeader(c.header, why), c.pduSize) << int(c.header[5]);
    // A refusal always comes with a reason, and an acceptance with none.
    EXPECT_EQ(why.empty(), c.pduSize.has_value());
  }
}

// Units 0 and 255 address the first device. Otherwise unit n selects slot n − 1, so with two
// devices unit 3 and beyond select nothing.
TEST(Units, SelectTheDevicesInOrder) {
  EXPECT_EQ(SlotForUnit(0, 2), 0);
  EXPECT_EQ(SlotForUnit(255, 2), 0);
  EXPECT_EQ(SlotForUnit(1, 2), 0);
  EXPECT_EQ(SlotForUnit(2, 2), 1);
  EXPECT_EQ(SlotForUnit(3, 2), std::nullopt);
  EXPECT_EQ(SlotForUnit(254, 2), std::nullopt);
}

TEST(ListenAddress, TakesLiteralsAndLocalhost) {
  struct Case {
    const char* text;
    int family;
    const char* shown;
  };
  const Case cases[] = {
      {"127.0.0.1:1502", AF_INET, "127.0.0.1:1502"}, {"localhost:1502", AF_INET, "127.0.0.1:1502"},
      {"0.0.0.0:0", AF_INET, "0.0.0.0:0"},           {"10.1.2.3", AF_INET, "10.1.2.3:502"},
      {"[::1]:1502", AF_INET6, "[::1]:1502"},        {"[::]", AF_INET6, "[::]:502"},
  };
  for (const auto& c : cases) {
    const ListenAddress address = ParseListenAddress(c.text, "--modbus");
    EXPECT_EQ(address.socketAddress.ss_family, c.family) << c.text;
    EXPECT_EQ(address.text, c.shown);
  }
  // The address is stored in network order, so ntohl must give 0xC0A80007, that is 192.168.0.7.
  const auto ipv4 = ParseListenAddress("192.168.0.7:1502", "--modbus");
  EXPECT_EQ(ntohl(reinterpret_cast<const sockaddr_in&>(ipv4.socketAddress).sin_addr.s_addr),
            0xC0A80007u);
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in&>(ipv4.socketAddress).sin_port), 1502);
}

// Refused are leading zeros, short or unknown host names, an empty host or port, ports out of
// range, unbracketed or unclosed IPv6, IPv4 or names in brackets, and whitespace.
TEST(ListenAddress, RefusesWhatWouldBindSomewhereElse) {
  for (const char* text :
       {"01.2.3.4:502", "1.2.3:502", "localhst:502", "example.com:502", ":502",
        "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "::1:502", "[::1", "[::1]502",
        "[127.0.0.1]:502", "[localhost]:502", "", " 127.0.0.1:502"}) {
    EXPECT_THROW(ParseListenAddress(text, "--modbus"), rq207cli::UsageError) << text;
  }
}

}  // namespace
}  // namespace rq207gw
