// rq207.exe as a user runs it on Windows: a child process against a freshly
// installed rq207sim.sys per test, every run with a deadline. The same
// behaviour the Linux tests (tests/cli) check against the daemon; the card's
// latches are read past the tool, from the driver's own snapshot, so a tool
// that wrote the wrong port is caught. Under Wine this also shows the tool's
// Windows-only code (console control handler, FormatMessage texts) at work.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json_cases.h"
#include "service.h"
#include "simulator_backend.h"

namespace rq207cli::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using rq207::testing::Simulator;
namespace driver = rq207sim::windows;

// The default deadline both for WaitUntil below and for ToolProcess::ExitCode.
constexpr auto kDeadline = 20s;  // Wine starts a process in tenths of a second

// Polls every 10 ms. `done` is checked before the clock, so it runs at least once even with a zero
// timeout.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The C runtime writes "\r\n" for each "\n" in text mode, as every console
// program does on Windows; the expected texts are the Linux ones.
std::string WithoutCarriageReturns(std::string text) {
  // Removes every '\r', not only those before '\n'.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Everything written so far to a file the child may still be writing.
std::string ReadWhole(const std::wstring& path) {
  // FILE_SHARE_WRITE lets this open succeed while the child still holds its write handle; a
  // missing file reads as empty.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return WithoutCarriageReturns(text);
}

// `text` (UTF-8) as UTF-16.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  // The first call, without a buffer, returns the length in UTF-16 units; the second call fills a
  // string of that length.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// A command line from arguments (UTF-8), quoted so that CommandLineToArgvW
// (and the C runtime) give them back unchanged.
std::wstring CommandLine(const std::vector<std::string>& args) {
  // The tool's path always comes first and quoted; the test passes only the arguments after it.
  std::wstring line = L"\"" RQ207_EXE L"\"";
  for (const auto& arg : args) {
    line += L" \"";
    // Backslashes are copied as they come and counted, because their meaning depends on what
    // follows: before a quote they are doubled and one more is added, so `a\"b` becomes `a\\\"b`
    // and reads back as `a\"b`.
    int backslashes = 0;
    for (const wchar_t c : Wide(arg)) {
      if (c == '\\') {
        ++backslashes;
        line += L'\\';
        continue;
      }
      if (c == '"') line.append(backslashes + 1, L'\\');
      backslashes = 0;
      line += c;
    }
    // The closing quote follows, so trailing backslashes are doubled: `dir\` becomes `"dir\\"`.
    line.append(backslashes, L'\\');
    line += L"\"";
  }
  return line;
}

// rq207.exe with its stdout and stderr in files, read while it runs.
class ToolProcess {
 public:
  // CREATE_ALWAYS truncates, so a prefix reused from an earlier run starts empty.
  ToolProcess(const std::vector<std::string>& args, const std::wstring& outputPrefix)
      : stdoutPath_(outputPrefix + L".out"), stderrPath_(outputPrefix + L".err") {
    // The handles are made inheritable, and CreateProcessW below is told to inherit, so the child
    // writes to these files.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const auto openOutput = [&](const std::wstring& path) {
      return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE out = openOutput(stdoutPath_);
    HANDLE err = openOutput(stderrPath_);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // The child gets no standard input.
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring line = CommandLine(args);
    PROCESS_INFORMATION process{};
    // The process starts only if both files opened; otherwise the last system error is kept as the
    // start error.
    if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
      // Only the process handle is kept, for waiting and the exit code.
      CloseHandle(process.hThread);
      process_ = process.hProcess;
    } else {
      // Stderr() returns this in place of the file, so an assertion message shows why the tool
      // never ran.
      startError_ = driver::DescribeError("CreateProcess failed", GetLastError());
    }
    // The child holds its own inherited copies; the parent's are closed either way.
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  }
  ~ToolProcess() {
    if (process_ == nullptr) return;
    // A tool still running is terminated with code 99, and the wait of up to 5 s lets it end
    // before the handle is closed and TearDown deletes its files.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_, 99);
      WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Exit code, or -1 when it did not start or end in time.
  int ExitCode(std::chrono::milliseconds timeout = kDeadline) {
    if (process_ == nullptr) return -1;
    // The wait is in milliseconds; anything but the process ending (a timeout or a failed wait)
    // gives -1.
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
      return -1;
    }
    DWORD code = 0;
    // The code the tool passed to exit, or 99 after TerminateProcess.
    return GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
  }

  std::string Stdout() const { return ReadWhole(stdoutPath_); }
  std::string Stderr() const { return startError_.empty() ? ReadWhole(stderrPath_) : startError_; }

 private:
  std::wstring stdoutPath_;
  std::wstring stderrPath_;
  HANDLE process_ = nullptr;
  std::string startError_;
};

// What one run of the tool left: its exit code and everything it wrote to each stream.
struct Result {
  int exitCode;
  std::string out;
  std::string err;
};

class CliOnDriver : public ::testing::Test {
 protected:
  // Every test gets a freshly installed driver with the default options, two devices and the
  // default info text; the ASSERT stops the test when that fails.
  void SetUp() override {
    std::string error;
    simulator_ = rq207::testing::StartSimulator({}, error);
    ASSERT_NE(simulator_, nullptr) << error;
    wchar_t directory[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, directory), 0u);
    // The process id in the prefix keeps the files of test processes running at the same time
    // apart.
    outputPrefix_ = std::wstring(directory) + L"rq207-cli-test-" +
                    std::to_wstring(GetCurrentProcessId()) + L"-";
  }

  void TearDown() override {
    // runs_ counts every Start, so exactly the files made, numbered 1 to runs_, are deleted.
    for (int run = 1; run <= runs_; ++run) {
      const std::wstring prefix = outputPrefix_ + std::to_wstring(run);
      DeleteFileW((prefix + L".out").c_str());
      DeleteFileW((prefix + L".err").c_str());
    }
  }

  std::unique_ptr<ToolProcess> Start(const std::vector<std::string>& args) {
    // The pre-increment numbers runs from 1, matching the loop in TearDown.
    return std::make_unique<ToolProcess>(args, outputPrefix_ + std::to_wstring(++runs_));
  }

  static Result Finish(ToolProcess& tool) {
    // The exit code comes first, so the output is read only after the tool ended or the deadline
    // passed.
    const int code = tool.ExitCode();
    return {code, tool.Stdout(), tool.Stderr()};
  }

  // The temporary ToolProcess lives until Finish returns, then its destructor ends the tool if it
  // is still running.
  Result Run(const std::vector<std::string>& args) { return Finish(*Start(args)); }

  // A fatal assertion in a helper only leaves the helper, so a refused steering call is recorded
  // as a failure while the test goes on.
  void Steer(bool done) { ASSERT_TRUE(done) << simulator_->Error(); }

  // The output latch of `port` on `device`, from the driver's own table.
  int Latch(int port, int device = 0) {
    rq207::testing::DeviceState state;
    if (!simulator_->Show(device, state)) {
      // The failure is recorded and -1 is returned, which no latch byte can equal, so the caller's
      // comparison fails as well.
      ADD_FAILURE() << simulator_->Error();
      return -1;
    }
    // at() throws for a port outside the latch table.
    return state.latches.at(static_cast<std::size_t>(port));
  }

  // Writes the latches of channels 0.. of device 0 with the tool, checked in
  // the driver's table.
  void SetLatches(const std::vector<int>& values) {
    for (int channel = 0; channel < static_cast<int>(values.size()); ++channel) {
      // Channel n is written through port n, and each write is checked in the driver's table right
      // away.
      const Result set = Run({"outb", std::to_string(channel), std::to_string(values[channel])});
      ASSERT_EQ(set.exitCode, 0) << set.err;
      ASSERT_EQ(Latch(channel), values[channel]);
    }
  }

  std::unique_ptr<Simulator> simulator_;
  std::wstring outputPrefix_;
  int runs_ = 0;
};

TEST_F(CliOnDriver, EveryCommandPrintsWhatTheCardHolds) {
  // Inputs are forced before any run; port 200 is read below as "0xC8".
  Steer(simulator_->ForceInput(0, 1, 0x5a));
  Steer(simulator_->ForceInput(1, 3, 0x81));
  Steer(simulator_->ForceInput(0, 200, 0xc3));
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
  };
  // In C++ source "\\\\.\\" is the path prefix \\.\, as the tool prints it.
  const std::vector<Case> cases = {
      {"list",
       {"list"},
       "0  \\\\.\\RQ207Device0  RQ207 simulated card\n"
       "1  \\\\.\\RQ207Device1  RQ207 simulated card\n"},
      {"info", {"info"}, "RQ207 simulated card\n"},
      {"info of device 1", {"info", "-d", "1"}, "RQ207 simulated card\n"},
      {"get a forced input", {"get", "1"}, "0x5a\n"},
      {"get an untouched input", {"get", "0"}, "0x00\n"},
      {"get on device 1", {"get", "3", "--device", "1"}, "0x81\n"},
      {"inb in hex", {"inb", "0xC8"}, "0xc3\n"},
      {"set", {"set", "2", "0xa5"}, ""},
      {"outb in binary", {"outb", "0x80", "0b1"}, ""},
      {"set on device 1", {"set", "1", "7", "-d", "1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Result result = Run(c.args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    // A successful command writes nothing at all to stderr.
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(Latch(2), 0xa5);
  // "0b1" written to port 0x80 leaves the value 1.
  EXPECT_EQ(Latch(0x80), 0x01);
  EXPECT_EQ(Latch(1, 1), 7);
  // These two checks catch a write that reached the other device.
  EXPECT_EQ(Latch(1), 0) << "device 1's write reached device 0";
  EXPECT_EQ(Latch(2, 1), 0) << "device 0's write reached device 1";
}

TEST_F(CliOnDriver, JsonGivesOneDocumentPerCommand) {
  Steer(simulator_->ForceInput(0, 2, 0x3c));
  for (const auto& c : JsonCommandCases()) {
    SCOPED_TRACE(c.label);
    const Result result = Run(c.args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Checked with accept first, so output that is not JSON fails the assertion instead of making
    // parse throw.
    ASSERT_TRUE(json::accept(result.out)) << result.out;
    EXPECT_EQ(json::parse(result.out), c.expected);
  }
  EXPECT_EQ(Latch(3), 9);
  EXPECT_EQ(Latch(17), 0x11);
}

// Failures name the path and what failed, with Windows' own error text.
TEST_F(CliOnDriver, FailuresNameThePathAndTheSystemError) {
  struct Case {
    const char* label;
    // Runs just before the tool; its result goes through Steer.
    std::function<bool()> steer;  // nullptr: nothing to set up
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> stderrParts;
  };
  const std::vector<Case> cases = {
      {"no such device",
       nullptr,
       {"get", "0", "-d", "7"},
       1,
       {"\\\\.\\RQ207Device7: cannot open the device: ", "(system error 2)"}},
      {"a failing read",
       [&] { return simulator_->FailNext(0, 1); },
       {"get", "0"},
       1,
       {"\\\\.\\RQ207Device0: reading channel 0 failed: ", "(system error 31)"}},
      {"a failing write",
       [&] { return simulator_->FailNext(0, 1); },
       {"set", "1", "5"},
       1,
       {"\\\\.\\RQ207Device0: writing 0x05 to channel 1 failed"}},
      {"an unplugged device",
       [&] { return simulator_->Unplug(1); },
       {"info", "-d", "1"},
       1,
       {"\\\\.\\RQ207Device1: cannot open the device: "}},
      {"a usage error", nullptr, {"set", "0", "256"}, 2, {"VALUE must be 0..255"}},
      {"both arguments wrong: the first is named",
       nullptr,
       {"outb", "256", "256"},
       2,
       {"PORT must be 0..255"}},
      // The ANSI command line would turn these into 7 and 9.
      {"fullwidth digits", nullptr, {"outb", "\uFF17", "\uFF19"}, 2, {"PORT must be 0..255"}},
  };
  // The cases share one simulator, and each runs after the ones before it; a one-shot failure set
  // by `steer` is used up by the run that follows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.steer) Steer(c.steer());
    const Result result = Run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, "");
    for (const auto& part : c.stderrParts) EXPECT_TRUE(Contains(result.err, part)) << result.err;
  }
  // Latch 1 is the port the failed write aimed at; latch 0 would hold 256 masked to a byte had the
  // refused value gone through.
  EXPECT_EQ(Latch(1), 0) << "the failed write reached the card";
  EXPECT_EQ(Latch(0), 0) << "the refused value reached the card masked";
  EXPECT_EQ(Latch(7), 0) << "the fullwidth digits reached the card as ASCII";
}

TEST_F(CliOnDriver, SelftestPassesOnLoopbackAndRestoresTheOutputs) {
  // Distinct values on each channel make a wrong restore visible.
  SetLatches({0x11, 0x22, 0x33, 0x44});
  const Result result = Run({"selftest"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(Contains(result.out, "\n0        ok   ok   ok   ok   ok   ok   ok   ok    pass\n"))
      << result.out;
  EXPECT_TRUE(Contains(result.out, "self-test passed: all 32 bits")) << result.out;
  EXPECT_TRUE(Contains(result.out,
                       "outputs restored: channel 0 = 0x11, channel 1 = 0x22, channel 2 = 0x33, "
                       "channel 3 = 0x44"))
      << result.out;
  for (int channel = 0; channel < 4; ++channel) {
    // 0x11 * (channel + 1) gives 0x11, 0x22, 0x33 and 0x44, the values SetLatches wrote.
    EXPECT_EQ(Latch(channel), 0x11 * (channel + 1)) << channel;
  }
}

TEST_F(CliOnDriver, SelftestNamesExactlyTheStuckBits) {
  // A forced input byte: every bit of that channel is stuck, high where the
  // forced value has a 1.
  struct Case {
    const char* label;
    int channel;
    int forced;
    std::vector<int> stuckHigh;
  };
  // The bits of `forced` give `stuckHigh`: 0xa5 is 10100101 in binary, so bits 0, 2, 5 and 7 are
  // high.
  const std::vector<Case> cases = {
      {"all low on channel 0", 0, 0x00, {}},
      {"all high on channel 3", 3, 0xff, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"bit 7 high on channel 1", 1, 0x80, {7}},
      {"mixed on channel 2", 2, 0xa5, {0, 2, 5, 7}},
  };
  const std::vector<int> before = {0x0f, 0x3c, 0x5a, 0xf0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case writes the latches again, because the previous case left its faulty channel at the
    // forced value.
    SetLatches(before);
    Steer(simulator_->ForceInput(0, c.channel, c.forced));
    const Result result = Run({"--json", "selftest"});
    // The input is released right after the run, so the next case starts with a working loopback.
    Steer(simulator_->ReleaseInput(0, c.channel));
    EXPECT_EQ(result.exitCode, 1) << result.err;
    ASSERT_TRUE(json::accept(result.out)) << result.out;
    const auto document = json::parse(result.out);
    EXPECT_EQ(document.at("passed"), false);
    json expected = json::array();
    // Every one of the eight bits on the forced channel is expected, in bit order.
    for (int bit = 0; bit < 8; ++bit) {
      const bool high = std::find(c.stuckHigh.begin(), c.stuckHigh.end(), bit) != c.stuckHigh.end();
      expected.push_back(
          {{"channel", c.channel}, {"bit", bit}, {"fault", high ? "stuck high" : "stuck low"}});
    }
    EXPECT_EQ(document.at("failed"), expected);
    // Healthy channels get their outputs back exactly; the faulty one gets
    // what its input showed, the only read-back the card has.
    for (int channel = 0; channel < 4; ++channel) {
      // A healthy channel must hold its value from `before`; the faulty channel holds the forced
      // value instead.
      EXPECT_EQ(Latch(channel), channel == c.channel ? c.forced : before[channel]) << channel;
    }
  }

  // The same fault in text mode, on channel 2 only: the row lists bits 0 to 7 of 0xa5, HIGH for
  // each 1.
  Steer(simulator_->ForceInput(0, 2, 0xa5));
  const Result text = Run({"selftest", "--channels", "2"});
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_TRUE(Contains(text.out, "\n2        HIGH LOW  HIGH LOW  LOW  HIGH LOW  HIGH  FAIL\n"))
      << text.out;
  EXPECT_TRUE(
      Contains(text.out, "failed channel 2: stuck high bits 0 2 5 7; stuck low bits 1 3 4 6"))
      << text.out;
}

// Ends through --count: Wine gives no dependable way to send a console
// program Ctrl-C from another one.
TEST_F(CliOnDriver, WatchSeesChangesAndSurvivesUnplugAndReplug) {
  // Exactly two changes are made below, on channel 1 and then on channel 0, and the tool is
  // expected to exit 0 afterwards by itself.
  auto watch = Start({"watch", "0", "1", "--interval", "5", "--count", "2"});
  // Each poll reopens the output file, so output written after the previous poll is seen.
  const auto outputHas = [&](const std::string& part) {
    return WaitUntil([&] { return Contains(watch->Stdout(), part); });
  };
  const auto errorsHave = [&](const std::string& part) {
    return WaitUntil([&] { return Contains(watch->Stderr(), part); });
  };
  ASSERT_TRUE(outputHas("  channel 1  0x00\n")) << watch->Stdout() << watch->Stderr();

  Steer(simulator_->ForceInput(0, 1, 0x05));
  // 0x05 has bits 0 and 2 set, and both appear as gained in the change line.
  EXPECT_TRUE(outputHas("  channel 1  0x00 -> 0x05  bits +2 +0\n")) << watch->Stdout();

  Steer(simulator_->Unplug(0));
  EXPECT_TRUE(errorsHave("\\\\.\\RQ207Device0: reading channel")) << watch->Stderr();
  // The card keeps its state while unplugged; a change made meanwhile shows
  // once the device is back.
  Steer(simulator_->ForceInput(0, 0, 0x80));
  Steer(simulator_->Replug(0));
  EXPECT_TRUE(errorsHave("\\\\.\\RQ207Device0: the device answers again")) << watch->Stderr();

  // Waits up to kDeadline for the tool to end after its count of changes.
  const Result result = Finish(*watch);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "  channel 0  0x00 -> 0x80  bits +7\n")) << result.out;
  const std::string& err = result.err;
  // Exactly two lines on stderr, however many reads failed while the device was unplugged.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << "one line for the loss, one for the "
                                                            "return, not one per retry:\n"
                                                         << err;
}

TEST_F(CliOnDriver, WatchJsonLinesEndAfterCount) {
  auto watch = Start({"--json", "watch", "2", "--count", "1", "--interval", "5"});
  // The change is made only after the initial line appears, so the tool has read the old value
  // before the input changes.
  ASSERT_TRUE(WaitUntil([&] { return Contains(watch->Stdout(), "\"initial\""); }))
      << watch->Stderr();
  Steer(simulator_->ForceInput(0, 2, 0x0f));
  const Result result = Finish(*watch);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::vector<json> lines;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) {
    ASSERT_TRUE(json::accept(line)) << line;
    lines.push_back(json::parse(line));
    // "time" differs on every run, so it is left out of the comparison.
    lines.back().erase("time");
  }
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[0], json::parse(R"({"event":"initial","channel":2,"value":0})"));
  // 0x0f sets bits 0 to 3, the four bits listed as changed.
  EXPECT_EQ(lines[1],
            json::parse(R"({"event":"change","channel":2,"old":0,"new":15,"changed":[0,1,2,3]})"));
}

}  // namespace
}  // namespace rq207cli::test
