// SPDX-License-Identifier: MIT
// rq207sim.sys seen through raw CreateFileA/DeviceIoControl: what the I/O
// manager hands a caller for the requests the library never sends — short
// output buffers, unknown codes and commands, other transfer methods — and
// the Win32 errors its statuses arrive as.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "control_codes.h"
#include "rq207_wire.h"
#include "service.h"
#include "simulator_backend.h"

namespace rq207::testing {
namespace {

using namespace rq207::wire;

// Fill for every output buffer before a call, so any byte still 0xCC afterwards was not written by
// the driver.
constexpr std::uint8_t kUntouched = 0xCC;

struct Result {
  bool ok = false;
  // Read right after DeviceIoControl fails, before any other call can overwrite it; stays 0 on
  // success.
  DWORD error = 0;  // GetLastError when !ok
  DWORD returned = 0;
  std::vector<std::uint8_t> output;  // the whole output buffer afterwards
};

// A run of rq207sim.exe: its exit status and what it wrote to stdout and
// stderr.
struct ProgramRun {
  int exitCode = -1;
  std::string output;
};

// Runs the simulator program with the given arguments after its own path, waits up to 60 s for its
// exit, and joins stdout and stderr so a message can be found whichever stream it went to.
ProgramRun RunSimulatorProgram(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{RQ207SIM_EXE};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess program(argv);
  ProgramRun run;
  run.exitCode = program.ExitCode(std::chrono::seconds(60));
  run.output = program.Stdout() + program.Stderr();
  return run;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Driver : public ::testing::Test {
 protected:
  // Every test starts with a running simulator and one open handle on device 0; the handle-count
  // test relies on that handle making the count 1.
  void SetUp() override {
    std::string error;
    simulator_ = StartSimulator({}, error);
    ASSERT_NE(simulator_, nullptr) << error;
    device_ = Open(0);
    ASSERT_NE(device_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  // Tests that close device_ themselves set it to INVALID_HANDLE_VALUE, so it is not closed a
  // second time here.
  void TearDown() override {
    if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
    simulator_.reset();
  }

  // Opens \\.\RQ207Device<index> for reading and writing; returns INVALID_HANDLE_VALUE, with the
  // reason in GetLastError, when no such device is served.
  static HANDLE Open(int index) {
    const std::string path = "\\\\.\\RQ207Device" + std::to_string(index);
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  }

  // Sends one raw request. An empty input and a zero output length go as null pointers, as a
  // caller with no buffer would pass; returned starts at 0xFFFF so a count left unset cannot pass
  // for 0.
  static Result Call(HANDLE device, DWORD code, std::vector<std::uint8_t> input,
                     DWORD outputLength) {
    Result result;
    result.output.assign(outputLength, kUntouched);
    result.returned = 0xFFFF;
    result.ok = DeviceIoControl(device, code, input.empty() ? nullptr : input.data(),
                                static_cast<DWORD>(input.size()),
                                outputLength == 0 ? nullptr : result.output.data(), outputLength,
                                &result.returned, nullptr) != FALSE;
    if (!result.ok) result.error = GetLastError();
    return result;
  }

  // Builds a port request of kPortRequestSize bytes: command, kPortParameter, port and value in
  // the first four bytes, zeros after.
  static std::vector<std::uint8_t> Port(std::uint8_t command, std::uint8_t port,
                                        std::uint8_t value = 0) {
    std::vector<std::uint8_t> input(kPortRequestSize, 0);
    input[0] = command;
    input[1] = kPortParameter;
    input[2] = port;
    input[3] = value;
    return input;
  }

  // A kInfoRequestSize request with its first byte set to 1 and the rest zero.
  static std::vector<std::uint8_t> InfoInput() {
    std::vector<std::uint8_t> input(kInfoRequestSize, 0);
    input[0] = 1;
    return input;
  }

  std::unique_ptr<Simulator> simulator_;
  HANDLE device_ = INVALID_HANDLE_VALUE;
};

// A write returns no bytes and a read returns exactly one. The info text comes back as two-byte
// units, the character in the low byte and zero in the high one, so N characters return 2N bytes.
TEST_F(Driver, RequestsTheLibrarySendsAnswerWithTheirLengths) {
  const Result write = Call(device_, kPortRequestCode, Port(kWritePortCommand, 9, 0x5A), 64);
  ASSERT_TRUE(write.ok) << write.error;
  EXPECT_EQ(write.returned, 0u);
  const Result read = Call(device_, kPortRequestCode, Port(kReadPortCommand, 9), 64);
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.returned, 1u);
  EXPECT_EQ(read.output[0], 0x5A);
  EXPECT_EQ(read.output[1], kUntouched) << "nothing past the reply is written";
  const Result info = Call(device_, kInfoRequestCode, InfoInput(), 64);
  ASSERT_TRUE(info.ok) << info.error;
  const std::string text = kDefaultInfo;
  ASSERT_EQ(info.returned, 2 * text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(info.output[2 * i], static_cast<std::uint8_t>(text[i])) << i;
    EXPECT_EQ(info.output[2 * i + 1], 0) << i;
  }
}

// The driver writes only whole two-byte units that fit: 10 bytes hold 5 units, 7 bytes hold 3
// units (6 bytes, the odd byte left alone), and 1 byte holds none, yet the call still succeeds
// with 0 returned.
TEST_F(Driver, ReplyIsCutToTheOutputBuffer) {
  struct Case {
    const char* label;
    DWORD outputLength;
    DWORD expected;
  };
  for (const Case& c : {Case{"room for 5 units", 10, 10}, Case{"odd length: whole units", 7, 6},
                        Case{"room for none", 1, 0}}) {
    const Result info = Call(device_, kInfoRequestCode, InfoInput(), c.outputLength);
    ASSERT_TRUE(info.ok) << c.label << ": " << info.error;
    EXPECT_EQ(info.returned, c.expected) << c.label;
    for (DWORD i = c.expected; i < c.outputLength; ++i) {
      EXPECT_EQ(info.output[i], kUntouched) << c.label << " byte " << i;
    }
  }
}

// The running simulator is torn down first so one can be started with a single device and a long
// info text.
TEST_F(Driver, InfoTextOfTheInstallIsKeptToThirtyTwoCharacters) {
  CloseHandle(device_);
  device_ = INVALID_HANDLE_VALUE;
  simulator_.reset();
  std::string error;
  // Longer than the driver reads from the registry: install cuts it.
  std::string text;
  while (text.size() < 300) text += "0123456789abcdefghijklmnopqrstuvwxyz";
  simulator_ = StartSimulator({.devices = 1, .info = text}, error);
  ASSERT_NE(simulator_, nullptr) << error;
  device_ = Open(0);
  ASSERT_NE(device_, INVALID_HANDLE_VALUE);
  // 80 bytes is room for 40 units, so the length checked below comes from the text kept at
  // install, not from the buffer.
  const Result info = Call(device_, kInfoRequestCode, InfoInput(), 80);
  ASSERT_TRUE(info.ok) << info.error;
  ASSERT_EQ(info.returned, 2 * kMaxInfoUnits);
  for (std::size_t i = 0; i < kMaxInfoUnits; ++i) {
    EXPECT_EQ(info.output[2 * i], static_cast<std::uint8_t>(text[i])) << i;
  }
  EXPECT_EQ(Open(1), INVALID_HANDLE_VALUE) << "one device was asked for";
}

// Each case must fail with the status as its Win32 error and leave the whole output buffer
// untouched; the statuses are compared with GetLastError directly.
TEST_F(Driver, FailuresArriveAsTheCardsWin32Errors) {
  struct Case {
    const char* label;
    DWORD code;
    std::vector<std::uint8_t> input;
    DWORD outputLength;
    DWORD error;
  };
  // ORing 3 into the port code sets both transfer-method bits, so the same function number is sent
  // as METHOD_NEITHER.
  const Case cases[] = {
      {"read with no output buffer", kPortRequestCode, Port(kReadPortCommand, 1), 0,
       kStatusInsufficientBuffer},
      {"unknown port command", kPortRequestCode, Port(0x99, 1), 64, kStatusInvalidFunction},
      {"port request one byte short", kPortRequestCode,
       std::vector<std::uint8_t>(kPortRequestSize - 1, 0), 64, kStatusInvalidParameter},
      {"no input at all", kPortRequestCode, {}, 64, kStatusInvalidParameter},
      {"unknown buffered code", ControlCode(kDeviceTypeUnknown, 0x802, kMethodBuffered, kAnyAccess),
       Port(kReadPortCommand, 1), 64, kStatusInvalidFunction},
      {"port code with METHOD_NEITHER", kPortRequestCode | 3, Port(kReadPortCommand, 1), 64,
       kStatusInvalidFunction},
  };
  for (const Case& c : cases) {
    const Result result = Call(device_, c.code, c.input, c.outputLength);
    EXPECT_FALSE(result.ok) << c.label;
    EXPECT_EQ(result.error, c.error) << c.label;
    for (std::uint8_t byte : result.output) EXPECT_EQ(byte, kUntouched) << c.label;
  }
  // A request longer than the port request is padded with 0xEE and must still succeed: only the
  // leading bytes are read.
  std::vector<std::uint8_t> longInput = Port(kReadPortCommand, 1);
  longInput.resize(200, 0xEE);
  const Result longer = Call(device_, kPortRequestCode, longInput, 64);
  EXPECT_TRUE(longer.ok) << "bytes past the 18 are ignored, as on Linux: " << longer.error;
}

// Each pass arms a failure with one status through the control device and checks that the next
// read fails with exactly that error; once the loop has used them up, a plain read succeeds.
TEST_F(Driver, FailNextUsesTheGivenWin32Error) {
  rq207sim::windows::ControlDevice control;
  std::string error;
  ASSERT_TRUE(control.Open(error)) << error;
  for (DWORD status : {DWORD{31}, DWORD{122}, DWORD{5}, DWORD{1167}}) {
    rq207sim::windows::ControlRequest request{0, 0, 0, 1, status};
    ASSERT_TRUE(control.Call(rq207sim::windows::kControlFailNext, &request, nullptr, 0, error))
        << error;
    const Result read = Call(device_, kPortRequestCode, Port(kReadPortCommand, 0), 64);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error, status);
  }
  EXPECT_TRUE(Call(device_, kPortRequestCode, Port(kReadPortCommand, 0), 64).ok);
}

// The control device judges a code, transfer method included, before it
// reads any input: for a code that is not METHOD_BUFFERED Windows passes no
// system buffer, whatever input length the caller claims. So every unknown
// code is refused as unknown, never as bad input or a missing device (which
// would mean its input had been read).
TEST_F(Driver, ControlDeviceRefusesUnknownCodesBeforeReadingTheirInput) {
  namespace sim = rq207sim::windows;
  // Opened only to enable the privilege; the raw handle below is the one the unknown codes go to.
  sim::ControlDevice privileged;
  std::string error;
  ASSERT_TRUE(privileged.Open(error)) << error;  // enables the privilege the open asks for
  const HANDLE control = CreateFileA("\\\\.\\RQ207SimControl", GENERIC_READ | GENERIC_WRITE, 0,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(control, INVALID_HANDLE_VALUE) << GetLastError();
  constexpr std::uint32_t kMethodInDirect = 1;
  constexpr std::uint32_t kMethodNeither = 3;
  const std::uint32_t codes[] = {
      sim::SimulatorControlCode(0x9ff),                                     // unknown function
      ControlCode(kDeviceTypeUnknown, 0x903, kMethodNeither, kAnyAccess),   // show, other method
      ControlCode(kDeviceTypeUnknown, 0x905, kMethodInDirect, kAnyAccess),  // unplug, other method
  };
  // Bytes 0 and 1 hold 0x03E7 little-endian, device 999, so a handler that did read this input
  // would refuse it as a missing device.
  std::vector<std::uint8_t> request(sizeof(sim::ControlRequest), 0);
  request[0] = 0xE7;  // device 999
  request[1] = 0x03;
  for (const std::uint32_t code : codes) {
    // Both the full request and a 4-byte one are sent, and the output has room for a
    // DeviceSnapshot, so neither input nor output size can be why a code is refused.
    for (const std::size_t length : {request.size(), std::size_t{4}}) {
      SCOPED_TRACE("code " + std::to_string(code) + ", " + std::to_string(length) + " input bytes");
      const Result result =
          Call(control, code, std::vector<std::uint8_t>(request.begin(), request.begin() + length),
               sizeof(sim::DeviceSnapshot));
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.error, DWORD{ERROR_INVALID_FUNCTION});
    }
  }
  // A known code does read its input: device 999 is refused as missing.
  const Result known = Call(control, sim::kControlUnplug, request, 0);
  EXPECT_FALSE(known.ok);
  EXPECT_NE(known.error, DWORD{ERROR_INVALID_FUNCTION});
  CloseHandle(control);
}

// While unplugged, a new open finds no device and the old handle reports not connected; after the
// replug the old handle stays dead and only a new open is served, as the generation rule in the
// device tests has it.
TEST_F(Driver, HandlesFromBeforeAnUnplugStayDeadAfterTheReplug) {
  ASSERT_TRUE(simulator_->Unplug(0)) << simulator_->Error();
  EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
  const Result unplugged = Call(device_, kPortRequestCode, Port(kReadPortCommand, 0), 64);
  EXPECT_FALSE(unplugged.ok);
  EXPECT_EQ(unplugged.error, DWORD{ERROR_DEVICE_NOT_CONNECTED});
  ASSERT_TRUE(simulator_->Replug(0)) << simulator_->Error();
  EXPECT_EQ(Call(device_, kPortRequestCode, Port(kReadPortCommand, 0), 64).error,
            DWORD{ERROR_DEVICE_NOT_CONNECTED});
  const HANDLE fresh = Open(0);
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Call(fresh, kPortRequestCode, Port(kReadPortCommand, 0), 64).ok);
  CloseHandle(fresh);
}

// The handles the driver counts: each open that succeeded, until its handle
// is closed; a refused open is never counted. (A close reaches the driver
// after CloseHandle returns, so the count is polled.)
TEST_F(Driver, CountsEachOpenHandleUntilItIsClosed) {
  // Asks the simulator for device 0's count; -1 when Show fails, which no expected count matches.
  const auto openHandles = [&] {
    DeviceState state;
    return simulator_->Show(0, state) ? state.openHandles : -1;
  };
  // Polls up to 200 times at 10 ms, about 2 s, for the count to reach expected, then returns what
  // it last reads so a mismatch shows the actual count.
  const auto becomes = [&](int expected) {
    for (int attempt = 0; attempt < 200 && openHandles() != expected; ++attempt) Sleep(10);
    return openHandles();
  };
  // SetUp's handle is the one already counted.
  EXPECT_EQ(becomes(1), 1);
  const HANDLE second = Open(0);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(becomes(2), 2);
  CloseHandle(second);
  EXPECT_EQ(becomes(1), 1);

  // The open refused while unplugged must not add to the count, and device_, dead since the
  // unplug, still counts until it is closed.
  ASSERT_TRUE(simulator_->Unplug(0)) << simulator_->Error();
  EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE);
  ASSERT_TRUE(simulator_->Replug(0)) << simulator_->Error();
  CloseHandle(device_);
  device_ = INVALID_HANDLE_VALUE;
  EXPECT_EQ(becomes(0), 0);
}

// Nothing of ours answers a handle left open across a remove, so remove
// refuses while any are open (on any device), and says how many and how to
// go on; --force removes anyway.
TEST_F(Driver, RemoveRefusesWhileHandlesAreOpen) {
  // A second handle, on device 1, so the refusal must count handles across devices: device_ on 0
  // plus this one make 2.
  const HANDLE second = Open(1);
  ASSERT_NE(second, INVALID_HANDLE_VALUE) << GetLastError();

  const ProgramRun refused = RunSimulatorProgram({"remove"});
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_TRUE(Contains(refused.output, "2 handle(s) open on the simulator's devices"))
      << refused.output;
  EXPECT_TRUE(Contains(refused.output, "'rq207sim remove --force'")) << refused.output;
  EXPECT_TRUE(rq207sim::windows::DriverInstalled());
  // The refused remove must leave the driver installed and serving the handle it refused over.
  const Result stillServed = Call(second, kPortRequestCode, Port(kReadPortCommand, 0), 64);
  EXPECT_TRUE(stillServed.ok) << "a refused remove leaves open handles served; error "
                              << stillServed.error;
  CloseHandle(second);

  // With no handle open but device_, --force removes the driver; TearDown then closes device_ and
  // resets the simulator.
  const ProgramRun forced = RunSimulatorProgram({"remove", "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.output;
  EXPECT_TRUE(Contains(forced.output, "stopped and removed")) << forced.output;
  EXPECT_FALSE(rq207sim::windows::DriverInstalled());
}

}  // namespace
}  // namespace rq207::testing
