// The rq207 tool as a user runs it: a child process against a fresh rq207sim
// per test, every run with a deadline. The card's latches are read past the
// tool, from `rq207sim show`, so a tool that wrote the wrong port or masked a
// bad value is caught.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json_cases.h"
#include "sim_test_support.h"

namespace rq207cli::test {
namespace {

using nlohmann::json;
using rq207sim::test::ChildProcess;
using rq207sim::test::DeviceDirectory;
using rq207sim::test::ScopedRuntimeDir;
using rq207sim::test::WaitUntil;
using namespace std::chrono_literals;

struct Result {
  int exitCode;
  std::string out;
  std::string err;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { StartSimulator(); }

  void StartSimulator() {
    simulator_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{RQ207SIM_PATH, "--devices", "2"},
                                       runtime_.Path().string(), runtime_.Path().string() + "/sim");
    ASSERT_TRUE(WaitUntil([&] { return Sim({"ping"}).exitCode == 0; }))
        << "rq207sim did not come up: " << simulator_->Stderr();
  }

  // Starts `rq207 ARGS...`; the caller waits for it.
  std::unique_ptr<ChildProcess> Start(std::vector<std::string> args) {
    args.insert(args.begin(), RQ207_PATH);
    return std::make_unique<ChildProcess>(
        args, runtime_.Path().string(),
        runtime_.Path().string() + "/run" + std::to_string(++runs_));
  }

  static Result Finish(ChildProcess& child, std::chrono::milliseconds timeout = 10s) {
    const int code = child.ExitCode(timeout);
    return {code, child.Stdout(), child.Stderr()};
  }

  Result Run(std::vector<std::string> args) { return Finish(*Start(std::move(args))); }

  // `rq207sim ARGS...` against this test's simulator.
  Result Sim(std::vector<std::string> args) {
    args.insert(args.begin(), RQ207SIM_PATH);
    ChildProcess child(args, runtime_.Path().string(),
                       runtime_.Path().string() + "/sim" + std::to_string(++runs_));
    return Finish(child);
  }

  void SimOk(const std::vector<std::string>& args) {
    const Result result = Sim(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }

  // The simulator's own state of `device` (`show --json`); null when it could
  // not be read.
  json State(int device = 0) {
    const Result show = Sim({"show", std::to_string(device), "--json"});
    if (show.exitCode != 0) return nullptr;
    return json::parse(show.out, nullptr, /*allow_exceptions=*/false);
  }

  // The output latch of `port` on device `device`; -1 when unreadable.
  int Latch(int port, int device = 0) {
    const json state = State(device);
    return state.is_object() ? state.at("latch").at(port).get<int>() : -1;
  }

  // Writes the latches of channels 0..3 of device 0 past the tool.
  void SetLatches(const std::vector<int>& values) {
    for (int channel = 0; channel < static_cast<int>(values.size()); ++channel) {
      // Written with the tool, checked in the simulator's own table.
      const Result set = Run({"outb", std::to_string(channel), std::to_string(values[channel])});
      ASSERT_EQ(set.exitCode, 0) << set.err;
      ASSERT_EQ(Latch(channel), values[channel]);
    }
  }

  ScopedRuntimeDir runtime_{DeviceDirectory::kLeaveMissing};
  std::unique_ptr<ChildProcess> simulator_;
  int runs_ = 0;
};

// --- one-shot commands --------------------------------------------------------

TEST_F(CliTest, ReadCommandsPrintWhatTheCardHolds) {
  SimOk({"set-input", "0", "1", "0x5a"});
  SimOk({"set-input", "1", "3", "0x81"});
  SimOk({"set-input", "0", "200", "0xc3"});
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
  };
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
      {"inb", {"inb", "200"}, "0xc3\n"},
      {"inb in hex", {"inb", "0xC8"}, "0xc3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Result result = Run(c.args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(CliTest, WriteCommandsChangeOnlyTheNamedLatch) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"set", "2", "0xa5"}, {"outb", "0x80", "0b1"}, {"set", "1", "7", "-d", "1"}}) {
    const Result result = Run(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "") << "a write prints nothing without --json";
  }
  EXPECT_EQ(Latch(2), 0xa5);
  EXPECT_EQ(Latch(0x80), 0x01);
  EXPECT_EQ(Latch(1, 1), 7);
  EXPECT_EQ(Latch(1), 0) << "device 1's write reached device 0";
  EXPECT_EQ(Latch(2, 1), 0) << "device 0's write reached device 1";
}

TEST_F(CliTest, JsonGivesOneDocumentPerCommand) {
  SimOk({"set-input", "0", "2", "0x3c"});
  for (const auto& c : JsonCommandCases()) {
    SCOPED_TRACE(c.label);
    const Result result = Run(c.args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ASSERT_TRUE(json::accept(result.out)) << result.out;
    EXPECT_EQ(json::parse(result.out), c.expected);
  }
  EXPECT_EQ(Latch(3), 9);
  EXPECT_EQ(Latch(17), 0x11);
}

// --- arguments ----------------------------------------------------------------

TEST_F(CliTest, ArgumentTable) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string text;  // good: the whole stdout; bad: what stderr must name
  };
  const std::vector<Case> bad = {
      {{"get", "4"}, 2, "CHANNEL must be 0..3"},
      {{"get", "-1"}, 2, "CHANNEL must be 0..3"},
      {{"get", "+1"}, 2, "CHANNEL must be 0..3"},
      {{"get", "one"}, 2, "got 'one'"},
      {{"get", ""}, 2, "CHANNEL must be 0..3"},
      {{"get", "0x"}, 2, "CHANNEL must be 0..3"},
      {{"get", "0b"}, 2, "CHANNEL must be 0..3"},
      {{"get", "0b12"}, 2, "CHANNEL must be 0..3"},
      {{"get", " 1"}, 2, "CHANNEL must be 0..3"},
      {{"get", "1.0"}, 2, "CHANNEL must be 0..3"},
      {{"set", "0", "256"}, 2, "VALUE must be 0..255"},
      {{"set", "0", "-1"}, 2, "VALUE must be 0..255"},
      {{"set", "0", "0x1ff"}, 2, "VALUE must be 0..255"},
      {{"set", "5", "1"}, 2, "CHANNEL must be 0..3"},
      {{"outb", "256", "0"}, 2, "PORT must be 0..255"},
      {{"outb", "0", "0b100000000"}, 2, "VALUE must be 0..255"},
      {{"inb", "99999999999999999999999"}, 2, "PORT must be 0..255"},
      {{"get", "0", "-d", "-1"}, 2, "--device must be 0..2147483647"},
      {{"get", "0", "-d", "2147483648"}, 2, "--device must be"},
      {{"watch", "4"}, 2, "CHANNEL must be 0..3"},
      {{"watch", "1", "1"}, 2, "CHANNEL names channel 1 twice"},
      {{"watch", "0", "--interval", "0"}, 2, "--interval must be at least 1 ms"},
      {{"watch", "0", "--interval", "10ms"}, 2, "--interval must be"},
      {{"watch", "0", "--count", "-2"}, 2, "--count must be"},
      {{"selftest", "--channels", "0,4"}, 2, "--channels must be 0..3"},
      {{"selftest", "--channels", "1,,2"}, 2, "--channels must be 0..3"},
      {{"selftest", "--channels", "2,2"}, 2, "--channels names channel 2 twice"},
      {{"set", "0"}, 2, "VALUE is required"},
      {{"get"}, 2, "CHANNEL is required"},
      {{}, 2, "A subcommand is required"},
      {{"frobnicate"}, 2, ""},
      {{"get", "0", "--bogus"}, 2, "--bogus"},
      // Several wrong: the first is named.
      {{"outb", "256", "256"}, 2, "PORT must be 0..255"},
      {{"set", "4", "256"}, 2, "CHANNEL must be 0..3"},
      // Digits of other scripts are no digits.
      {{"outb", "\uFF17", "\uFF19"}, 2, "PORT must be 0..255"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result result = Run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_TRUE(Contains(result.err, c.text)) << result.err;
    EXPECT_EQ(result.out, "");
    // With --json the error is also one document on stdout.
    std::vector<std::string> jsonArgs = c.args;
    jsonArgs.insert(jsonArgs.begin(), "--json");
    const Result withJson = Run(jsonArgs);
    EXPECT_EQ(withJson.exitCode, c.exitCode) << withJson.err;
    ASSERT_TRUE(json::accept(withJson.out)) << withJson.out;
    const json document = json::parse(withJson.out);
    EXPECT_EQ(document["error"]["usage"], true) << withJson.out;
    EXPECT_TRUE(Contains(document["error"]["message"].get<std::string>(), c.text)) << withJson.out;
  }
  // Nothing was written: a refused value never reaches the card masked.
  const json state = State();
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["latch"], json(std::vector<int>(256, 0)));

  const std::vector<Case> good = {
      {{"outb", "0", "0b11111111"}, 0, ""},     {{"get", "0b0"}, 0, "0xff\n"},
      {{"set", "0X1", "0B1010"}, 0, ""},        {{"inb", "0x01"}, 0, "0x0a\n"},
      {{"outb", "255", "255"}, 0, ""},          {{"inb", "0xFF"}, 0, "0xff\n"},
      {{"get", "3", "-d", "0x1"}, 0, "0x00\n"},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result result = Run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, c.text);
  }
}

TEST_F(CliTest, HelpAndVersion) {
  const Result help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* command : {"list", "info", "get", "set", "inb", "outb", "watch", "selftest"}) {
    EXPECT_TRUE(Contains(help.out, std::string("  ") + command + " ")) << command;
  }
  const Result version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("rq207 ", 0), 0u) << version.out;
}

// --- failures -----------------------------------------------------------------

TEST_F(CliTest, DeviceFailuresNameThePathAndWhatFailed) {
  struct Case {
    std::vector<std::string> simulator;  // steers the simulator first
    std::vector<std::string> args;
    std::vector<std::string> stderrParts;
  };
  const std::vector<Case> cases = {
      {{},
       {"get", "0", "-d", "7"},
       {"\\\\.\\RQ207Device7: cannot open the device", "no device socket"}},
      {{"fail-next", "0", "1"}, {"get", "0"}, {"\\\\.\\RQ207Device0: reading channel 0 failed"}},
      {{"fail-next", "0", "1"}, {"inb", "9"}, {"\\\\.\\RQ207Device0: reading port 9 failed"}},
      {{"fail-next", "0", "1"},
       {"set", "1", "5"},
       {"\\\\.\\RQ207Device0: writing 0x05 to channel 1 failed"}},
      {{"fail-next", "1", "1"},
       {"outb", "9", "1", "-d", "1"},
       {"\\\\.\\RQ207Device1: writing 0x01 to port 9 failed"}},
      {{"fail-next", "0", "1"}, {"info"}, {"\\\\.\\RQ207Device0: the information request failed"}},
      {{"unplug", "1"}, {"info", "-d", "1"}, {"\\\\.\\RQ207Device1: cannot open the device"}},
      {{"fail-next", "0", "1"}, {"selftest"}, {"\\\\.\\RQ207Device0: reading channel 0 failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    if (!c.simulator.empty()) SimOk(c.simulator);
    const Result result = Run(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    for (const auto& part : c.stderrParts) EXPECT_TRUE(Contains(result.err, part)) << result.err;
  }
  EXPECT_EQ(Latch(1), 0) << "the failed write reached the card";

  SimOk({"fail-next", "0", "1", "--status", "1167"});
  const Result asJson = Run({"--json", "get", "2"});
  EXPECT_EQ(asJson.exitCode, 1);
  ASSERT_TRUE(json::accept(asJson.out)) << asJson.out;
  const auto error = json::parse(asJson.out).at("error");
  EXPECT_EQ(error.at("path"), "\\\\.\\RQ207Device0");
  EXPECT_EQ(error.at("failed"), "reading channel 2 failed");
  EXPECT_TRUE(Contains(asJson.err, "reading channel 2 failed")) << asJson.err;
}

TEST_F(CliTest, ListWithoutAnyDeviceFails) {
  simulator_.reset();  // kills it: no device is left
  const Result result = Run({"list"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(Contains(result.err, "no device opens")) << result.err;
  const Result asJson = Run({"--json", "list"});
  EXPECT_EQ(asJson.exitCode, 1);
  EXPECT_EQ(json::parse(asJson.out), json::parse(R"({"devices": []})"));
}

// --- watch --------------------------------------------------------------------

TEST_F(CliTest, WatchPrintsChangesAndSurvivesUnplugAndReplug) {
  auto watch = Start({"watch", "0", "1", "--interval", "5"});
  const auto outputHas = [&](const std::string& part) {
    return WaitUntil([&] { return Contains(watch->Stdout(), part); });
  };
  const auto errorsHave = [&](const std::string& part) {
    return WaitUntil([&] { return Contains(watch->Stderr(), part); });
  };
  ASSERT_TRUE(outputHas("  channel 0  0x00\n")) << watch->Stdout();
  ASSERT_TRUE(outputHas("  channel 1  0x00\n")) << watch->Stdout();

  SimOk({"set-input", "0", "1", "0x05"});
  EXPECT_TRUE(outputHas("  channel 1  0x00 -> 0x05  bits +2 +0\n")) << watch->Stdout();
  SimOk({"set-input", "0", "1", "0x04"});
  EXPECT_TRUE(outputHas("  channel 1  0x05 -> 0x04  bits -0\n")) << watch->Stdout();

  SimOk({"unplug", "0"});
  EXPECT_TRUE(errorsHave("\\\\.\\RQ207Device0: reading channel")) << watch->Stderr();
  // The card keeps its state while unplugged; a change made meanwhile shows
  // once the device is back.
  SimOk({"set-input", "0", "0", "0x80"});
  SimOk({"replug", "0"});
  EXPECT_TRUE(errorsHave("\\\\.\\RQ207Device0: the device answers again")) << watch->Stderr();
  EXPECT_TRUE(outputHas("  channel 0  0x00 -> 0x80  bits +7\n")) << watch->Stdout();
  SimOk({"release-input", "0", "0"});
  EXPECT_TRUE(outputHas("  channel 0  0x80 -> 0x00  bits -7\n")) << watch->Stdout();

  kill(watch->pid(), SIGINT);
  const Result result = Finish(*watch);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // One report for the loss and one for the return, not one per retry.
  const auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(result.err, "failed"), 1) << result.err;
  EXPECT_EQ(count(result.err, "answers again"), 1) << result.err;
  EXPECT_EQ(count(result.out, "->"), 4) << result.out;
}

TEST_F(CliTest, WatchJsonLinesEndAfterCount) {
  auto watch = Start({"--json", "watch", "2", "--count", "2", "--interval", "5"});
  ASSERT_TRUE(WaitUntil([&] { return Contains(watch->Stdout(), "\"initial\""); }));
  SimOk({"set-input", "0", "2", "0x0f"});
  ASSERT_TRUE(WaitUntil([&] { return Contains(watch->Stdout(), "\"change\""); }));
  SimOk({"set-input", "0", "2", "0x0e"});
  const Result result = Finish(*watch);
  EXPECT_EQ(result.exitCode, 0) << result.err;

  std::vector<json> lines;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) {
    ASSERT_TRUE(json::accept(line)) << line;
    lines.push_back(json::parse(line));
  }
  ASSERT_EQ(lines.size(), 3u) << result.out;
  for (auto& line : lines) {
    EXPECT_TRUE(line.at("time").is_string());
    line.erase("time");
  }
  EXPECT_EQ(lines[0], json::parse(R"({"event":"initial","channel":2,"value":0})"));
  EXPECT_EQ(lines[1],
            json::parse(R"({"event":"change","channel":2,"old":0,"new":15,"changed":[0,1,2,3]})"));
  EXPECT_EQ(lines[2],
            json::parse(R"({"event":"change","channel":2,"old":15,"new":14,"changed":[0]})"));
}

TEST_F(CliTest, WatchExitOnErrorEndsWhenTheDeviceGoes) {
  auto watch = Start({"watch", "0", "--exit-on-error", "--interval", "5"});
  ASSERT_TRUE(WaitUntil([&] { return Contains(watch->Stdout(), "channel 0"); }));
  SimOk({"unplug", "0"});
  const Result result = Finish(*watch);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.err, "\\\\.\\RQ207Device0: reading channel 0 failed")) << result.err;

  const Result absent = Run({"watch", "0", "--exit-on-error"});
  EXPECT_EQ(absent.exitCode, 1);
  EXPECT_TRUE(Contains(absent.err, "\\\\.\\RQ207Device0: cannot open the device")) << absent.err;
}

// Polling allocates nothing: a watch that polled for half a second more
// allocated exactly as often as one that did not.
TEST_F(CliTest, WatchAllocatesNothingPerPoll) {
#ifndef COUNT_ALLOCATIONS_PATH
  GTEST_SKIP() << "allocation counting is off under the sanitizers";
#else
  const auto allocations = [&](std::chrono::milliseconds polling) {
    setenv("LD_PRELOAD", COUNT_ALLOCATIONS_PATH, 1);
    auto watch = Start({"watch", "0", "--interval", "1", "--count", "1"});
    unsetenv("LD_PRELOAD");
    EXPECT_TRUE(WaitUntil([&] { return Contains(watch->Stdout(), "channel 0  0x00\n"); }));
    std::this_thread::sleep_for(polling);  // hundreds of polls at 1 ms
    SimOk({"set-input", "0", "0", "0x01"});
    const Result result = Finish(*watch);
    SimOk({"release-input", "0", "0"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto at = result.err.find("allocations: ");
    return at == std::string::npos ? -1L : std::stol(result.err.substr(at + 13));
  };
  const long brief = allocations(0ms);
  const long longer = allocations(500ms);
  EXPECT_GT(brief, 0) << "the counter was not loaded";
  EXPECT_EQ(longer, brief);
#endif
}

// --- selftest -----------------------------------------------------------------

TEST_F(CliTest, SelftestPassesOnLoopbackAndRestoresTheOutputs) {
  SetLatches({0x11, 0x22, 0x33, 0x44});
  const Result result = Run({"selftest"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  for (const char* row : {"\n0        ok   ok   ok   ok   ok   ok   ok   ok    pass\n",
                          "\n3        ok   ok   ok   ok   ok   ok   ok   ok    pass\n"}) {
    EXPECT_TRUE(Contains(result.out, row)) << result.out;
  }
  EXPECT_TRUE(Contains(result.out, "self-test passed: all 32 bits")) << result.out;
  EXPECT_TRUE(Contains(result.out,
                       "outputs restored: channel 0 = 0x11, channel 1 = 0x22, channel 2 = 0x33, "
                       "channel 3 = 0x44"))
      << result.out;
  EXPECT_EQ(Latch(0), 0x11);
  EXPECT_EQ(Latch(1), 0x22);
  EXPECT_EQ(Latch(2), 0x33);
  EXPECT_EQ(Latch(3), 0x44);

  const Result asJson = Run({"--json", "selftest", "--channels", "3,1"});
  EXPECT_EQ(asJson.exitCode, 0);
  const auto document = json::parse(asJson.out);
  EXPECT_EQ(document.at("passed"), true);
  EXPECT_EQ(document.at("failed"), json::array());
  ASSERT_EQ(document.at("channels").size(), 2u);
  EXPECT_EQ(document.at("channels")[0].at("channel"), 3);
  EXPECT_EQ(document.at("channels")[0].at("patterns"), 16);
  EXPECT_EQ(document.at("channels")[1].at("previous"), 0x22);
}

TEST_F(CliTest, SelftestNamesExactlyTheStuckBits) {
  // The simulator forces a whole input byte: every bit of the forced channel
  // is stuck, high where the forced value has a 1.
  struct Case {
    const char* label;
    int channel;
    int forced;
    std::vector<int> stuckHigh;
    std::vector<int> stuckLow;
  };
  const std::vector<Case> cases = {
      {"all low on channel 0", 0, 0x00, {}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"all high on channel 3", 3, 0xff, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
      {"bit 7 high on channel 1", 1, 0x80, {7}, {0, 1, 2, 3, 4, 5, 6}},
      {"mixed on channel 2", 2, 0xa5, {0, 2, 5, 7}, {1, 3, 4, 6}},
  };
  const std::vector<int> before = {0x0f, 0x3c, 0x5a, 0xf0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetLatches(before);
    SimOk({"set-input", "0", std::to_string(c.channel), std::to_string(c.forced)});
    const Result result = Run({"--json", "selftest"});
    SimOk({"release-input", "0", std::to_string(c.channel)});
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_TRUE(json::accept(result.out)) << result.out;
    const auto document = json::parse(result.out);
    EXPECT_EQ(document.at("passed"), false);
    json expected = json::array();
    for (int bit = 0; bit < 8; ++bit) {
      const bool high = std::find(c.stuckHigh.begin(), c.stuckHigh.end(), bit) != c.stuckHigh.end();
      const bool low = std::find(c.stuckLow.begin(), c.stuckLow.end(), bit) != c.stuckLow.end();
      if (high || low) {
        expected.push_back(
            {{"channel", c.channel}, {"bit", bit}, {"fault", high ? "stuck high" : "stuck low"}});
      }
    }
    EXPECT_EQ(document.at("failed"), expected);
    // Healthy channels get their outputs back exactly; the faulty one gets
    // what its input showed, the only read-back the card has.
    for (int channel = 0; channel < 4; ++channel) {
      EXPECT_EQ(Latch(channel), channel == c.channel ? c.forced : before[channel]) << channel;
    }
  }

  // The text form names the same bits.
  SimOk({"set-input", "0", "2", "0xa5"});
  const Result text = Run({"selftest", "--channels", "2"});
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_TRUE(Contains(text.out, "\n2        HIGH LOW  HIGH LOW  LOW  HIGH LOW  HIGH  FAIL\n"))
      << text.out;
  EXPECT_TRUE(
      Contains(text.out, "failed channel 2: stuck high bits 0 2 5 7; stuck low bits 1 3 4 6"))
      << text.out;
  EXPECT_TRUE(Contains(text.out, "self-test FAILED: 8 of 8 bits")) << text.out;

  // Channels left out are not judged.
  const Result others = Run({"selftest", "--channels", "0,1,3"});
  EXPECT_EQ(others.exitCode, 0) << others.out;
}

TEST_F(CliTest, SelftestInterruptedRestoresTheOutputs) {
  SetLatches({0x11, 0x22, 0x33, 0x44});
  SimOk({"delay", "0", "100"});  // over 3 s per channel: time to catch channel 0
  auto selftest = Start({"selftest"});
  // Interrupted once channel 0 holds a test pattern.
  ASSERT_TRUE(WaitUntil([&] { return Latch(0) != 0x11; }));
  kill(selftest->pid(), SIGINT);
  const Result result = Finish(*selftest);
  SimOk({"delay", "0", "0"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.out, "self-test INTERRUPTED")) << result.out;
  EXPECT_TRUE(Contains(result.out, "outputs restored: channel 0 = 0x11")) << result.out;
  EXPECT_TRUE(Contains(result.err, "interrupted")) << result.err;
  EXPECT_EQ(Latch(0), 0x11);
  EXPECT_EQ(Latch(1), 0x22);
  EXPECT_EQ(Latch(2), 0x33);
  EXPECT_EQ(Latch(3), 0x44);
}

// A card that stops answering: a reply held back by the simulator, or the
// simulator process stopped altogether.
enum class Stall { kDelayedReply, kStoppedSimulator };

// Stalls device 0 while alive; the simulator answers again afterwards.
class StallScope {
 public:
  StallScope(Stall stall, pid_t simulator, const std::function<void(const char*)>& delay)
      : stall_(stall), simulator_(simulator), delay_(delay) {
    if (stall_ == Stall::kDelayedReply) {
      delay_("60000");
    } else {
      kill(simulator_, SIGSTOP);
    }
  }
  ~StallScope() {
    if (stall_ == Stall::kStoppedSimulator) {
      kill(simulator_, SIGCONT);
    } else {
      delay_("0");
    }
  }
  StallScope(const StallScope&) = delete;
  StallScope& operator=(const StallScope&) = delete;

 private:
  Stall stall_;
  pid_t simulator_;
  std::function<void(const char*)> delay_;
};

const char* StallName(Stall stall) {
  return stall == Stall::kDelayedReply ? "reply delayed" : "simulator stopped";
}

// Ctrl-C or SIGTERM ends a watch within about a second whatever the card
// does: while a read waits for it, and while the open waits for it.
TEST_F(CliTest, WatchEndsSoonAfterASignalWhileTheCardDoesNotAnswer) {
  struct Case {
    Stall stall;
    int signal;
    bool stallBeforeStart;  // the watch's first open meets the stall
  };
  const std::vector<Case> cases = {
      {Stall::kDelayedReply, SIGINT, false},
      {Stall::kStoppedSimulator, SIGTERM, false},
      {Stall::kStoppedSimulator, SIGINT, true},
  };
  const auto delay = [&](const char* ms) { SimOk({"delay", "0", ms}); };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(StallName(c.stall)) + ", signal " + std::to_string(c.signal) +
                 (c.stallBeforeStart ? ", before the start" : ""));
    std::optional<StallScope> stall;
    if (c.stallBeforeStart) stall.emplace(c.stall, simulator_->pid(), delay);
    auto watch = Start({"watch", "0", "--interval", "5"});
    if (!c.stallBeforeStart) {
      ASSERT_TRUE(WaitUntil([&] { return Contains(watch->Stdout(), "channel 0  0x00"); }));
      stall.emplace(c.stall, simulator_->pid(), delay);
    }
    std::this_thread::sleep_for(200ms);  // a read (or the open) is waiting now
    kill(watch->pid(), c.signal);
    // Without the cut-off the watch waited for the card: 60 s, or for ever.
    const Result result = Finish(*watch, 3s);
    stall.reset();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(Contains(result.err, "retrying")) << "an interrupt is no lost device\n"
                                                   << result.err;
  }
}

// Interrupted while a write waits for the card, the self-test ends soon and
// says truthfully that it could not put the output back.
TEST_F(CliTest, SelftestInterruptedWhileTheCardDoesNotAnswerSaysWhatItLeft) {
  const auto delay = [&](const char* ms) { SimOk({"delay", "0", ms}); };
  for (const Stall stallKind : {Stall::kDelayedReply, Stall::kStoppedSimulator}) {
    SCOPED_TRACE(StallName(stallKind));
    SetLatches({0x11, 0x22});
    SimOk({"delay", "0", "50"});
    auto selftest = Start({"selftest", "--channels", "0,1"});
    ASSERT_TRUE(WaitUntil([&] { return Latch(0) != 0x11; }));
    std::optional<StallScope> stall;
    stall.emplace(stallKind, simulator_->pid(), delay);
    std::this_thread::sleep_for(200ms);
    kill(selftest->pid(), SIGTERM);
    const Result result = Finish(*selftest, 3s);
    stall.reset();
    SimOk({"delay", "0", "0"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_TRUE(Contains(result.out, "self-test INTERRUPTED")) << result.out;
    EXPECT_TRUE(Contains(result.out, "outputs NOT restored: channel 0 was 0x11\n")) << result.out;
    EXPECT_FALSE(Contains(result.out, "outputs restored")) << result.out;
    EXPECT_TRUE(Contains(result.err, "cut off: the device did not answer")) << result.err;
    // What it says is so: the output still holds a test pattern.
    EXPECT_NE(Latch(0), 0x11);
    EXPECT_EQ(Latch(1), 0x22) << "channel 1 was never written";
  }
}

TEST_F(CliTest, SelftestThatLosesTheDeviceSaysWhichOutputsItCouldNotRestore) {
  SetLatches({0x11, 0x22});
  SimOk({"delay", "0", "100"});
  auto selftest = Start({"selftest", "--channels", "0,1"});
  ASSERT_TRUE(WaitUntil([&] { return Latch(0) != 0x11; }));
  SimOk({"unplug", "0"});
  const Result result = Finish(*selftest);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.err, "\\\\.\\RQ207Device0: ")) << result.err;
  EXPECT_TRUE(Contains(result.out, "outputs NOT restored: channel 0 was 0x11\n")) << result.out;
  EXPECT_FALSE(Contains(result.out, "channel 1 was")) << "channel 1 was never written";
  EXPECT_TRUE(Contains(result.out, "self-test FAILED: ")) << result.out;
  EXPECT_FALSE(Contains(result.out, "passed")) << result.out;
}

}  // namespace
}  // namespace rq207cli::test
