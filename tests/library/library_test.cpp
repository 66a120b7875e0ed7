// SPDX-License-Identifier: MIT
// The device access library through its public header only, against the
// fake driver: the exact requests it sends, how it reads the replies, and
// what every function hands back when a request fails, and the errno it
// leaves behind.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RQ207.h"
#include "fake_driver.h"
#include "rq207_wire.h"

namespace rq207::testing {
namespace {

using wire::kInfoRequestCode;
using wire::kPortRequestCode;
using wire::kReadPortCommand;
using wire::kWritePortCommand;
// Fill byte for caller buffers; it differs from 0 and from every byte the replies below carry, so
// any byte a call writes, or zeroes, shows up as changed.
constexpr std::uint8_t kUntouched = 0xCC;

// Splits value into four bytes, lowest first: 0x12345678 gives {0x78, 0x56, 0x34, 0x12}. Each cast
// keeps only the low 8 bits of the shifted value.
std::vector<std::uint8_t> Le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// The whole request message: header, then the input bytes.
std::vector<std::uint8_t> Message(std::uint32_t code, std::vector<std::uint8_t> input) {
  // Traced layout: code, then the input length, then wire::kReplyCapacity as the reply size
  // offered, each as four Le32 bytes, then the input itself. An 18-byte port request makes a 12 +
  // 18 = 30-byte message.
  std::vector<std::uint8_t> message = Le32(code);
  // The braced list copies the three vectors in this order, so both length fields always come
  // before the input bytes.
  for (const auto& field : {Le32(static_cast<std::uint32_t>(input.size())),
                            Le32(static_cast<std::uint32_t>(wire::kReplyCapacity)), input})
    message.insert(message.end(), field.begin(), field.end());
  return message;
}

// An 18-byte port request: command, parameter 8, operand bytes 0 and 1, zeros.
std::vector<std::uint8_t> PortRequest(std::uint8_t command, std::uint8_t port, std::uint8_t value) {
  // Zero-filled to wire::kPortRequestSize, so every byte after the two operands stays 0. Port and
  // value are already uint8_t here, so a case must pass the byte expected on the wire, not the int
  // handed to the library.
  std::vector<std::uint8_t> request(wire::kPortRequestSize, 0);
  request[0] = command;
  request[1] = wire::kPortParameter;
  request[2] = port;
  request[3] = value;
  return request;
}

// Each test gets its own runtime directory, a FakeDriver listening on device 0's socket and a
// handle already open on it.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver must listen before Reopen, which opens device 0 and so connects to this socket.
    driver_ = std::make_unique<FakeDriver>(runtime_.DeviceSocket("RQ207Device0"));
    Reopen();
  }

  // Tests that close device_ themselves set it to INVALID_HANDLE_VALUE, so it is not closed a
  // second time here.
  void TearDown() override {
    if (device_ != INVALID_HANDLE_VALUE) RQ207_CloseDevice(device_);
  }

  // Closes any earlier handle first, so the fixture holds one connection at a time. ASSERT_NE in a
  // void helper only returns from Reopen; the calling test then goes on with device_ invalid, and
  // its own checks fail.
  void Reopen() {
    if (device_ != INVALID_HANDLE_VALUE) RQ207_CloseDevice(device_);
    device_ = RQ207_OpenDevice(0);
    ASSERT_NE(device_, INVALID_HANDLE_VALUE);
  }

  // Declared before driver_, so it is built first and destroyed last; the driver's socket path
  // comes from it.
  ScopedRuntimeDir runtime_;
  std::unique_ptr<FakeDriver> driver_;
  HANDLE device_ = INVALID_HANDLE_VALUE;
};

TEST(OpenDevice, FormatsTheIndexAsASignedDecimalNumber) {
  ScopedRuntimeDir runtime;
  // Names a wrong formatting would reach instead.
  FakeDriver no_index(runtime.DeviceSocket("RQ207Device"));
  // Index -1 printed without its minus sign would reach this name.
  FakeDriver device1(runtime.DeviceSocket("RQ207Device1"));
  // INT_MIN must come out with its sign and all ten digits.
  const struct {
    int index;
    const char* name;
  } cases[] = {{0, "RQ207Device0"},
               {12, "RQ207Device12"},
               {-1, "RQ207Device-1"},
               {INT_MIN, "RQ207Device-2147483648"}};
  // Each case's driver is destroyed when its iteration ends, so a later index cannot connect to an
  // earlier case's socket.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriver device(runtime.DeviceSocket(c.name));
    const HANDLE handle = RQ207_OpenDevice(c.index);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // One connection on this driver shows the open reached exactly this name and no other.
    EXPECT_TRUE(device.WaitForConnections(1));
    EXPECT_EQ(RQ207_CloseDevice(handle), STATUS_OK);
  }
  // By now only the two decoys still listen, and neither is named RQ207Device2.
  EXPECT_EQ(RQ207_OpenDevice(2), INVALID_HANDLE_VALUE) << "no device 2 is served";
  // No connections on either decoy shows that no index above, -1 included, was formatted into
  // their names.
  EXPECT_EQ(no_index.Connections(), 0);
  EXPECT_EQ(device1.Connections(), 0);
}

TEST(CloseDevice, InvalidHandleValueSucceedsAndAClosedHandleFails) {
  ScopedRuntimeDir runtime;
  FakeDriver driver(runtime.DeviceSocket("RQ207Device0"));
  // CloseHandle itself rejects INVALID_HANDLE_VALUE (see the stand-in's
  // tests), so success here means no system call was made.
  EXPECT_EQ(RQ207_CloseDevice(INVALID_HANDLE_VALUE), STATUS_OK);
  const HANDLE handle = RQ207_OpenDevice(0);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RQ207_CloseDevice(handle), STATUS_OK);
  // The Errno test below checks that this same failure also leaves EBADF.
  EXPECT_EQ(RQ207_CloseDevice(handle), STATUS_FAIL);
}

// Each public call runs once and its whole message is compared. The labels trace the narrowing:
// ports and values keep their low 8 bits (0x103 gives 3, 0x1FF gives 255, -1 gives 0xFF), and
// DI/DO channels keep their low two bits as the port (5 gives 1, 6 gives 2, -1 gives 3).
TEST_F(Library, SendsExactlyOneRequestOfTheDocumentedLayoutPerCall) {
  // Receives Info's 20 bytes; only the request is checked here.
  char info[20];
  const struct {
    const char* label;
    std::function<void(HANDLE)> call;
    std::vector<std::uint8_t> message;
  } cases[] = {
      {"inb port 0", [](HANDLE d) { RQ207_inb(d, 0); },
       Message(kPortRequestCode, PortRequest(kReadPortCommand, 0, 0))},
      {"inb port 0x103 reads port 3", [](HANDLE d) { RQ207_inb(d, 0x103); },
       Message(kPortRequestCode, PortRequest(kReadPortCommand, 3, 0))},
      {"DI channel 5 reads port 1", [](HANDLE d) { RQ207_DI(d, 5); },
       Message(kPortRequestCode, PortRequest(kReadPortCommand, 1, 0))},
      {"DI channel -1 reads port 3", [](HANDLE d) { RQ207_DI(d, -1); },
       Message(kPortRequestCode, PortRequest(kReadPortCommand, 3, 0))},
      {"outb port 0x1FF value 0x100 writes 0 to port 255",
       [](HANDLE d) { RQ207_outb(d, 0x1FF, 0x100); },
       Message(kPortRequestCode, PortRequest(kWritePortCommand, 255, 0))},
      {"outb value -1 writes 0xFF", [](HANDLE d) { RQ207_outb(d, 7, -1); },
       Message(kPortRequestCode, PortRequest(kWritePortCommand, 7, 0xFF))},
      {"DO channel 6 value 0x1A5 writes 0xA5 to port 2", [](HANDLE d) { RQ207_DO(d, 6, 0x1A5); },
       Message(kPortRequestCode, PortRequest(kWritePortCommand, 2, 0xA5))},
      {"Info", [&info](HANDLE d) { RQ207_Info(d, info); },
       Message(kInfoRequestCode,
               [] {
                 std::vector<std::uint8_t> request(64, 0);
                 request[0] = 1;
                 return request;
               }())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Counting before and after each call catches both a missing request and a second one.
    const std::size_t before = driver_->Requests().size();
    c.call(device_);
    const auto requests = driver_->Requests();
    ASSERT_EQ(requests.size(), before + 1);
    // The whole message is compared, header included, so a wrong length or reply capacity fails as
    // well.
    EXPECT_EQ(requests.back().bytes, c.message);
  }
}

// inb and DI must both return byte 0 of the reply and ignore the rest. An empty reply has no byte
// 0, so they give their failure values, -1 and 255, as FailedRequests below also expects.
TEST_F(Library, ReadsHandBackByteZeroOfTheReply) {
  // Every byte after the first is 0x11, so reading any later byte would show.
  std::vector<std::uint8_t> long_reply(64, 0x11);
  long_reply[0] = 0x3C;
  const struct {
    const char* label;
    std::vector<std::uint8_t> reply;
    int inb;
    int di;
  } cases[] = {
      {"3-byte reply", {0xA7, 0x11, 0x22}, 0xA7, 0xA7},
      {"1-byte reply of 0", {0x00}, 0, 0},
      {"1-byte reply of 0xFF", {0xFF}, 0xFF, 0xFF},
      {"64-byte reply", long_reply, 0x3C, 0x3C},
      {"empty reply", {}, -1, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Two replies, one for each of the two requests that inb and DI send.
    driver_->Queue(FakeReply::Success(c.reply));
    driver_->Queue(FakeReply::Success(c.reply));
    EXPECT_EQ(RQ207_inb(device_, 2), c.inb);
    EXPECT_EQ(RQ207_DI(device_, 2), c.di);
  }
}

// Both write calls return STATUS_OK for an empty reply and for a 64-byte one alike, whatever the
// reply holds.
TEST_F(Library, WritesIgnoreTheReplyContent) {
  for (const auto& reply : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(64, 0xFF)}) {
    SCOPED_TRACE(reply.size());
    driver_->Queue(FakeReply::Success(reply));
    driver_->Queue(FakeReply::Success(reply));
    EXPECT_EQ(RQ207_outb(device_, 1, 2), STATUS_OK);
    EXPECT_EQ(RQ207_DO(device_, 1, 2), STATUS_OK);
  }
}

// Information replies of every interesting length. Each unit carries its
// character in the low byte and a non-zero high byte that must not show; a
// trailing odd byte is no unit and must not show either.
TEST_F(Library, InfoConvertsWholeUnitsAndHandsOverTwentyBytes) {
  const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // 32 characters
  // Builds a reply of length bytes: even offsets carry text[i/2], odd offsets 0x7E as the unit's
  // high byte, and an odd last byte becomes 'z'. Length 3 gives {'A', 0x7E, 'z'}: one whole unit,
  // so only 'A' is expected.
  const auto reply_of = [&](std::size_t length) {
    std::vector<std::uint8_t> reply;
    for (std::size_t i = 0; i < length; ++i)
      reply.push_back(i % 2 == 0 ? static_cast<std::uint8_t>(text[i / 2]) : 0x7E);
    if (length % 2 == 1) reply.back() = 'z';
    return reply;
  };
  // Covers empty, a lone odd byte, a few units with and without a stray byte, 19 units plus none
  // (38), exactly 20 units (40), and 32 units, of which only 20 fit.
  for (const std::size_t length : {0, 1, 3, 7, 10, 38, 40, 64}) {
    SCOPED_TRACE("reply of " + std::to_string(length) + " bytes");
    driver_->Queue(FakeReply::Success(reply_of(length)));
    // 32 bytes, so anything written past the promised 20 would overwrite kUntouched and fail the
    // comparison.
    std::array<std::uint8_t, 32> info;
    info.fill(kUntouched);
    EXPECT_EQ(RQ207_Info(device_, reinterpret_cast<char*>(info.data())), STATUS_OK);

    std::array<std::uint8_t, 32> expected;
    expected.fill(kUntouched);
    // Expected: 20 zero bytes, then min(length / 2, 20) characters over their start. Length 7
    // gives "ABC" and 17 zeros; 64 gives "ABCDEFGHIJKLMNOPQRST" with no terminator.
    std::fill_n(expected.begin(), 20, 0);
    std::copy_n(text.begin(), std::min<std::size_t>(length / 2, 20), expected.begin());
    EXPECT_EQ(info, expected);
  }
}

// Every way a request can fail, against every function: the result and the
// caller's buffer are what the header promises.
TEST_F(Library, FailedRequestsGiveTheDocumentedResults) {
  // Two failure statuses, a reply longer than the request offered, a reply cut short inside its
  // header, and the connection closed by the driver.
  const struct {
    const char* label;
    FakeReply reply;
  } failures[] = {
      {"failure status", FakeReply::Failure(31)},
      {"invalid function status", FakeReply::Failure(1)},
      {"reply longer than offered", FakeReply::Frame(0, 65, std::vector<std::uint8_t>(65, 1))},
      {"short reply header", FakeReply::Raw({0, 0, 0})},
      {"driver hangs up", FakeReply::HangUp()},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.label);
    // Reopens before each call so the queued failure applies to exactly that call, and a
    // connection the driver hung up on is not used again.
    const auto fail_next = [&] {
      Reopen();
      driver_->Queue(failure.reply);
    };
    fail_next();
    EXPECT_EQ(RQ207_inb(device_, 1), -1);
    fail_next();
    EXPECT_EQ(RQ207_DI(device_, 1), 255);
    fail_next();
    EXPECT_EQ(RQ207_outb(device_, 1, 2), STATUS_FAIL);
    fail_next();
    EXPECT_EQ(RQ207_DO(device_, 1, 2), STATUS_FAIL);
    fail_next();
    std::array<std::uint8_t, 32> info;
    info.fill(kUntouched);
    EXPECT_EQ(RQ207_Info(device_, reinterpret_cast<char*>(info.data())), STATUS_FAIL);
    // A failed Info still zeroes its 20 bytes and leaves every byte after them alone.
    EXPECT_TRUE(std::all_of(info.begin(), info.begin() + 20, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(info.begin() + 20, info.end(), [](auto b) { return b == kUntouched; }));
  }
}

// Clearing device_ keeps TearDown from closing it again; the empty request log shows each call was
// refused before any message went out.
TEST_F(Library, ClosedHandleFailsEveryCallWithoutReachingTheDriver) {
  ASSERT_EQ(RQ207_CloseDevice(device_), STATUS_OK);
  const HANDLE closed = device_;
  device_ = INVALID_HANDLE_VALUE;
  // Exactly 20 bytes here, all of which a failed Info must zero.
  std::array<std::uint8_t, 20> info;
  info.fill(kUntouched);
  EXPECT_EQ(RQ207_inb(closed, 0), -1);
  EXPECT_EQ(RQ207_DI(closed, 0), 255);
  EXPECT_EQ(RQ207_outb(closed, 0, 1), STATUS_FAIL);
  EXPECT_EQ(RQ207_DO(closed, 0, 1), STATUS_FAIL);
  EXPECT_EQ(RQ207_Info(closed, reinterpret_cast<char*>(info.data())), STATUS_FAIL);
  EXPECT_TRUE(std::all_of(info.begin(), info.end(), [](auto b) { return b == 0; }));
  EXPECT_TRUE(driver_->Requests().empty());
}

// Every failure leaves errno set to the counterpart of the Windows error
// behind it (the table in RQ207.h), whichever function failed.
TEST(Errno, EachFailureLeavesTheMatchingErrno) {
  using Arrange = std::function<void(ScopedRuntimeDir&, std::unique_ptr<FakeDriver>&, HANDLE)>;
  using Failing = std::function<bool(HANDLE)>;  // true when the call reported failure
  // Builds the 8-byte open confirmation: status, then protocol version, each as Le32. The cases
  // below refuse an open by a non-zero status or by version 2.
  const auto confirmation = [](std::uint32_t status, std::uint32_t version) {
    std::vector<std::uint8_t> bytes = Le32(status);
    const auto second = Le32(version);
    bytes.insert(bytes.end(), second.begin(), second.end());
    return bytes;
  };
  // inb's failure value is -1; this check is shared by the read cases.
  const Failing read_fails = [](HANDLE device) { return RQ207_inb(device, 3) == -1; };
  struct Case {
    const char* label;  // the situation, and the Windows error behind it
    bool open_fails;    // otherwise the open succeeds and `call` fails
    Arrange arrange;    // before the open, or before the call
    Failing call;
    // The errno the failing call must leave behind.
    int expected;
  };
  const std::vector<Case> cases = {
      {"no device served (ERROR_FILE_NOT_FOUND)", true,
       [](auto&, auto& driver, HANDLE) { driver.reset(); }, nullptr, ENOENT},
      {"device directory is a file (ERROR_PATH_NOT_FOUND)", true,
       [](auto& runtime, auto& driver, HANDLE) {
         driver.reset();
         // Swaps the device directory for a regular file at the same path, so the socket lookup
         // meets a file where a directory should be.
         std::filesystem::remove_all(runtime.DeviceDir());
         std::ofstream(runtime.DeviceDir()) << "not a directory";
       },
       nullptr, ENOTDIR},
      {"device directory others may write (ERROR_ACCESS_DENIED)", true,
       [](auto& runtime, auto&, HANDLE) { chmod(runtime.DeviceDir().c_str(), 0777); }, nullptr,
       EACCES},
      {"refused, out of descriptors (ERROR_TOO_MANY_OPEN_FILES)", true,
       [&](auto&, auto& driver, HANDLE) {
         // The protocol version is the right one, so only the status refuses the open.
         driver->SetConfirmation(
             confirmation(wire::kStatusTooManyOpenFiles, wire::kProtocolVersion));
       },
       nullptr, EMFILE},
      {"never confirmed (ERROR_BUSY)", true,
       [](auto&, auto& driver, HANDLE) { driver->SetConfirmation(std::nullopt); }, nullptr, EBUSY},
      {"driver of another protocol version (ERROR_REVISION_MISMATCH)", true,
       [&](auto&, auto& driver, HANDLE) { driver->SetConfirmation(confirmation(0, 2)); }, nullptr,
       EPROTO},
      {"closed handle (ERROR_INVALID_HANDLE)", false,
       [](auto&, auto&, HANDLE device) { RQ207_CloseDevice(device); }, read_fails, EBADF},
      {"closing a closed handle (ERROR_INVALID_HANDLE)", false,
       [](auto&, auto&, HANDLE device) { RQ207_CloseDevice(device); },
       [](HANDLE device) { return RQ207_CloseDevice(device) == STATUS_FAIL; }, EBADF},
      {"driver gone (ERROR_DEVICE_NOT_CONNECTED)", false,
       [](auto&, auto& driver, HANDLE) { driver->DropConnections(); },
       [](HANDLE device) { return RQ207_DO(device, 1, 0x5A) == STATUS_FAIL; }, ENODEV},
      {"no answer within 3 s (ERROR_SEM_TIMEOUT)", false,
       [](auto&, auto& driver, HANDLE) { driver->Queue(FakeReply::NoAnswer()); },
       [](HANDLE device) { return RQ207_DI(device, 0) == 255; }, ETIMEDOUT},
      {"status invalid parameter (ERROR_INVALID_PARAMETER)", false,
       [](auto&, auto& driver, HANDLE) { driver->Queue(FakeReply::Failure(87)); },
       [](HANDLE device) { return RQ207_outb(device, 1, 2) == STATUS_FAIL; }, EINVAL},
      {"malformed reply (ERROR_GEN_FAILURE)", false,
       [](auto&, auto& driver, HANDLE) {
         driver->Queue(FakeReply::Raw({0, 0, 0, 0}));
       },
       [](HANDLE device) {
         // RQ207_INFO_SIZE is the size the header gives for Info's buffer.
         char info[RQ207_INFO_SIZE];
         return RQ207_Info(device, info) == STATUS_FAIL;
       },
       EIO},
      {"read answered without a byte (ERROR_GEN_FAILURE)", false,
       [](auto&, auto& driver, HANDLE) { driver->Queue(FakeReply::Success()); }, read_fails, EIO},
      {"any other status (ERROR_INVALID_FUNCTION)", false,
       [](auto&, auto& driver, HANDLE) { driver->Queue(FakeReply::Failure(1)); }, read_fails, EIO},
  };
  // A fresh runtime directory and driver per case, so a case that breaks the directory or drops
  // the driver cannot affect the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedRuntimeDir runtime;
    auto driver = std::make_unique<FakeDriver>(runtime.DeviceSocket("RQ207Device0"));
    if (c.open_fails) {
      // Open failures are arranged before any handle exists, hence INVALID_HANDLE_VALUE.
      c.arrange(runtime, driver, INVALID_HANDLE_VALUE);
      // Cleared first, so a value left over from earlier code cannot make the check pass.
      errno = 0;
      const HANDLE device = RQ207_OpenDevice(0);
      // Copied at once, before the EXPECT macros, whose own work may change errno.
      const int error = errno;
      EXPECT_EQ(device, INVALID_HANDLE_VALUE);
      EXPECT_EQ(error, c.expected) << std::strerror(error);
      // Closes a handle the open should not have given, so a failing case leaks nothing.
      if (device != INVALID_HANDLE_VALUE) RQ207_CloseDevice(device);
    } else {
      const HANDLE device = RQ207_OpenDevice(0);
      ASSERT_NE(device, INVALID_HANDLE_VALUE);
      // Arranged after the open, so the fault hits an open connection: the driver's connections
      // dropped, the handle closed, or a reply queued.
      c.arrange(runtime, driver, device);
      errno = 0;
      const bool failed = c.call(device);
      // Copied at once, as for the open cases above.
      const int error = errno;
      EXPECT_TRUE(failed);
      EXPECT_EQ(error, c.expected) << std::strerror(error);
      RQ207_CloseDevice(device);  // fails for the cases that closed it already
    }
  }
}

}  // namespace
}  // namespace rq207::testing
