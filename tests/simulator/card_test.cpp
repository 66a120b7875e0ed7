// SPDX-License-Identifier: MIT
// The card model on its own: wiring, forced inputs, the information text and
// the answers to good and bad requests.
#include "card/card.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rq207sim {
namespace {

// Builds a whole port request: the command byte, the port parameter marker, the port and one value
// byte, with every later byte left zero by the `{}` initialiser.
std::array<std::uint8_t, kPortRequestSize> PortInput(std::uint8_t command, std::uint8_t port,
                                                     std::uint8_t value = 0) {
  std::array<std::uint8_t, kPortRequestSize> input{};
  input[0] = command;
  input[1] = wire::kPortParameter;
  input[2] = port;
  input[3] = value;
  return input;
}

// The data bytes are filled with 0xEE first, so a byte the card never wrote stands out from a real
// zero. The default output length offers the full reply capacity.
Reply Send(Card& card, std::uint32_t code, std::span<const std::uint8_t> input,
           std::uint32_t outputLength = wire::kReplyCapacity) {
  Reply reply;
  reply.data.fill(0xEE);
  card.Handle(Request{code, outputLength, input}, reply);
  return reply;
}

// The reply to a successful write carries no data, so count must be 0. The ASSERT here ends only
// this helper; the calling test keeps running.
void Write(Card& card, std::uint8_t port, std::uint8_t value) {
  const auto input = PortInput(kWritePortCommand, port, value);
  const Reply reply = Send(card, kPortRequestCode, input);
  ASSERT_EQ(reply.status, kStatusSuccess);
  EXPECT_EQ(reply.count, 0u);
}

// Returns the reply unchecked, because some callers test the status and count and others only the
// first data byte.
Reply Read(Card& card, std::uint8_t port) {
  const auto input = PortInput(kReadPortCommand, port);
  return Send(card, kPortRequestCode, input);
}

// All ports are written before any is read, so two ports sharing one latch would show as the later
// write overwriting the earlier port's value.
TEST(CardWiring, EveryPortReadsBackWhatWasWrittenToIt) {
  Card card;
  for (unsigned port = 0; port < kPortCount; ++port) {
    // XOR with 0xA5 gives ports different values that are not simply their own numbers. For
    // example, port 0 stores 0xA5 and port 7 stores 0xA2.
    Write(card, static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(port ^ 0xA5));
  }
  for (unsigned port = 0; port < kPortCount; ++port) {
    const Reply reply = Read(card, static_cast<std::uint8_t>(port));
    ASSERT_EQ(reply.status, kStatusSuccess);
    ASSERT_EQ(reply.count, 1u);
    EXPECT_EQ(reply.data[0], port ^ 0xA5) << "port " << port;
  }
}

TEST(CardWiring, ForcedInputOverridesLoopbackUntilReleased) {
  Card card;
  Write(card, 7, 0x11);
  card.ForceInput(7, 0x5A);
  EXPECT_EQ(Read(card, 7).data[0], 0x5A);
  // Port 6 was never written, and a fresh card reads 0 there.
  EXPECT_EQ(Read(card, 6).data[0], 0x00) << "forcing one port leaves its neighbours alone";

  Write(card, 7, 0x22);  // the latch still moves while the input is forced
  // Latch reports the stored output value, which stays apart from the forced input that reads
  // return.
  EXPECT_EQ(card.Latch(7), 0x22);
  EXPECT_EQ(Read(card, 7).data[0], 0x5A);

  card.ReleaseInput(7);
  EXPECT_FALSE(card.IsForced(7));
  // After release, the read returns the newest latch value (0x22), not the value latched when
  // forcing began.
  EXPECT_EQ(Read(card, 7).data[0], 0x22);
}

TEST(CardWiring, ReadOperandsBeyondThePortAreIgnored) {
  Card card;
  Write(card, 3, 0x33);
  // 0x99 sits in the value slot that a write would store, which a read must not do.
  auto input = PortInput(kReadPortCommand, 3, 0x99);
  input[1] = 0;  // the parameter byte does not change the operation
  // A far byte, set to show that trailing operand bytes do not affect a read.
  input[17] = 0xFF;
  const Reply reply = Send(card, kPortRequestCode, input);
  EXPECT_EQ(reply.count, 1u);
  EXPECT_EQ(reply.data[0], 0x33);
  EXPECT_EQ(card.Latch(3), 0x33) << "a read must not write its operand byte 1";
}

// One info case: the text given to the card, the output room offered in bytes, and the characters
// expected back.
struct InfoCase {
  const char* name;
  std::string text;
  std::uint32_t outputLength;
  std::string expected;
};

// Google Test prints parameters with PrintTo in its messages, so a failure names only the case.
void PrintTo(const InfoCase& testCase, std::ostream* out) { *out << testCase.name; }

class CardInfo : public ::testing::TestWithParam<InfoCase> {};

// Each character goes out as a 16-bit little-endian unit: its code in the low byte and 0 in the
// high byte. The count is therefore twice the number of units.
TEST_P(CardInfo, TextIsSentAsLittleEndianUnitsCutToTheOfferedRoom) {
  const InfoCase& param = GetParam();
  Card card;
  card.SetInfo(param.text);
  std::array<std::uint8_t, 64> input{1};
  const Reply reply = Send(card, kInfoRequestCode, input, param.outputLength);
  ASSERT_EQ(reply.status, kStatusSuccess);
  ASSERT_EQ(reply.count, 2 * param.expected.size());
  for (std::size_t i = 0; i < param.expected.size(); ++i) {
    EXPECT_EQ(reply.data[2 * i], static_cast<std::uint8_t>(param.expected[i])) << "unit " << i;
    EXPECT_EQ(reply.data[2 * i + 1], 0) << "unit " << i;
  }
}

// 40 characters, more than the 32-unit limit, so the cut shows.
const std::string k40Chars = "0123456789abcdefghijklmnopqrstuvwxyzABCD";

// Worked cases: the default text has 20 characters and fits in 64 bytes. 10 bytes hold 5 units,
// "RQ207". 7 bytes hold 3 whole units, and the odd byte is dropped. 1 byte holds no whole unit.
// Both 64 and 4096 bytes still give 32 units of the 40-character text.
INSTANTIATE_TEST_SUITE_P(
    Table, CardInfo,
    ::testing::Values(InfoCase{"Default", std::string(kDefaultInfo), 64, "RQ207 simulated card"},
                      InfoCase{"CutToOfferedLength", std::string(kDefaultInfo), 10, "RQ207"},
                      InfoCase{"OddLengthDropsHalfUnit", std::string(kDefaultInfo), 7, "RQ2"},
                      InfoCase{"NoRoom", std::string(kDefaultInfo), 1, ""},
                      InfoCase{"AtMost32Units", k40Chars, 64, k40Chars.substr(0, 32)},
                      InfoCase{"LargeOfferStill32Units", k40Chars, 4096, k40Chars.substr(0, 32)},
                      InfoCase{"EmptyText", "", 64, ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct BadRequestCase {
  const char* name;
  std::uint32_t code;
  std::vector<std::uint8_t> input;
  std::uint32_t outputLength;
  std::uint32_t status;
};

void PrintTo(const BadRequestCase& testCase, std::ostream* out) { *out << testCase.name; }

class CardBadRequest : public ::testing::TestWithParam<BadRequestCase> {};

// count is preset to 99 so that a handler which never sets it fails the check for zero.
TEST_P(CardBadRequest, GetsAnErrorStatusWithoutDataAndChangesNothing) {
  const BadRequestCase& param = GetParam();
  Card card;
  Reply reply;
  reply.count = 99;
  card.Handle(Request{param.code, param.outputLength, param.input}, reply);
  EXPECT_EQ(reply.status, param.status);
  EXPECT_EQ(reply.count, 0u);
  // The write cases carry 0x77 for port 0, so a request that reached the card would leave a
  // non-zero latch.
  for (unsigned port = 0; port < kPortCount; ++port) {
    ASSERT_EQ(card.Latch(static_cast<std::uint8_t>(port)), 0) << "port " << port;
  }
}

// A write for port 0 whose parameter byte is left zero. The value 0x77 is present only when the
// request is long enough to hold byte 3. LongerPortRequestIsAccepted shows the card taking such a
// request.
std::vector<std::uint8_t> WriteBytes(std::size_t size) {
  std::vector<std::uint8_t> input(size, 0);
  if (size > 0) input[0] = kWritePortCommand;
  if (size > 3) input[3] = 0x77;
  return input;
}

// A port request of `command` for port 0 with value 0x77.
std::vector<std::uint8_t> WithCommand(std::uint8_t command) {
  std::vector<std::uint8_t> input(kPortRequestSize, 0);
  input[0] = command;
  input[1] = wire::kPortParameter;
  input[3] = 0x77;
  return input;
}

// A read of port 0. With output length 0 it has no room for its one data byte, which gives the
// insufficient-buffer case.
std::vector<std::uint8_t> ReadBytes() { return WithCommand(kReadPortCommand); }

// The function number after the port request's: a well-formed code the card
// does not know.
constexpr std::uint32_t kUnknownCode =
    wire::ControlCode(wire::kDeviceTypeUnknown, 0x802, wire::kMethodBuffered, wire::kAnyAccess);
// Checked at compile time, so the UnknownControlCode case cannot turn into a known request when
// either code changes.
static_assert(kUnknownCode != kInfoRequestCode && kUnknownCode != kPortRequestCode);

// An unknown code, code 0 and an unknown command byte (0x95) get invalid-function. Input that is
// empty or one byte short gets invalid-parameter.
INSTANTIATE_TEST_SUITE_P(
    Table, CardBadRequest,
    ::testing::Values(BadRequestCase{"UnknownControlCode", kUnknownCode,
                                     WriteBytes(kPortRequestSize), 64, kStatusInvalidFunction},
                      BadRequestCase{"ZeroControlCode", 0, WriteBytes(kPortRequestSize), 64,
                                     kStatusInvalidFunction},
                      BadRequestCase{"UnknownCommand", kPortRequestCode, WithCommand(0x95), 64,
                                     kStatusInvalidFunction},
                      BadRequestCase{
                          "EmptyPortRequest", kPortRequestCode, {}, 64, kStatusInvalidParameter},
                      BadRequestCase{"PortRequestOneByteShort", kPortRequestCode,
                                     WriteBytes(kPortRequestSize - 1), 64, kStatusInvalidParameter},
                      BadRequestCase{"ReadWithNoRoom", kPortRequestCode, ReadBytes(), 0,
                                     kStatusInsufficientBuffer}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Only input that is too short is refused: extra bytes past a port request are ignored, and the
// write still lands.
TEST(CardRequest, LongerPortRequestIsAccepted) {
  Card card;
  auto input = WriteBytes(64);
  const Reply reply = Send(card, kPortRequestCode, input);
  EXPECT_EQ(reply.status, kStatusSuccess);
  EXPECT_EQ(card.Latch(0), 0x77);
}

// The transport layer: whole messages in, whole reply messages out.
std::vector<std::uint8_t> Message(std::uint32_t code, std::uint32_t declaredInput,
                                  std::uint32_t outputLength, std::vector<std::uint8_t> input) {
  // The header holds three little-endian 32-bit words: code, declared input length and output
  // length. The input bytes follow. The declared length is given separately so that a test can
  // make it disagree with the bytes actually carried.
  std::vector<std::uint8_t> message;
  message.reserve(kRequestHeaderSize + input.size());  // one allocation, no copy of the header
  // resize zero-fills the header room that the WriteLe32 calls then overwrite.
  message.resize(kRequestHeaderSize);
  wire::WriteLe32(code, message.data());
  wire::WriteLe32(declaredInput, message.data() + 4);
  wire::WriteLe32(outputLength, message.data() + 8);
  message.insert(message.end(), input.begin(), input.end());
  return message;
}

// The reply's status and count words, the total size HandleMessage returned, and the first data
// byte after the header.
struct Decoded {
  std::uint32_t status;
  std::uint32_t count;
  std::size_t size;
  std::uint8_t first;
};

Decoded Handle(Card& card, const std::vector<std::uint8_t>& message) {
  // Zero-initialised, so `first` reads 0 when the reply has no data.
  std::array<std::uint8_t, kMaxReplySize> out{};
  const std::size_t size = HandleMessage(card, message, out);
  return {wire::ReadLe32(out.data()), wire::ReadLe32(out.data() + 4), size, out[kReplyHeaderSize]};
}

TEST(CardMessage, WriteThenReadRoundTrip) {
  Card card;
  auto write = Message(kPortRequestCode, kPortRequestSize, 64, WriteBytes(kPortRequestSize));
  // Moves the write from port 0 to port 0x10; WriteBytes leaves the port byte zero.
  write[kRequestHeaderSize + 2] = 0x10;
  Decoded reply = Handle(card, write);
  EXPECT_EQ(reply.status, 0u);
  EXPECT_EQ(reply.size, kReplyHeaderSize);

  std::vector<std::uint8_t> read(kPortRequestSize, 0);
  read[0] = kReadPortCommand;
  read[2] = 0x10;
  reply = Handle(card, Message(kPortRequestCode, kPortRequestSize, 64, read));
  EXPECT_EQ(reply.status, 0u);
  EXPECT_EQ(reply.count, 1u);
  // A read reply is its header plus one data byte; the write's reply was the header alone.
  EXPECT_EQ(reply.size, kReplyHeaderSize + 1);
  EXPECT_EQ(reply.first, 0x77);
}

TEST(CardMessage, MalformedMessagesGetInvalidParameter) {
  Card card;
  const std::vector<std::vector<std::uint8_t>> cases = {
      {},                  // nothing
      {0x04, 0x20, 0x22},  // truncated header
      // says a whole port request, carries 10 bytes
      Message(kPortRequestCode, kPortRequestSize, 64, WriteBytes(10)),
      // says 10, carries a whole port request
      Message(kPortRequestCode, 10, 64, WriteBytes(kPortRequestSize)),
      Message(kPortRequestCode, 0xFFFFFFFF, 64, WriteBytes(kPortRequestSize)),  // absurd length
  };
  // Each malformed message must get an 8-byte reply, status and count only, with no data.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Decoded reply = Handle(card, cases[i]);
    EXPECT_EQ(reply.status, kStatusInvalidParameter) << "case " << i;
    EXPECT_EQ(reply.count, 0u) << "case " << i;
    EXPECT_EQ(reply.size, 8u) << "case " << i;
  }
  // The write payloads would have put 0x77 into port 0 if any case had reached the card.
  EXPECT_EQ(card.Latch(0), 0) << "no malformed message may reach the card";
}

}  // namespace
}  // namespace rq207sim
