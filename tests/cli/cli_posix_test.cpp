// SPDX-License-Identifier: MIT
// The rq207 tool where only POSIX can steer it: interrupted by signals,
// against a card whose replies the simulator holds back or whose simulator
// process is stopped, and with its allocations counted. The simulator runs
// as its own rq207sim process here, so it can be stopped. The cases every
// system runs are in cli_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cli_system.h"
#include "runtime_dir.h"

namespace rq207cli::test {

// The Linux tool names where it looked for a device that does not answer,
// and has no system error text of its own for a failed request.
const SystemTexts kSystemTexts = {
    .missingDevice = "no device socket",
    .failedRequest = nullptr,
};

namespace {

using rq207::testing::ChildProcess;
using rq207::testing::DeviceDirectory;
using rq207::testing::kProcessDeadline;
using rq207::testing::ScopedRuntimeDir;
using namespace std::chrono_literals;

// Whether process pid has a handler for signal (the SigCgt mask in
// /proc/PID/status). A signal sent before the handler is installed kills the
// program instead of ending it in order, so a test that signals a program
// still starting up (slow under the sanitizers) waits for this first.
bool CatchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
    return ((caught >> (signal - 1)) & 1U) != 0;
  }
  return false;
}

class CliOnSimulatorProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{RQ207SIM_PATH, "--devices", "2"},
                                       runtime_.Path().string(), runtime_.Path().string() + "/sim");
    // Within Sim's own deadline for the command.
    ASSERT_EQ(Sim({"ping", "--wait", "8"}).exitCode, 0)
        << "rq207sim did not come up: " << simulator_->Stderr();
  }

  // Starts `rq207 ARGS...`; the caller waits for it.
  std::unique_ptr<ChildProcess> Start(std::vector<std::string> args) {
    args.insert(args.begin(), RQ207_PATH);
    return std::make_unique<ChildProcess>(
        args, runtime_.Path().string(),
        runtime_.Path().string() + "/run" + std::to_string(++runs_));
  }

  static Result Finish(ChildProcess& child, std::chrono::milliseconds timeout = kProcessDeadline) {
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

  // The output latch of `port` on device 0, from `rq207sim show --json`; -1
  // when unreadable.
  int Latch(int port) {
    const Result show = Sim({"show", "0", "--json"});
    if (show.exitCode != 0) return -1;
    const auto state = nlohmann::json::parse(show.out, nullptr, /*allow_exceptions=*/false);
    return state.is_object() ? state.at("latch").at(port).get<int>() : -1;
  }

  // Writes the latches of channels 0.. of device 0 past the tool.
  void SetLatches(const std::vector<int>& values) {
    for (int channel = 0; channel < static_cast<int>(values.size()); ++channel) {
      const Result set = Run({"outb", std::to_string(channel), std::to_string(values[channel])});
      ASSERT_EQ(set.exitCode, 0) << set.err;
      ASSERT_EQ(Latch(channel), values[channel]);
    }
  }

  ScopedRuntimeDir runtime_{DeviceDirectory::kLeaveMissing};
  std::unique_ptr<ChildProcess> simulator_;
  int runs_ = 0;
};

// Polling allocates nothing: a watch that polled for half a second more
// allocated exactly as often as one that did not.
TEST_F(CliOnSimulatorProcess, WatchAllocatesNothingPerPoll) {
#ifndef COUNT_ALLOCATIONS_PATH
  GTEST_SKIP() << "allocation counting is off under the sanitizers";
#else
  const auto allocations = [&](std::chrono::milliseconds polling) {
    setenv("LD_PRELOAD", COUNT_ALLOCATIONS_PATH, 1);
    auto watch = Start({"watch", "0", "--interval", "1", "--count", "1"});
    unsetenv("LD_PRELOAD");
    EXPECT_TRUE(Eventually([&] { return Contains(watch->Stdout(), "channel 0  0x00\n"); }));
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

TEST_F(CliOnSimulatorProcess, SelftestInterruptedRestoresTheOutputs) {
  SetLatches({0x11, 0x22, 0x33, 0x44});
  // Over 1.5 s per channel: time to catch channel 0. After the interrupt the
  // call in flight and the restore take 100 ms, well inside the 300 ms grace
  // even under the sanitizers.
  SimOk({"delay", "0", "50"});
  auto selftest = Start({"selftest"});
  // Interrupted once channel 0 holds a test pattern.
  ASSERT_TRUE(Eventually([&] { return Latch(0) != 0x11; }));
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

// How the card behaves while a signal arrives: it answers, a reply is held
// back by the simulator, or the simulator process is stopped altogether.
enum class Stall { kNone, kDelayedReply, kStoppedSimulator };

// Stalls device 0 while alive; the simulator answers again afterwards.
class StallScope {
 public:
  StallScope(Stall stall, pid_t simulator, const std::function<void(const char*)>& delay)
      : stall_(stall), simulator_(simulator), delay_(delay) {
    if (stall_ == Stall::kDelayedReply) delay_("60000");
    if (stall_ == Stall::kStoppedSimulator) kill(simulator_, SIGSTOP);
  }
  ~StallScope() {
    if (stall_ == Stall::kStoppedSimulator) kill(simulator_, SIGCONT);
    if (stall_ == Stall::kDelayedReply) delay_("0");
  }
  StallScope(const StallScope&) = delete;
  StallScope& operator=(const StallScope&) = delete;

 private:
  Stall stall_;
  pid_t simulator_;
  std::function<void(const char*)> delay_;
};

const char* StallName(Stall stall) {
  switch (stall) {
    case Stall::kNone:
      return "card answers";
    case Stall::kDelayedReply:
      return "reply delayed";
    case Stall::kStoppedSimulator:
      return "simulator stopped";
  }
  return "?";
}

// Ctrl-C or SIGTERM ends a watch at once when the card answers, and within
// about a second whatever the card does: while a read waits for it, and
// while the open waits for it.
TEST_F(CliOnSimulatorProcess, WatchEndsSoonAfterASignalWhileTheCardDoesNotAnswer) {
  struct Case {
    Stall stall;
    int signal;
    bool stallBeforeStart;  // the watch's first open meets the stall
  };
  const std::vector<Case> cases = {
      {Stall::kNone, SIGINT, false},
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
      ASSERT_TRUE(Eventually([&] { return Contains(watch->Stdout(), "channel 0  0x00"); }));
      stall.emplace(c.stall, simulator_->pid(), delay);
    }
    ASSERT_TRUE(Eventually([&] { return CatchesSignal(watch->pid(), c.signal); }));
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
TEST_F(CliOnSimulatorProcess, SelftestInterruptedWhileTheCardDoesNotAnswerSaysWhatItLeft) {
  const auto delay = [&](const char* ms) { SimOk({"delay", "0", ms}); };
  for (const Stall stallKind : {Stall::kDelayedReply, Stall::kStoppedSimulator}) {
    SCOPED_TRACE(StallName(stallKind));
    SetLatches({0x11, 0x22});
    SimOk({"delay", "0", "50"});
    auto selftest = Start({"selftest", "--channels", "0,1"});
    ASSERT_TRUE(Eventually([&] { return Latch(0) != 0x11; }));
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

// With --json every run writes one document, also when a signal ends it
// while the card does not answer: stuck in the open (the simulator is
// stopped), so that only the hard exit ends it, or in the self-test's first
// reads, which the interrupt cuts off.
TEST_F(CliOnSimulatorProcess, JsonRunInterruptedStillWritesOneDocument) {
  struct Case {
    std::vector<std::string> args;
    bool stopSimulator;  // false: replies are held back 60 s instead
    int signal;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {{"--json", "selftest"}, true, SIGINT, 1},   {{"--json", "selftest"}, false, SIGTERM, 1},
      {{"--json", "watch", "0"}, true, SIGINT, 0}, {{"--json", "get", "0"}, true, SIGTERM, 1},
      {{"--json", "get", "0"}, false, SIGINT, 1},
  };
  const auto delay = [&](const char* ms) { SimOk({"delay", "0", ms}); };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) +
                 (c.stopSimulator ? ", simulator stopped" : ", reply delayed"));
    StallScope stall(c.stopSimulator ? Stall::kStoppedSimulator : Stall::kDelayedReply,
                     simulator_->pid(), delay);
    auto tool = Start(c.args);
    ASSERT_TRUE(Eventually([&] { return CatchesSignal(tool->pid(), c.signal); }));
    std::this_thread::sleep_for(200ms);  // waiting for the card now
    kill(tool->pid(), c.signal);
    const Result result = Finish(*tool, 3s);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    std::vector<nlohmann::json> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
      ASSERT_TRUE(nlohmann::json::accept(line)) << result.out;
      lines.push_back(nlohmann::json::parse(line));
    }
    ASSERT_FALSE(lines.empty()) << "nothing on stdout; stderr: " << result.err;
    const nlohmann::json& last = lines.back();
    if (c.args[1] == "watch") {
      EXPECT_EQ(last.at("event"), "end") << result.out;
      EXPECT_EQ(last.at("reason"), "interrupted") << result.out;
    } else {
      EXPECT_EQ(lines.size(), 1u) << result.out;
      // selftest says so in its report, a one-shot command in its error.
      const nlohmann::json& report = last.contains("interrupted") ? last : last.at("error");
      EXPECT_EQ(report.value("interrupted", false), true) << result.out;
    }
    if (c.args[1] == "selftest" && !c.stopSimulator) {
      // Cut off in its first reads: it says it was interrupted, not only
      // that a read failed.
      EXPECT_TRUE(Contains(result.err, "self-test interrupted")) << result.err;
      EXPECT_EQ(lines[0].at("passed"), false);
    }
  }
}

// A stopped simulator: both devices exist, but neither confirms an open.
// list says that of each, rather than that no device opens.
TEST_F(CliOnSimulatorProcess, ListNamesDevicesThatExistButDoNotOpen) {
  Result text;
  Result asJson;
  {
    StallScope stopped(Stall::kStoppedSimulator, simulator_->pid(), [](const char*) {});
    text = Run({"list"});
    asJson = Run({"--json", "list"});
  }
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_FALSE(Contains(text.err, "no device opens")) << text.err;
  for (const std::string path : {"\\\\.\\RQ207Device0", "\\\\.\\RQ207Device1"}) {
    EXPECT_TRUE(Contains(text.err, "rq207: " + path + ": cannot open the device: ")) << text.err;
  }
  const std::string busy = "it is busy or stopped";
  EXPECT_NE(text.err.find(busy), text.err.rfind(busy)) << "busy is said of both\n" << text.err;
  EXPECT_TRUE(Contains(text.err, "rq207: 2 devices exist but none opened\n")) << text.err;

  EXPECT_EQ(asJson.exitCode, 1);
  ASSERT_TRUE(nlohmann::json::accept(asJson.out)) << asJson.out;
  const auto document = nlohmann::json::parse(asJson.out);
  EXPECT_EQ(document.at("devices"), nlohmann::json::array());
  ASSERT_EQ(document.at("unavailable").size(), 2u) << asJson.out;
  EXPECT_EQ(document.at("unavailable")[1].at("device"), 1);
}

TEST_F(CliOnSimulatorProcess, SelftestThatLosesTheDeviceSaysWhichOutputsItCouldNotRestore) {
  SetLatches({0x11, 0x22});
  SimOk({"delay", "0", "100"});
  auto selftest = Start({"selftest", "--channels", "0,1"});
  ASSERT_TRUE(Eventually([&] { return Latch(0) != 0x11; }));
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
