// SPDX-License-Identifier: MIT
// The rq207 tool as a user runs it: a child process against a fresh
// simulator per test, every run with a deadline. The same cases run on
// Linux against the rq207sim server and under Wine against rq207sim.sys
// (simulator_backend.h); the process runner is each system's ChildProcess.
// The card's latches are read past the tool, from the simulator's own
// table, so a tool that wrote the wrong port or masked a bad value is
// caught. What only POSIX can do (signals, held-back replies, counting
// allocations) is in cli_posix_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "cli_system.h"
#include "simulator_backend.h"

namespace rq207cli::test {
namespace {

using nlohmann::json;
using rq207::testing::ChildProcess;
using rq207::testing::kProcessDeadline;
using rq207::testing::Simulator;

// Matches may overlap, because each search resumes one character past the last hit: "aaaa" holds
// "aa" three times. The watch test uses this to prove a message was written once, not once per
// retry.
int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every test gets its own simulator from StartSimulator with default options, and each run of the
// tool is a separate ChildProcess. Runs share nothing but that simulator. Latches are read from
// the simulator's table, not through the tool, so the tool never checks its own writes.
class CliTest : public ::testing::Test {
 protected:
  // When the simulator does not start, ASSERT_NE ends SetUp with the error text StartSimulator
  // filled in. The test body is then skipped, so no helper dereferences a null simulator_.
  void SetUp() override {
    std::string error;
    simulator_ = rq207::testing::StartSimulator({}, error);
    ASSERT_NE(simulator_, nullptr) << error;
  }

  // Starts `rq207 ARGS...`; the caller waits for it.
  static std::unique_ptr<ChildProcess> Start(std::vector<std::string> args) {
    // The tool's path becomes argv[0] and the caller's arguments follow unchanged. An empty vector
    // therefore runs the tool with no subcommand at all, which is what the {} case of
    // ArgumentTable checks.
    args.insert(args.begin(), RQ207_PATH);
    return std::make_unique<ChildProcess>(args);
  }

  // The exit code is taken before the output is read, and the Result holds exit code, stdout and
  // stderr in that order.
  static Result Finish(ChildProcess& tool) {
    const int code = tool.ExitCode();
    return {code, tool.Stdout(), tool.Stderr()};
  }

  // Start and Finish in one step, for commands that end by themselves. Watch runs that must be
  // steered while alive call Start and Finish separately.
  static Result Run(std::vector<std::string> args) { return Finish(*Start(std::move(args))); }

  // Fails the test when the simulator refused a step.
  void Steer(bool done) { ASSERT_TRUE(done) << simulator_->Error(); }

  // Every output latch of `device`, from the simulator's own table.
  std::vector<int> Latches(int device = 0) {
    // On a failed Show the test is marked failed but goes on with an empty vector. Latch turns
    // that into -1, so one unreadable table is reported once rather than crashing the test.
    rq207::testing::DeviceState state;
    if (!simulator_->Show(device, state)) {
      ADD_FAILURE() << simulator_->Error();
      return {};
    }
    // The table is copied into ints so it compares directly with std::vector<int> expectations,
    // such as the 256 zeros checked in ArgumentTable.
    return {state.latches.begin(), state.latches.end()};
  }

  // The output latch of `port` on `device`; -1 when unreadable.
  int Latch(int port, int device = 0) {
    const std::vector<int> latches = Latches(device);
    // -1 never equals a byte value from 0 to 255, so an unreadable table fails every equality
    // check. at() throws for a port outside the table instead of reading past it.
    return latches.empty() ? -1 : latches.at(static_cast<std::size_t>(port));
  }

  // Writes the latches of channels 0.. of device 0 with the tool, checked in
  // the simulator's table.
  void SetLatches(const std::vector<int>& values) {
    // Each value is written with outb to port N and checked at latch N right away. The first
    // channel that does not take its value stops the test, and the failure names that channel.
    for (int channel = 0; channel < static_cast<int>(values.size()); ++channel) {
      const Result set = Run({"outb", std::to_string(channel), std::to_string(values[channel])});
      ASSERT_EQ(set.exitCode, 0) << set.err;
      ASSERT_EQ(Latch(channel), values[channel]);
    }
  }

  // Set in SetUp and never reset, so every helper can use it once SetUp has passed.
  std::unique_ptr<Simulator> simulator_;
};

// --- one-shot commands --------------------------------------------------------

TEST_F(CliTest, ReadCommandsPrintWhatTheCardHolds) {
  // Three forced inputs: device 0 port 1 holds 0x5a, device 1 port 3 holds 0x81, and device 0 port
  // 200 holds 0xc3. Port 200 lies beyond the four channels, so only inb can read it, in decimal as
  // "200" or in hex as "0xC8".
  Steer(simulator_->ForceInput(0, 1, 0x5a));
  Steer(simulator_->ForceInput(1, 3, 0x81));
  Steer(simulator_->ForceInput(0, 200, 0xc3));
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
    // Each case compares the whole of stdout and demands an empty stderr, so an extra line or a
    // warning fails the case.
    const Result result = Run(c.args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

// Two writes go to device 0 and one to device 1. Afterwards, latches that must still be 0 are
// checked on both devices, which catches a write that lands on the wrong device. "0b1" is binary,
// so port 0x80 must hold 0x01.
TEST_F(CliTest, WriteCommandsChangeOnlyTheNamedLatch) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"set", "2", "0xa5"}, {"outb", "0x80", "0b1"}, {"set", "1", "7", "-d", "1"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Result result = Run(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "") << "a write prints nothing without --json";
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(Latch(2), 0xa5);
  EXPECT_EQ(Latch(0x80), 0x01);
  EXPECT_EQ(Latch(1, 1), 7);
  EXPECT_EQ(Latch(1), 0) << "device 1's write reached device 0";
  EXPECT_EQ(Latch(2, 1), 0) << "device 0's write reached device 1";
}

TEST_F(CliTest, JsonGivesOneDocumentPerCommand) {
  // Devices 0 and 1 with the simulators' default text, device 0's input
  // port 2 forced to 0x3c.
  Steer(simulator_->ForceInput(0, 2, 0x3c));
  const std::string path0 = "\\\\.\\RQ207Device0";
  const std::string path1 = "\\\\.\\RQ207Device1";
  const std::string info = "RQ207 simulated card";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    json expected;
  };
  // Brace lists of string/value pairs build JSON objects, and object equality ignores key order,
  // so only names and values count. outb must report the value 17 as a number whatever base it was
  // typed in ("0x11").
  const std::vector<Case> cases = {
      {"list",
       {"--json", "list"},
       {{"devices",
         {{{"device", 0}, {"path", path0}, {"info", info}},
          {{"device", 1}, {"path", path1}, {"info", info}}}}}},
      {"info", {"info", "--json"}, {{"device", 0}, {"path", path0}, {"info", info}}},
      {"get",
       {"get", "2", "--json"},
       {{"device", 0}, {"path", path0}, {"channel", 2}, {"value", 0x3c}}},
      {"set",
       {"--json", "set", "3", "9"},
       {{"device", 0}, {"path", path0}, {"channel", 3}, {"value", 9}}},
      {"inb",
       {"inb", "2", "--json"},
       {{"device", 0}, {"path", path0}, {"port", 2}, {"value", 0x3c}}},
      {"outb",
       {"outb", "17", "0x11", "--json"},
       {{"device", 0}, {"path", path0}, {"port", 17}, {"value", 17}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Result result = Run(c.args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // accept is checked before parse, so stdout that is not JSON fails with its text shown rather
    // than with an exception thrown by parse.
    ASSERT_TRUE(json::accept(result.out)) << result.out;
    EXPECT_EQ(json::parse(result.out), c.expected);
  }
  // The set and outb cases really changed the card, as the simulator's table shows.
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
  // Every bad case must exit with 2. "frobnicate" expects the empty text, which any stderr
  // contains, so that case checks only the exit code, the prefix and the JSON form.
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
      // After "--" every argument is an operand, checked as one: an option's
      // name there is neither obeyed nor skipped.
      {{"get", "0", "--", "--version"}, 2, "unexpected operand '--version'"},
      {{"get", "0", "--", "--json"}, 2, "unexpected operand '--json'"},
      {{"get", "0", "--", "5"}, 2, "unexpected operand '5'"},
      {{"set", "0", "1", "2"}, 2, "unexpected operand '2'"},
      {{"get", "--", "-d"}, 2, "CHANNEL must be 0..3"},
      {{"watch", "0", "--", "--count", "1"}, 2, "CHANNEL must be 0..3"},
      // Digits of other scripts are no digits (an ANSI command line on
      // Windows would turn these into 7 and 9).
      {{"outb", "\uFF17", "\uFF19"}, 2, "PORT must be 0..255"},
  };
  // Each bad case runs twice: as given, then with --json in front. The second run must print a
  // single document whose error has usage true and the same message.
  for (const auto& c : bad) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result result = Run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_TRUE(Contains(result.err, c.text)) << result.err;
    // An rfind from position 0 only matches at the start, so stderr must begin with "rq207: ".
    EXPECT_EQ(result.err.rfind("rq207: ", 0), 0u) << "every error has the tool's prefix\n"
                                                  << result.err;
    EXPECT_EQ(result.out, "");
    // With --json the error is also one document on stdout.
    std::vector<std::string> jsonArgs = c.args;
    // --json goes before the subcommand, so it stays a global option even in cases that contain
    // "--" later on.
    jsonArgs.insert(jsonArgs.begin(), "--json");
    const Result withJson = Run(jsonArgs);
    EXPECT_EQ(withJson.exitCode, c.exitCode) << withJson.err;
    ASSERT_TRUE(json::accept(withJson.out)) << withJson.out;
    const json document = json::parse(withJson.out);
    EXPECT_EQ(document["error"]["usage"], true) << withJson.out;
    EXPECT_TRUE(Contains(document["error"]["message"].get<std::string>(), c.text)) << withJson.out;
  }
  // Nothing was written: a refused value never reaches the card masked.
  EXPECT_EQ(Latches(), std::vector<int>(256, 0));

  // The good cases run in order on one card, and each read depends on the write before it. Port 0
  // set to 0b11111111 reads back as 0xff through channel 0, given as "0b0". Channel 1 set with
  // "0B1010" reads back as 0x0a through port 1. Device "0x1" is accepted in hex.
  const std::vector<Case> good = {
      {{"outb", "0", "0b11111111"}, 0, ""},     {{"get", "0b0"}, 0, "0xff\n"},
      {{"set", "0X1", "0B1010"}, 0, ""},        {{"inb", "0x01"}, 0, "0x0a\n"},
      {{"outb", "255", "255"}, 0, ""},          {{"inb", "0xFF"}, 0, "0xff\n"},
      {{"get", "3", "-d", "0x1"}, 0, "0x00\n"}, {{"inb", "-d", "1", "--", "0"}, 0, "0x00\n"},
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
  // Two leading spaces and a trailing space make each name match as an entry in the command list,
  // not as a word inside prose.
  for (const char* command : {"list", "info", "get", "set", "inb", "outb", "watch", "selftest"}) {
    EXPECT_TRUE(Contains(help.out, std::string("  ") + command + " ")) << command;
  }
  const Result version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("rq207 ", 0), 0u) << version.out;
}

// --- failures -----------------------------------------------------------------

TEST_F(CliTest, DeviceFailuresNameThePathAndWhatFailed) {
  // steer prepares the simulator just before its case runs. systemText is what the running system
  // adds to the message.
  struct Case {
    std::function<bool()> steer;  // nullptr: nothing to set up
    std::vector<std::string> args;
    std::vector<std::string> stderrParts;
    const char* systemText;  // what the system adds; nullptr: nothing
  };
  // Builds a step that calls FailNext on one device. It runs only when its case comes up, so each
  // case arms its own failure immediately before its own run.
  const auto failNext = [&](int device) {
    return [this, device] { return simulator_->FailNext(device, 1); };
  };
  // The first case needs no steering: the simulator has only devices 0 and 1, so device 7 cannot
  // be opened. Its system text comes from kSystemTexts, which each system's test file defines.
  const std::vector<Case> cases = {
      {nullptr,
       {"get", "0", "-d", "7"},
       {"\\\\.\\RQ207Device7: cannot open the device: "},
       kSystemTexts.missingDevice},
      {failNext(0),
       {"get", "0"},
       {"\\\\.\\RQ207Device0: reading channel 0 failed"},
       kSystemTexts.failedRequest},
      {failNext(0), {"inb", "9"}, {"\\\\.\\RQ207Device0: reading port 9 failed"}, nullptr},
      {failNext(0),
       {"set", "1", "5"},
       {"\\\\.\\RQ207Device0: writing 0x05 to channel 1 failed"},
       nullptr},
      {failNext(1),
       {"outb", "9", "1", "-d", "1"},
       {"\\\\.\\RQ207Device1: writing 0x01 to port 9 failed"},
       nullptr},
      {failNext(0), {"info"}, {"\\\\.\\RQ207Device0: the information request failed"}, nullptr},
      {[this] { return simulator_->Unplug(1); },
       {"info", "-d", "1"},
       {"\\\\.\\RQ207Device1: cannot open the device: "},
       nullptr},
      {failNext(0), {"selftest"}, {"\\\\.\\RQ207Device0: reading channel 0 failed"}, nullptr},
  };
  // The cases share one simulator and run in order. Device 1 stays unplugged after the info case,
  // and no later case uses it.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    if (c.steer) Steer(c.steer());
    const Result result = Run(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    for (const auto& part : c.stderrParts) EXPECT_TRUE(Contains(result.err, part)) << result.err;
    if (c.systemText != nullptr) {
      EXPECT_TRUE(Contains(result.err, c.systemText)) << result.err;
    }
  }
  // "set 1 5" was made to fail, so channel 1 must still hold its initial 0.
  EXPECT_EQ(Latch(1), 0) << "the failed write reached the card";

  // This failure is armed with a third argument. The JSON error must still give the path and the
  // failed step as separate fields, and stderr must carry the same text.
  Steer(simulator_->FailNext(0, 1, 1167));
  const Result asJson = Run({"--json", "get", "2"});
  EXPECT_EQ(asJson.exitCode, 1);
  ASSERT_TRUE(json::accept(asJson.out)) << asJson.out;
  const auto error = json::parse(asJson.out).at("error");
  EXPECT_EQ(error.at("path"), "\\\\.\\RQ207Device0");
  EXPECT_EQ(error.at("failed"), "reading channel 2 failed");
  EXPECT_TRUE(Contains(asJson.err, "reading channel 2 failed")) << asJson.err;
}

TEST_F(CliTest, ListWithoutAnyDeviceFails) {
  Steer(simulator_->Unplug(0));
  Steer(simulator_->Unplug(1));
  // With both devices unplugged, list exits 1. With --json it still prints a document, with an
  // empty devices array rather than an error object.
  const Result result = Run({"list"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(Contains(result.err, "no device opens")) << result.err;
  const Result asJson = Run({"--json", "list"});
  EXPECT_EQ(asJson.exitCode, 1);
  ASSERT_TRUE(json::accept(asJson.out)) << asJson.out;
  EXPECT_EQ(json::parse(asJson.out), json::parse(R"({"devices": []})"));
}

// --- watch --------------------------------------------------------------------

// Ends through --count: Wine gives no dependable way to send a console
// program Ctrl-C from another one (signals: cli_posix_test.cpp).
TEST_F(CliTest, WatchPrintsChangesAndSurvivesUnplugAndReplug) {
  // The watch covers channels 0 and 1, polls every 5 ms, and ends after four changes. The steps
  // below make exactly four: 0x00->0x05, 0x05->0x04, 0x00->0x80 and 0x80->0x00.
  auto watch = Start({"watch", "0", "1", "--interval", "5", "--count", "4"});
  // Both helpers wait, within the child's deadline, for a piece of text to appear in the output
  // written so far.
  const auto outputHas = [&](const std::string& part) {
    return Eventually([&] { return Contains(watch->Stdout(), part); });
  };
  const auto errorsHave = [&](const std::string& part) {
    return Eventually([&] { return Contains(watch->Stderr(), part); });
  };
  ASSERT_TRUE(outputHas("  channel 0  0x00\n")) << watch->Stdout() << watch->Stderr();
  ASSERT_TRUE(outputHas("  channel 1  0x00\n")) << watch->Stdout();

  Steer(simulator_->ForceInput(0, 1, 0x05));
  // 0x00 to 0x05 sets bits 2 and 0, listed highest first as "+2 +0". The next step, 0x05 to 0x04,
  // clears only bit 0, shown as "-0".
  EXPECT_TRUE(outputHas("  channel 1  0x00 -> 0x05  bits +2 +0\n")) << watch->Stdout();
  Steer(simulator_->ForceInput(0, 1, 0x04));
  EXPECT_TRUE(outputHas("  channel 1  0x05 -> 0x04  bits -0\n")) << watch->Stdout();

  // Unplugging makes the next read fail. The watch reports this on stderr and keeps polling,
  // because --exit-on-error is not given.
  Steer(simulator_->Unplug(0));
  EXPECT_TRUE(errorsHave("\\\\.\\RQ207Device0: reading channel")) << watch->Stderr();
  // The card keeps its state while unplugged; a change made meanwhile shows
  // once the device is back.
  Steer(simulator_->ForceInput(0, 0, 0x80));
  // Channel 0 was forced to 0x80 while the device was unplugged. After the replug, the watch must
  // show that change against the 0x00 it last saw.
  Steer(simulator_->Replug(0));
  EXPECT_TRUE(errorsHave("\\\\.\\RQ207Device0: the device answers again")) << watch->Stderr();
  EXPECT_TRUE(outputHas("  channel 0  0x00 -> 0x80  bits +7\n")) << watch->Stdout();
  // Releasing channel 0 returns it to 0x00. That is the fourth change, so the watch reaches its
  // count and exits by itself.
  Steer(simulator_->ReleaseInput(0, 0));

  const Result result = Finish(*watch);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "  channel 0  0x80 -> 0x00  bits -7\n")) << result.out;
  // One report for the loss and one for the return, not one per retry.
  EXPECT_EQ(Occurrences(result.err, "failed"), 1) << result.err;
  EXPECT_EQ(Occurrences(result.err, "answers again"), 1) << result.err;
  // Exactly two lines in all of stderr: the loss and the return, and nothing else.
  EXPECT_EQ(Occurrences(result.err, "\n"), 2) << result.err;
  // Four changes, each printed once.
  EXPECT_EQ(Occurrences(result.out, "->"), 4) << result.out;
}

TEST_F(CliTest, WatchJsonLinesEndAfterCount) {
  // With --count 2 in JSON the expected lines are one initial event, two change events and one end
  // event, four in all.
  auto watch = Start({"--json", "watch", "2", "--count", "2", "--interval", "5"});
  ASSERT_TRUE(Eventually([&] { return Contains(watch->Stdout(), "\"initial\""); }))
      << watch->Stderr();
  // 0x00 to 0x0f changes bits 0 to 3. The following 0x0f to 0x0e changes only bit 0.
  Steer(simulator_->ForceInput(0, 2, 0x0f));
  ASSERT_TRUE(Eventually([&] { return Contains(watch->Stdout(), "\"change\""); }));
  Steer(simulator_->ForceInput(0, 2, 0x0e));
  const Result result = Finish(*watch);
  EXPECT_EQ(result.exitCode, 0) << result.err;

  std::vector<json> lines;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) {
    ASSERT_TRUE(json::accept(line)) << line;
    lines.push_back(json::parse(line));
  }
  ASSERT_EQ(lines.size(), 4u) << result.out;
  // The time field is checked to be a string and then erased, because its value differs on every
  // run. The remaining fields can then be compared exactly.
  for (auto& line : lines) {
    EXPECT_TRUE(line.at("time").is_string());
    line.erase("time");
  }
  EXPECT_EQ(lines[0], json::parse(R"({"event":"initial","channel":2,"value":0})"));
  EXPECT_EQ(lines[1],
            json::parse(R"({"event":"change","channel":2,"old":0,"new":15,"changed":[0,1,2,3]})"));
  EXPECT_EQ(lines[2],
            json::parse(R"({"event":"change","channel":2,"old":15,"new":14,"changed":[0]})"));
  EXPECT_EQ(lines[3], json::parse(R"({"event":"end","reason":"count"})"));
}

TEST_F(CliTest, WatchExitOnErrorEndsWhenTheDeviceGoes) {
  // With --exit-on-error, losing the device ends the watch with exit code 1 instead of waiting for
  // the device to return.
  auto watch = Start({"watch", "0", "--exit-on-error", "--interval", "5"});
  ASSERT_TRUE(Eventually([&] { return Contains(watch->Stdout(), "channel 0"); }));
  Steer(simulator_->Unplug(0));
  const Result result = Finish(*watch);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.err, "\\\\.\\RQ207Device0: reading channel 0 failed")) << result.err;

  // Device 0 is still unplugged here, so this second run fails at the open, before any read.
  const Result absent = Run({"watch", "0", "--exit-on-error"});
  EXPECT_EQ(absent.exitCode, 1);
  EXPECT_TRUE(Contains(absent.err, "\\\\.\\RQ207Device0: cannot open the device")) << absent.err;
}

// --- selftest -----------------------------------------------------------------

TEST_F(CliTest, SelftestPassesOnLoopbackAndRestoresTheOutputs) {
  // Distinct non-zero latches go in first, so that the restore is checked against values the
  // self-test would not leave behind by chance.
  SetLatches({0x11, 0x22, 0x33, 0x44});
  const Result result = Run({"selftest"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  // Rows for the first and last channel each show eight "ok" columns and "pass". Four channels of
  // eight bits give the 32 bits of the summary.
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

  // Channels are reported in the order given on the command line, so 3 comes first. Channel 1's
  // previous value is the 0x22 that the first run restored.
  const Result asJson = Run({"--json", "selftest", "--channels", "3,1"});
  EXPECT_EQ(asJson.exitCode, 0);
  ASSERT_TRUE(json::accept(asJson.out)) << asJson.out;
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
  // 0xa5 is 1010 0101 in binary, so bits 0, 2, 5 and 7 are stuck high and bits 1, 3, 4 and 6 are
  // stuck low.
  const std::vector<Case> cases = {
      {"all low on channel 0", 0, 0x00, {}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"all high on channel 3", 3, 0xff, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
      {"bit 7 high on channel 1", 1, 0x80, {7}, {0, 1, 2, 3, 4, 5, 6}},
      {"mixed on channel 2", 2, 0xa5, {0, 2, 5, 7}, {1, 3, 4, 6}},
  };
  const std::vector<int> before = {0x0f, 0x3c, 0x5a, 0xf0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Latches are reset on every case, because the previous case left its faulty channel's latch
    // at the forced value.
    SetLatches(before);
    Steer(simulator_->ForceInput(0, c.channel, c.forced));
    const Result result = Run({"--json", "selftest"});
    // The input is released right after the run, so the next case starts with only its own channel
    // forced.
    Steer(simulator_->ReleaseInput(0, c.channel));
    EXPECT_EQ(result.exitCode, 1) << result.err;
    ASSERT_TRUE(json::accept(result.out)) << result.out;
    const auto document = json::parse(result.out);
    EXPECT_EQ(document.at("passed"), false);
    json expected = json::array();
    // The expectation is built from bit 0 upward, in the same order the tool must list its
    // failures.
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
      // Example from the "mixed on channel 2" case: channel 2 ends at 0xa5, and channels 0, 1 and
      // 3 end at 0x0f, 0x3c and 0xf0.
      EXPECT_EQ(Latch(channel), channel == c.channel ? c.forced : before[channel]) << channel;
    }
  }

  // The text form names the same bits.
  Steer(simulator_->ForceInput(0, 2, 0xa5));
  const Result text = Run({"selftest", "--channels", "2"});
  EXPECT_EQ(text.exitCode, 1);
  // The columns run from bit 0 to bit 7. 0xa5 has the bits 1,0,1,0,0,1,0,1, which gives HIGH LOW
  // HIGH LOW LOW HIGH LOW HIGH.
  EXPECT_TRUE(Contains(text.out, "\n2        HIGH LOW  HIGH LOW  LOW  HIGH LOW  HIGH  FAIL\n"))
      << text.out;
  EXPECT_TRUE(
      Contains(text.out, "failed channel 2: stuck high bits 0 2 5 7; stuck low bits 1 3 4 6"))
      << text.out;
  // Only channel 2 was tested, so all 8 of its 8 bits failed.
  EXPECT_TRUE(Contains(text.out, "self-test FAILED: 8 of 8 bits")) << text.out;

  // Channels left out are not judged.
  const Result others = Run({"selftest", "--channels", "0,1,3"});
  // Channel 2 is still forced here. Passing shows that a fault counts only against channels that
  // are tested.
  EXPECT_EQ(others.exitCode, 0) << others.out;
}

}  // namespace
}  // namespace rq207cli::test
