// SPDX-License-Identifier: MIT
// rq207sim as a real child process: its control commands, faults, start-up
// refusals, shutdown and resilience against bad clients.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "control.h"
#include "rq207_device_directory.h"
#include "sim_test_support.h"

namespace rq207sim::test {
namespace {

namespace fs = std::filesystem;

class DaemonTest : public ::testing::Test {
 protected:
  std::string SocketDir() const { return runtime_.DeviceDir().string(); }
  std::string DevicePath(int index) const {
    return rq207::wire::DeviceSocketPath(SocketDir(), index);
  }
  std::string ControlPath() const { return SocketDir() + "/" + kControlSocketName; }

  // Starts the daemon and waits until `ping --wait` says it is ready.
  void StartDaemon(std::vector<std::string> args = {}, ChildLimits limits = {}) {
    args.insert(args.begin(), RQ207SIM_PATH);
    daemon_ = std::make_unique<ChildProcess>(args, runtime_.Path().string(),
                                             runtime_.Path().string() + "/daemon", limits);
    ASSERT_EQ(Command({"ping", "--wait", "10"}).ExitCode(std::chrono::seconds(15)), 0)
        << "daemon did not come up: " << daemon_->Stderr();
  }

  struct Result {
    int exitCode;
    std::string out;
    std::string err;
  };

  // Runs `rq207sim ARGS...` against this test's runtime directory.
  Result Run(std::vector<std::string> args) {
    ChildProcess child = Command(std::move(args));
    const int code = child.ExitCode();
    return {code, child.Stdout(), child.Stderr()};
  }

  // The state of device DEV as `show DEV --json` reports it; null when the
  // command fails or prints something that is not one JSON document.
  nlohmann::json Show(int device) {
    const Result result = Run({"show", std::to_string(device), "--json"});
    if (result.exitCode != 0) return nullptr;
    return nlohmann::json::parse(result.out, nullptr, /*allow_exceptions=*/false);
  }

  // A control command sent straight to the socket, for tests that send many:
  // far cheaper than starting the command line each time (under sanitizers
  // above all). True when the daemon answered "ok".
  bool Control(const std::string& command) { return SendControlCommand(SocketDir(), command).ok; }
  nlohmann::json QueryState(int device) {
    const auto reply = SendControlCommand(SocketDir(), "show " + std::to_string(device) + " json");
    if (!reply.ok) return nullptr;
    return nlohmann::json::parse(reply.text, nullptr, /*allow_exceptions=*/false);
  }

  ChildProcess Command(std::vector<std::string> args) {
    args.insert(args.begin(), RQ207SIM_PATH);
    return ChildProcess(args, runtime_.Path().string(),
                        runtime_.Path().string() + "/cmd" + std::to_string(++runs_));
  }

  ScopedRuntimeDir runtime_{DeviceDirectory::kLeaveMissing};  // the daemon makes rq207/
  std::unique_ptr<ChildProcess> daemon_;
  int runs_ = 0;
};

TEST_F(DaemonTest, ForcedInputsOverrideLoopbackAndShowListsThem) {
  StartDaemon();
  RawClient client(DevicePath(0));
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(client.Call(PortMessage(kWritePortCommand, 0x10, 0x42))->status, 0u);
  EXPECT_EQ(ReadPort(client, 0x10), 0x42);

  EXPECT_EQ(Run({"set-input", "0", "0x10", "0x99"}).exitCode, 0);
  EXPECT_EQ(ReadPort(client, 0x10), 0x99);
  EXPECT_EQ(Run({"set-input", "0", "255", "7"}).exitCode, 0);
  EXPECT_EQ(ReadPort(client, 255), 7);

  const nlohmann::json state = Show(0);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["device"], 0);
  EXPECT_EQ(state["plugged"], true);
  EXPECT_EQ(state["connections"], 1);
  ASSERT_EQ(state["latch"].size(), 256u);
  ASSERT_EQ(state["input"].size(), 256u);
  ASSERT_EQ(state["forced"].size(), 256u);
  EXPECT_EQ(state["latch"][0x10], 0x42);
  EXPECT_EQ(state["input"][0x10], 0x99);
  EXPECT_EQ(state["forced"][0x10], true);
  EXPECT_EQ(state["latch"][0xff], 0);
  EXPECT_EQ(state["input"][0xff], 7);
  EXPECT_EQ(state["forced"][0xff], true);
  EXPECT_EQ(state["input"][0x80], 0);
  EXPECT_EQ(state["forced"][0x80], false);
  // The table for people names only the two ports off their defaults.
  EXPECT_NE(Run({"show", "0"}).out.find("254 other port(s)"), std::string::npos);
  EXPECT_EQ(Run({"show", "0", "--all"}).out.find("other port(s)"), std::string::npos);

  EXPECT_EQ(Run({"release-input", "0", "16"}).exitCode, 0);
  EXPECT_EQ(ReadPort(client, 0x10), 0x42);
}

struct BadCommandCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  const char* message;
};

void PrintTo(const BadCommandCase& testCase, std::ostream* out) { *out << testCase.name; }

class DaemonBadCommand : public DaemonTest, public ::testing::WithParamInterface<BadCommandCase> {};

TEST_P(DaemonBadCommand, FailsWithAClearMessage) {
  StartDaemon({"--devices", "2"});
  const Result result = Run(GetParam().args);
  EXPECT_EQ(result.exitCode, GetParam().exitCode);
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  EXPECT_EQ(Run({"ping"}).exitCode, 0) << "a bad command must not hurt the daemon";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DaemonBadCommand,
    ::testing::Values(
        BadCommandCase{"UnknownDevice", {"set-input", "2", "0", "1"}, 1, "no device '2'"},
        BadCommandCase{"DeviceOutOfRange", {"show", "64"}, 2, "DEV must be 0..63"},
        BadCommandCase{"PortTooLarge", {"set-input", "0", "256", "1"}, 2, "PORT must be 0..255"},
        BadCommandCase{
            "ValueTooLarge", {"set-input", "0", "1", "0x100"}, 2, "VALUE must be 0..255"},
        BadCommandCase{"ValueNotANumber", {"set-input", "0", "1", "ten"}, 2, "got 'ten'"},
        BadCommandCase{"ReleaseBadPort", {"release-input", "0", "-1"}, 2, "PORT must be"},
        BadCommandCase{"MissingArgument", {"set-input", "0", "1"}, 2, "VALUE"},
        BadCommandCase{"UnknownCommand", {"frobnicate"}, 2, "frobnicate"},
        BadCommandCase{"ZeroFailStatus", {"fail-next", "0", "1", "--status", "0"}, 2, "non-zero"},
        BadCommandCase{"FailStatusPast16Bits",
                       {"fail-next", "0", "1", "--status", "65536"},
                       2,
                       "1..65535, got '65536'"},
        BadCommandCase{"JsonOnAnotherCommand", {"unplug", "0", "--json"}, 2, "unknown option"},
        BadCommandCase{"DelayTooLong", {"delay", "0", "60001"}, 2, "MS must be"},
        BadCommandCase{"ServingOptionWithCommand",
                       {"--devices", "3", "show", "0"},
                       2,
                       "apply only when serving"},
        BadCommandCase{"GroupWithCommand", {"--group", "0", "ping"}, 2, "apply only when serving"},
        BadCommandCase{"WaitNotANumber",
                       {"ping", "--wait", "soon"},
                       2,
                       "--wait must be 0..3600 seconds, got 'soon'"},
        BadCommandCase{"WaitWithoutSeconds", {"ping", "--wait"}, 2, "--wait needs a value"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The control protocol itself, below the command line's own checks: every
// command refuses words it does not take, and numbers get the command line's
// limits (one table), so a client that skips rq207sim cannot set more.
TEST_F(DaemonTest, ControlSocketRejectsMalformedCommands) {
  StartDaemon();
  RawClient control(ControlPath(), RawClient::Socket::kControl);
  ASSERT_TRUE(control.connected());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ping now", "usage: ping"},
      {"show 0 all all", "usage: show"},
      {"show 0 table", "usage: show"},
      {"show", "usage: show"},
      {"unplug 0 1", "usage: unplug"},
      {"frobnicate", "unknown command 'frobnicate'"},
      {"   ", "empty command"},
      {"fail-next 0 1 65536", "1..65535, got '65536'"},
      {"fail-next 0 1 0", "non-zero"},
      {"fail-next 0 1 2 3", "usage: fail-next DEV N [STATUS]"},
      {"set-input 0 256 1", "PORT must be 0..255 (decimal or 0x hex), got '256'"},
      {"delay 0 60001", "MS must be 0..60000"},
      {"show 64", "DEV must be 0..63"},
      {"show 1", "no device '1'"},
      {"install", "unknown command 'install'"},
  };
  for (const auto& [command, message] : cases) {
    ASSERT_TRUE(control.Send(std::vector<std::uint8_t>(command.begin(), command.end()))) << command;
    const auto answer = control.ReceiveRaw();
    ASSERT_TRUE(answer) << command;
    const std::string text(answer->begin(), answer->end());
    EXPECT_EQ(text.rfind("error\n", 0), 0u) << command << ": " << text;
    EXPECT_NE(text.find(message), std::string::npos) << command << ": " << text;
  }
  EXPECT_EQ(Run({"ping"}).exitCode, 0);
}

TEST_F(DaemonTest, CommandsWithoutADaemonSaySoAndFail) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"ping"}, {"show", "0"}, {"set-input", "0", "1", "2"}, {"trace", "0"}}) {
    const Result result = Run(args);
    EXPECT_EQ(result.exitCode, 1) << args[0];
    EXPECT_NE(result.err.find("no rq207sim is running"), std::string::npos) << result.err;
  }
}

// A script starts the daemon in the background and goes on at once: the
// wait covers the daemon's whole start, however late it comes.
TEST_F(DaemonTest, PingWaitReturnsOnceADaemonStartedAfterItServes) {
  ChildProcess waiting = Command({"ping", "--wait", "20"});
  EXPECT_FALSE(waiting.Wait(300ms))
      << "ping --wait gave up with nothing serving: " << waiting.Stderr();
  StartDaemon({"--devices", "2"});
  EXPECT_EQ(waiting.ExitCode(), 0) << waiting.Stderr();
  EXPECT_NE(waiting.Stdout().find("serving 2 device(s) in " + SocketDir()), std::string::npos)
      << waiting.Stdout();
  // Once the wait is over every device accepts connections.
  for (int device = 0; device < 2; ++device) {
    RawClient client(DevicePath(device));
    EXPECT_TRUE(client.connected()) << device;
  }
}

TEST_F(DaemonTest, PingWaitGivesUpWhenTheTimeIsUp) {
  const auto started = Clock::now();
  const Result result = Run({"ping", "--wait", "1"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_GE(Clock::now() - started, 1s) << "gave up before the time was up";
  EXPECT_NE(result.err.find("no rq207sim answered for " + SocketDir() + " within 1 s"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("No such file or directory"), std::string::npos)
      << "the last reason is missing: " << result.err;
}

// A service manager told "ready" may start what depends on the daemon at
// once: by then every socket must accept. NOTIFY_SOCKET may name a path or,
// with '@', an abstract socket.
TEST_F(DaemonTest, NotifiesTheServiceManagerOnceEveryDeviceListens) {
  for (const bool abstract : {false, true}) {
    SCOPED_TRACE(abstract ? "abstract name" : "path");
    const std::string name = abstract ? "@rq207sim-notify-test-" + std::to_string(getpid())
                                      : runtime_.Path().string() + "/notify";
    const int manager = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (abstract) address.sun_path[0] = '\0';
    ASSERT_EQ(bind(manager, reinterpret_cast<sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
              0)
        << std::strerror(errno);
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    ChildProcess daemon({RQ207SIM_PATH, "--devices", "3"}, runtime_.Path().string(),
                        runtime_.Path().string() + "/notified");
    unsetenv("NOTIFY_SOCKET");

    pollfd ready{manager, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, static_cast<int>(kDeadline / 1ms)), 1)
        << "no notification: " << daemon.Stderr();
    char message[512];
    const ssize_t size = recv(manager, message, sizeof message, 0);
    ASSERT_GT(size, 0);
    const std::string state(message, static_cast<std::size_t>(size));
    EXPECT_EQ(state.rfind("READY=1\n", 0), 0u) << state;
    EXPECT_NE(state.find("STATUS=rq207sim is serving 3 device(s)"), std::string::npos) << state;
    // No retry: ready means ready now.
    EXPECT_TRUE(Control("ping"));
    for (int device = 0; device < 3; ++device) {
      RawClient client(DevicePath(device));
      EXPECT_TRUE(client.connected()) << device;
    }

    kill(daemon.pid(), SIGTERM);
    ASSERT_EQ(poll(&ready, 1, static_cast<int>(kDeadline / 1ms)), 1);
    const ssize_t stopping = recv(manager, message, sizeof message, 0);
    EXPECT_EQ(std::string(message, static_cast<std::size_t>(std::max<ssize_t>(stopping, 0))),
              "STOPPING=1");
    EXPECT_EQ(daemon.ExitCode(), 0);
    close(manager);
  }
}

// An ordinary user with no XDG_RUNTIME_DIR (ssh without a login manager,
// cron) is told which directory was tried, why that one, and the ways out.
TEST_F(DaemonTest, WithoutARuntimeDirectoryTheMessageSaysWhatToDo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the daemon as another user";
  ChildProcess daemon({"/usr/bin/env", "-u", "XDG_RUNTIME_DIR", "/usr/bin/setpriv", "--reuid=65534",
                       "--regid=65534", "--clear-groups", RQ207SIM_PATH});
  EXPECT_EQ(daemon.ExitCode(), 1);
  const std::string err = daemon.Stderr();
  // Refused either way: /run/rq207 cannot be made, or it is root's.
  EXPECT_TRUE(
      err.find("cannot create directory /run/rq207: Permission denied") != std::string::npos ||
      err.find("refusing to serve in /run/rq207: it is owned by uid 0") != std::string::npos)
      << err;
  for (const char* advice : {"rq207sim: XDG_RUNTIME_DIR is not set",
                             "rq207sim: To run a simulator of your own, set XDG_RUNTIME_DIR",
                             "systemctl start rq207sim.service", "the group rq207"}) {
    EXPECT_NE(err.find(advice), std::string::npos) << advice << " missing from: " << err;
  }
}

TEST_F(DaemonTest, VersionHasTheFormOfTheOtherTools) {
  const Result result = Run({"--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "rq207sim " RQ207_VERSION "\n");
}

TEST_F(DaemonTest, FailNextFailsExactlyNRequestsWithTheGivenStatus) {
  StartDaemon();
  RawClient client(DevicePath(0));
  ASSERT_EQ(Run({"fail-next", "0", "2", "--status", "5"}).exitCode, 0);
  auto reply = client.Call(PortMessage(kWritePortCommand, 1, 0x55));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 5u);
  EXPECT_TRUE(reply->data.empty());
  reply = client.Call(InfoMessage());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 5u);
  EXPECT_EQ(ReadPort(client, 1), 0) << "a failed write must not reach the latch";

  ASSERT_EQ(Run({"fail-next", "0", "1"}).exitCode, 0);
  reply = client.Call(PortMessage(kReadPortCommand, 1));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, kStatusGeneralFailure) << "default status";
  EXPECT_EQ(ReadPort(client, 1), 0);
}

TEST_F(DaemonTest, DelayHoldsRepliesOfOneDeviceWithoutBlockingAnother) {
  StartDaemon({"--devices", "2"});
  RawClient slow(DevicePath(0));
  RawClient fast(DevicePath(1));
  ASSERT_EQ(Run({"delay", "0", "60000"}).exitCode, 0);

  ASSERT_TRUE(slow.Send(PortMessage(kWritePortCommand, 2, 0x22)));
  EXPECT_EQ(ReadPort(fast, 2), 0) << "device 1 answers while device 0 holds its reply";
  EXPECT_EQ(Run({"ping"}).exitCode, 0) << "the control socket answers too";
  EXPECT_FALSE(slow.ReceiveRaw(0ms)) << "device 0 answered before its delay";

  // Lifting the delay releases the waiting reply.
  ASSERT_EQ(Run({"delay", "0", "0"}).exitCode, 0);
  const auto released = slow.Receive();
  ASSERT_TRUE(released);
  EXPECT_EQ(released->status, 0u);
  EXPECT_EQ(ReadPort(slow, 2), 0x22);

  // A short delay runs out by itself.
  ASSERT_EQ(Run({"delay", "0", "100"}).exitCode, 0);
  EXPECT_EQ(ReadPort(slow, 2), 0x22);
}

TEST_F(DaemonTest, UnplugDropsConnectionsAndReplugKeepsTheCardState) {
  StartDaemon();
  RawClient client(DevicePath(0));
  ASSERT_EQ(client.Call(PortMessage(kWritePortCommand, 9, 0x19))->status, 0u);

  ASSERT_EQ(Run({"unplug", "0"}).exitCode, 0);
  EXPECT_TRUE(client.ClosedByPeer());
  EXPECT_FALSE(fs::exists(DevicePath(0)));
  EXPECT_FALSE(RawClient(DevicePath(0)).connected());
  EXPECT_EQ(Show(0)["plugged"], false);

  ASSERT_EQ(Run({"replug", "0"}).exitCode, 0);
  RawClient again(DevicePath(0));
  ASSERT_TRUE(again.connected());
  EXPECT_EQ(ReadPort(again, 9), 0x19);
}

// A client of another protocol version is refused with a stated error and
// loses its connection before anything it asked for is carried out. A
// version 1 client sends a request at once and takes the confirmation for
// its reply: that fails its check (count 3 with no bytes), the refusal
// fails the next call, and nothing is left to shift later replies by one.
TEST_F(DaemonTest, AClientOfAnotherProtocolVersionIsRefused) {
  StartDaemon();
  std::vector<std::uint8_t> version2_statement(wire::kVersionStatementSize);
  wire::WriteLe32(wire::kVersionStatementMarker, version2_statement.data());
  wire::WriteLe32(2, version2_statement.data() + 4);
  const struct {
    const char* label;
    std::vector<std::uint8_t> first_message;
  } cases[] = {{"version 1: a request first", PortMessage(kWritePortCommand, 20, 0x20)},
               {"another version's statement", version2_statement}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, DevicePath(0).c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(send(fd, c.first_message.data(), c.first_message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.first_message.size()));
    std::vector<std::vector<std::uint8_t>> received;
    for (;;) {
      pollfd ready{fd, POLLIN, 0};
      ASSERT_EQ(poll(&ready, 1, 10000), 1) << "the daemon kept the connection open";
      std::vector<std::uint8_t> message(256);
      const ssize_t size = recv(fd, message.data(), message.size(), 0);
      if (size <= 0) break;
      message.resize(static_cast<std::size_t>(size));
      received.push_back(message);
    }
    close(fd);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].size(), wire::kConfirmationSize);
    EXPECT_EQ(wire::ReadLe32(received[0].data() + 4), wire::kProtocolVersion);
    ASSERT_EQ(received[1].size(), kReplyHeaderSize);
    EXPECT_EQ(wire::ReadLe32(received[1].data()), wire::kStatusRevisionMismatch);
    EXPECT_EQ(wire::ReadLe32(received[1].data() + 4), 0u);
  }
  EXPECT_EQ(Show(0)["latch"][20], 0) << "a refused client's write was carried out";
  RawClient current(DevicePath(0));
  EXPECT_EQ(ReadPort(current, 20), 0);
}

TEST_F(DaemonTest, TraceStreamsDecodedRequests) {
  StartDaemon({"--info", "bench card"});
  ChildProcess trace = Command({"trace", "0"});
  // The tracer is registered once its acknowledgement is printed.
  ASSERT_TRUE(
      WaitUntil([&] { return trace.Stderr().find("tracing device 0") != std::string::npos; }));
  RawClient client(DevicePath(0));
  ASSERT_TRUE(client.Call(PortMessage(kWritePortCommand, 0, 4)));
  ASSERT_TRUE(client.Call(PortMessage(kReadPortCommand, 1)));
  ASSERT_TRUE(client.Call(InfoMessage()));
  // A code the card does not know, written out as the trace shows it.
  ASSERT_TRUE(client.Call(RequestMessage(0x222010, {})));
  ASSERT_EQ(Run({"delay", "0", "10"}).exitCode, 0);
  ASSERT_TRUE(client.Call(PortMessage(kReadPortCommand, 0)));
  ASSERT_EQ(Run({"delay", "0", "60000"}).exitCode, 0);
  {
    RawClient leaving(DevicePath(0));
    ASSERT_TRUE(leaving.Send(PortMessage(kWritePortCommand, 0, 5)));
  }
  const std::string expected =
      "write port 0x00 = 0x04\n"
      "read port 0x01 -> 0x00\n"
      "info -> \"bench card\"\n"
      "unknown control code 0x222010 -> status 1\n"
      "read port 0x00 -> 0x04 (delayed 10 ms)\n"
      "request dropped unanswered: its connection closed first\n";
  EXPECT_TRUE(WaitUntil([&] { return trace.Stdout() == expected; })) << trace.Stdout();
}

TEST_F(DaemonTest, ServesTheRequestedDevicesWithTheirInfoText) {
  StartDaemon({"--devices", "3", "--info", "RQ207 lab card"});
  EXPECT_FALSE(fs::exists(DevicePath(3)));
  for (int index = 0; index < 3; ++index) {
    RawClient client(DevicePath(index));
    ASSERT_TRUE(client.connected()) << index;
    const auto reply = client.Call(InfoMessage());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data.size(), 28u);
    EXPECT_EQ(reply->data[2 * 6], 'l');
  }
}

TEST_F(DaemonTest, DirectoryAndSocketsAreOwnerOnly) {
  StartDaemon({"--devices", "2"});
  const auto mode = [](const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
  };
  EXPECT_EQ(mode(SocketDir()), 0700u);
  EXPECT_EQ(mode(DevicePath(0)), 0600u);
  EXPECT_EQ(mode(DevicePath(1)), 0600u);
  EXPECT_EQ(mode(ControlPath()), 0600u);
}

struct UnsafeDirCase {
  const char* name;
  std::function<void(const std::string&)> prepare;
  const char* message;
  std::vector<std::string> args = {};  // the daemon's options
};

void PrintTo(const UnsafeDirCase& testCase, std::ostream* out) { *out << testCase.name; }

class DaemonUnsafeDir : public DaemonTest, public ::testing::WithParamInterface<UnsafeDirCase> {};

TEST_P(DaemonUnsafeDir, RefusesToServe) {
  if (std::string(GetParam().name) == "OwnedByAnotherUser" && geteuid() != 0) {
    GTEST_SKIP() << "needs root to hand the directory to another user";
  }
  GetParam().prepare(SocketDir());
  ChildProcess daemon = Command(GetParam().args);
  EXPECT_EQ(daemon.ExitCode(), 1);
  EXPECT_NE(daemon.Stderr().find(GetParam().message), std::string::npos) << daemon.Stderr();
  EXPECT_FALSE(fs::exists(DevicePath(0)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DaemonUnsafeDir,
    ::testing::Values(UnsafeDirCase{"GroupReadable",
                                    [](const std::string& dir) {
                                      fs::create_directory(dir);
                                      chmod(dir.c_str(), 0750);
                                    },
                                    "accessible to group or others (mode 0750)"},
                      // Shared with a group, the directory may be read by
                      // others but written by nobody else.
                      UnsafeDirCase{"GroupWritableForAGroup",
                                    [](const std::string& dir) {
                                      fs::create_directory(dir);
                                      chmod(dir.c_str(), 0770);
                                    },
                                    "group or others may write it (mode 0770)",
                                    {"--group", std::to_string(getegid())}},
                      UnsafeDirCase{"OtherWritableForAGroup",
                                    [](const std::string& dir) {
                                      fs::create_directory(dir);
                                      chmod(dir.c_str(), 01757);
                                    },
                                    "group or others may write it (mode 1757)",
                                    {"--group", std::to_string(getegid())}},
                      UnsafeDirCase{"NotADirectory",
                                    [](const std::string& dir) { std::ofstream{dir} << "x"; },
                                    "not a directory"},
                      UnsafeDirCase{"SymlinkToADirectory",
                                    [](const std::string& dir) {
                                      fs::create_directory(dir + ".real");
                                      chmod((dir + ".real").c_str(), 0700);
                                      fs::create_directory_symlink(dir + ".real", dir);
                                    },
                                    "not a directory"},
                      UnsafeDirCase{"OwnedByAnotherUser",
                                    [](const std::string& dir) {
                                      fs::create_directory(dir);
                                      chmod(dir.c_str(), 0700);
                                      [[maybe_unused]] int result =
                                          chown(dir.c_str(), 65534, 65534);
                                    },
                                    "owned by uid 65534"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(DaemonTest, ReplacesAStaleSocketFromACrashedRun) {
  StartDaemon();
  const auto oldPid = daemon_->pid();
  kill(oldPid, SIGKILL);  // no clean-up: the socket files stay behind
  ASSERT_TRUE(daemon_->Wait());
  ASSERT_TRUE(fs::exists(DevicePath(0)));

  StartDaemon();
  RawClient client(DevicePath(0));
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(ReadPort(client, 0), 0);
}

TEST_F(DaemonTest, RefusesToStartBesideALiveInstance) {
  StartDaemon();
  ChildProcess second = Command({});
  EXPECT_EQ(second.ExitCode(), 1);
  EXPECT_NE(second.Stderr().find("already serving"), std::string::npos) << second.Stderr();
  RawClient client(DevicePath(0));
  ASSERT_TRUE(client.connected()) << "the live instance's socket must survive";
  EXPECT_EQ(ReadPort(client, 0), 0);
  EXPECT_EQ(Run({"ping"}).exitCode, 0);
}

TEST_F(DaemonTest, SigtermRemovesSocketsAndExitsZero) {
  StartDaemon({"--devices", "2"});
  RawClient client(DevicePath(1));
  ASSERT_TRUE(client.connected());
  kill(daemon_->pid(), SIGTERM);
  const auto status = daemon_->Wait();
  ASSERT_TRUE(status) << "daemon did not stop";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(fs::is_empty(SocketDir()));
}

TEST_F(DaemonTest, ReleasesEveryDescriptorOfClosedConnections) {
  StartDaemon();
  const std::string fdDir = "/proc/" + std::to_string(daemon_->pid()) + "/fd";
  const auto openDescriptors = [&] {
    std::error_code error;
    auto entries = fs::directory_iterator(fdDir, error);
    return error ? -1L : static_cast<long>(std::distance(entries, fs::directory_iterator{}));
  };
  // The start-up ping's control connection may still be open here, so the
  // baseline can be one high; a leak of the 126 connections below still
  // shows as far more than that.
  const long baseline = openDescriptors();
  ASSERT_GT(baseline, 0);
  for (int round = 0; round < 3; ++round) {
    {
      // Clients that hang up, half of them with a reply still unread.
      std::vector<std::unique_ptr<RawClient>> clients;
      for (int i = 0; i < 40; ++i) {
        clients.push_back(std::make_unique<RawClient>(DevicePath(0)));
        ASSERT_TRUE(clients.back()->Send(PortMessage(kReadPortCommand, 0)));
        if (i % 2 == 0) {
          ASSERT_TRUE(clients.back()->Receive());
        }
      }
    }
    // Connections the daemon drops itself.
    RawClient first(DevicePath(0));
    RawClient second(DevicePath(0));
    ASSERT_EQ(Run({"unplug", "0"}).exitCode, 0);
    ASSERT_EQ(Run({"replug", "0"}).exitCode, 0);
  }
  EXPECT_TRUE(WaitUntil([&] { return openDescriptors() <= baseline; }))
      << openDescriptors() << " descriptors open, " << baseline << " at start";
  const nlohmann::json state = Show(0);
  EXPECT_EQ(state["plugged"], true);
  EXPECT_EQ(state["connections"], 0);
}

// A write changes the card when, and only when, its success reply goes out.
// A seeded random run mixes writes that are answered, released early by
// lifting the delay, cut off by unplug, or abandoned by their client; after
// each, the latches `show --json` reports must be exactly those of the writes
// that reported success.
TEST_F(DaemonTest, AWriteChangesTheCardExactlyWhenItsSuccessIsSent) {
  StartDaemon();
  enum class Fate { kAnswered, kReleasedByLiftingTheDelay, kUnplugged, kClientLeft };
  std::array<int, 256> latches{};  // what the writes reported as done have stored
  std::mt19937 random(207);
  for (int round = 0; round < 48; ++round) {
    const auto port = static_cast<std::uint8_t>(random() % 256);
    const auto value = static_cast<std::uint8_t>(1 + random() % 255);
    const auto fate = static_cast<Fate>(random() % 4);
    SCOPED_TRACE("round " + std::to_string(round) + ", port " + std::to_string(port) + ", fate " +
                 std::to_string(static_cast<int>(fate)));
    auto client = std::make_unique<RawClient>(DevicePath(0));
    ASSERT_TRUE(client->connected());
    if (fate == Fate::kAnswered) {
      ASSERT_TRUE(Control("delay 0 20"));
      const auto reply = client->Call(PortMessage(kWritePortCommand, port, value));
      ASSERT_TRUE(reply);
      ASSERT_EQ(reply->status, 0u);
      latches[port] = value;
    } else {
      ASSERT_TRUE(Control("delay 0 60000"));
      ASSERT_TRUE(client->Send(PortMessage(kWritePortCommand, port, value)));
      const nlohmann::json waiting = QueryState(0);
      ASSERT_TRUE(waiting.is_object());
      ASSERT_EQ(waiting["waiting"], 1) << "the request is held, not refused";
      EXPECT_EQ(waiting["latch"][port], latches[port]) << "changed before its reply went out";
      switch (fate) {
        case Fate::kReleasedByLiftingTheDelay: {
          ASSERT_TRUE(Control("delay 0 0"));
          const auto reply = client->Receive();
          ASSERT_TRUE(reply);
          ASSERT_EQ(reply->status, 0u);
          latches[port] = value;
          break;
        }
        case Fate::kUnplugged:
          ASSERT_TRUE(Control("unplug 0"));
          EXPECT_TRUE(client->ClosedByPeer()) << "the write must be reported as failed";
          ASSERT_TRUE(Control("replug 0"));
          break;
        case Fate::kClientLeft:
          client.reset();
          ASSERT_TRUE(WaitUntil([&] { return QueryState(0)["connections"] == 0; }));
          break;
        case Fate::kAnswered:
          break;
      }
    }
    ASSERT_TRUE(Control("delay 0 0"));
    const nlohmann::json state = QueryState(0);
    ASSERT_TRUE(state.is_object());
    for (int p = 0; p < 256; ++p) ASSERT_EQ(state["latch"][p], latches[p]) << "port " << p;
  }
}

// The same promise with the races left in: clients write concurrently
// while the test changes the delay and unplugs and replugs at its own pace,
// so replies and unplugs cross at random points. Each client writes its own
// ports with values never used before; at the end each port must hold the
// value of the last write to it that reported success.
TEST_F(DaemonTest, ConcurrentWritesRacingUnplugKeepOnlyTheReportedOnes) {
  StartDaemon();
  constexpr int kClients = 4;
  constexpr int kWritesPerClient = 60;
  constexpr int kPortsPerClient = 4;
  std::array<int, 256> lastReported{};
  std::atomic<int> running{kClients};
  std::atomic<int> reported{0};
  std::atomic<int> dropped{0};
  std::vector<std::thread> clients;
  for (int id = 0; id < kClients; ++id) {
    clients.emplace_back([&, id] {
      std::mt19937 random(static_cast<unsigned>(1000 + id));
      std::unique_ptr<RawClient> client;
      for (int write = 0; write < kWritesPerClient; ++write) {
        const int port = id * kPortsPerClient + static_cast<int>(random() % kPortsPerClient);
        const auto value = static_cast<std::uint8_t>(1 + write);
        if (!client || !client->connected()) {
          // Unplugged for now: try again shortly.
          client = std::make_unique<RawClient>(DevicePath(0));
          if (!client->connected()) {
            std::this_thread::sleep_for(2ms);
            --write;
            continue;
          }
        }
        const auto reply =
            client->Call(PortMessage(kWritePortCommand, static_cast<std::uint8_t>(port), value));
        if (reply && reply->status == 0) {
          lastReported[static_cast<std::size_t>(port)] = value;
          ++reported;
          continue;
        }
        ++dropped;
        client.reset();  // this connection is gone
        // Nobody else writes this port, and the daemon dropped the request
        // before the client saw its connection end: the latch must hold
        // the last reported value now.
        EXPECT_EQ(QueryState(0)["latch"][port], lastReported[static_cast<std::size_t>(port)])
            << "port " << port << ": a write reported as failed was applied";
      }
      --running;
    });
  }
  std::mt19937 random(207);
  while (running > 0) {
    ASSERT_TRUE(Control("delay 0 " + std::to_string(random() % 20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
    ASSERT_TRUE(Control("unplug 0"));
    ASSERT_TRUE(Control("replug 0"));
  }
  for (auto& thread : clients) thread.join();
  // Both outcomes must have happened, or the run proved nothing.
  EXPECT_GT(reported, 0);
  EXPECT_GT(dropped, 0);
  const nlohmann::json state = QueryState(0);
  ASSERT_TRUE(state.is_object());
  for (int port = 0; port < kClients * kPortsPerClient; ++port) {
    EXPECT_EQ(state["latch"][port], lastReported[static_cast<std::size_t>(port)])
        << "port " << port;
  }
}

// A listener on a device's socket name whose queue is full: a blocking
// connect to it waits until it accepts, which this one never does.
class Squatter {
 public:
  explicit Squatter(const std::string& path) {
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (bind(listener_, raw, sizeof address) != 0 || listen(listener_, 0) != 0) return;
    for (int i = 0; i < 16; ++i) {
      const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      queued_.push_back(fd);
      if (connect(fd, raw, sizeof address) != 0) {
        full_ = errno == EAGAIN;
        return;
      }
    }
  }
  ~Squatter() {
    for (const int fd : queued_) close(fd);
    close(listener_);
  }
  Squatter(const Squatter&) = delete;
  Squatter& operator=(const Squatter&) = delete;

  bool full() const { return full_; }

 private:
  int listener_ = -1;
  std::vector<int> queued_;
  bool full_ = false;
};

TEST_F(DaemonTest, ASquatterWithAFullQueueCannotFreezeReplug) {
  StartDaemon({"--devices", "2"});
  ASSERT_EQ(Run({"unplug", "0"}).exitCode, 0);
  Squatter squatter(DevicePath(0));
  ASSERT_TRUE(squatter.full());

  const Result replug = Run({"replug", "0"});
  EXPECT_EQ(replug.exitCode, 1);
  EXPECT_NE(replug.err.find("another process listens on " + DevicePath(0)), std::string::npos)
      << replug.err;
  EXPECT_EQ(Run({"ping"}).exitCode, 0);
  RawClient other(DevicePath(1));
  EXPECT_EQ(ReadPort(other, 0), 0) << "device 1 must keep answering";
  EXPECT_EQ(Show(0)["plugged"], false);
}

TEST_F(DaemonTest, ASquatterWithAFullQueueMakesStartUpFailNotHang) {
  fs::create_directory(SocketDir());
  fs::permissions(SocketDir(), fs::perms::owner_all);
  Squatter squatter(DevicePath(0));
  ASSERT_TRUE(squatter.full());
  ChildProcess daemon = Command({});
  EXPECT_EQ(daemon.ExitCode(), 1);
  EXPECT_NE(daemon.Stderr().find("another process listens on " + DevicePath(0)), std::string::npos)
      << daemon.Stderr();
}

// How many sockets process `pid` has open.
int OpenSockets(pid_t pid) {
  int sockets = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string().starts_with("socket:")) ++sockets;
  }
  return sockets;
}

TEST_F(DaemonTest, OutOfDescriptorsCallsFailInsteadOfHanging) {
  StartDaemon();
  const pid_t pid = daemon_->pid();
  // Only the device and control listeners: the connection of the start-up
  // ping must be gone, or its descriptor would free up under the limit.
  ASSERT_TRUE(WaitUntil([&] { return OpenSockets(pid) == 2; }));
  const long ticksBefore = daemon_->CpuTicks();
  rlimit saved{};
  rlimit exhausted{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &saved), 0);
  exhausted = saved;
  exhausted.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptor(pid));
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &exhausted, nullptr), 0);

  {
    RawClient client(DevicePath(0));
    if (client.connected()) {
      client.Send(PortMessage(kReadPortCommand, 0));
      EXPECT_TRUE(client.ClosedByPeer()) << "a call the daemon cannot take must fail, not hang";
    }
    const Result ping = Run({"ping"});
    EXPECT_EQ(ping.exitCode, 1);
    EXPECT_NE(ping.err.find("out of file descriptors"), std::string::npos) << ping.err;
  }
  // Sanity bound, far above what an idle loop uses: a loop spinning on a
  // listener it cannot accept from burns a whole second within seconds.
  const long ticksAfter = daemon_->CpuTicks();
  EXPECT_LT(ticksAfter - ticksBefore, sysconf(_SC_CLK_TCK)) << "the daemon spun";

  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &saved, nullptr), 0);
  EXPECT_EQ(Run({"ping"}).exitCode, 0);
  RawClient client(DevicePath(0));
  EXPECT_EQ(ReadPort(client, 0), 0);
}

// The descriptors the daemon inherits count: its connection cap comes from
// what is free when it starts. Past the cap an open fails at the open, and
// every connection the open let through is served.
TEST_F(DaemonTest, DeviceConnectionsBeyondTheCapFailAtTheOpen) {
  StartDaemon({}, ChildLimits{.openFiles = 64, .inheritedDescriptors = 30});
  std::vector<std::unique_ptr<RawClient>> clients;
  bool refused = false;
  while (!refused && clients.size() < 200) {
    auto client = std::make_unique<RawClient>(DevicePath(0));
    if (!client->connected()) {
      refused = true;
      break;
    }
    ASSERT_EQ(ReadPort(*client, 0), 0) << "connection " << clients.size() << " was let in";
    clients.push_back(std::move(client));
  }
  EXPECT_TRUE(refused);
  EXPECT_GT(clients.size(), 0u);
  EXPECT_EQ(Run({"ping"}).exitCode, 0) << "control has its own room";

  // Room again once a device connection closes.
  clients.pop_back();
  std::unique_ptr<RawClient> again;
  ASSERT_TRUE(WaitUntil([&] {
    again = std::make_unique<RawClient>(DevicePath(0));
    return again->connected();
  }));
  EXPECT_EQ(ReadPort(*again, 0), 0);
}

// Idle control connections have a cap and a timeout of their own, so they
// can neither starve the devices nor lock out control commands for long.
TEST_F(DaemonTest, IdleControlConnectionsNeitherStarveDevicesNorStay) {
  StartDaemon({}, ChildLimits{.openFiles = 256});
  ChildProcess trace = Command({"trace", "0"});
  ASSERT_TRUE(
      WaitUntil([&] { return trace.Stderr().find("tracing device 0") != std::string::npos; }));
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 300; ++i)
    idle.push_back(std::make_unique<RawClient>(ControlPath(),
                                               RawClient::Socket::kControl));

  RawClient device(DevicePath(0));
  ASSERT_TRUE(device.connected());
  EXPECT_EQ(ReadPort(device, 3), 0) << "idle control connections took the device's room";
  const Result busy = Run({"ping"});
  EXPECT_EQ(busy.exitCode, 1);
  EXPECT_NE(busy.err.find("control connections"), std::string::npos) << busy.err;

  // The daemon closes the idle ones by itself (those over the cap at once,
  // after saying why); the tracer stays.
  const auto endsWithin = [](RawClient& client, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      pollfd ready{client.fd(), POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) return false;
      char message[512];
      if (recv(client.fd(), message, sizeof message, MSG_DONTWAIT) <= 0) return true;
    }
  };
  for (auto& client : idle) {
    if (client->connected()) {
      ASSERT_TRUE(endsWithin(*client, 15s));
    }
  }
  EXPECT_EQ(Run({"ping"}).exitCode, 0);
  EXPECT_EQ(ReadPort(device, 4), 0);
  EXPECT_TRUE(WaitUntil([&] { return trace.Stdout().find("read port 0x04") != std::string::npos; }))
      << trace.Stdout();
}

std::vector<std::uint8_t> Garbage(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

TEST_F(DaemonTest, MalformedMessagesGetAnErrorAndNeverHurtOtherClients) {
  StartDaemon();
  RawClient good(DevicePath(0));
  ASSERT_EQ(good.Call(PortMessage(kWritePortCommand, 5, 0x55))->status, 0u);

  auto lying = PortMessage(kWritePortCommand, 5, 0);
  lying[4] = 0xFF;  // input length far beyond the bytes sent
  lying[7] = 0xFF;
  auto shortened = PortMessage(kWritePortCommand, 5, 0);
  shortened.resize(kRequestHeaderSize + 8);  // the header says a whole port request, 8 bytes follow
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
      {"three bytes", {1, 2, 3}},
      {"truncated header", std::vector<std::uint8_t>(11, 0)},
      {"lying length", lying},
      {"truncated input", shortened},
      {"oversized", std::vector<std::uint8_t>(100'000, kWritePortCommand)},
      {"garbage", Garbage(64)},
  };
  for (const auto& [name, message] : cases) {
    RawClient bad(DevicePath(0));
    ASSERT_TRUE(bad.Send(message)) << name;
    const auto reply = bad.Receive();
    ASSERT_TRUE(reply) << name << ": no well-formed reply";
    EXPECT_NE(reply->status, 0u) << name;
    EXPECT_TRUE(reply->data.empty()) << name;
    EXPECT_EQ(ReadPort(good, 5), 0x55) << name;
  }
  // The same connection carries on after a bad message.
  RawClient mixed(DevicePath(0));
  ASSERT_TRUE(mixed.Call({0xde, 0xad}));
  EXPECT_EQ(ReadPort(mixed, 5), 0x55);
  // The control socket shrugs off binary noise as well.
  RawClient control(ControlPath(), RawClient::Socket::kControl);
  ASSERT_TRUE(control.Send(Garbage(300)));
  EXPECT_TRUE(control.ReceiveRaw());
  EXPECT_EQ(Run({"ping"}).exitCode, 0);
}

TEST_F(DaemonTest, AClientThatNeverReadsDoesNotBlockOthers) {
  StartDaemon();
  RawClient hog(DevicePath(0));
  const auto request = PortMessage(kReadPortCommand, 0);
  // Send until the socket pushes back; the daemon answers only what it can.
  int sent = 0;
  while (sent < 100'000 &&
         send(hog.fd(), request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    ++sent;
  }
  EXPECT_GT(sent, 0);
  RawClient other(DevicePath(0));
  ASSERT_TRUE(other.connected());
  EXPECT_EQ(ReadPort(other, 0), 0);
  EXPECT_EQ(Run({"ping"}).exitCode, 0);
}

TEST_F(DaemonTest, ManyClientsInterleaved) {
  StartDaemon();
  constexpr int kClients = 32;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(DevicePath(0)));
    ASSERT_TRUE(clients.back()->connected()) << i;
  }
  for (int round = 0; round < 4; ++round) {
    // All requests go out before any reply is read.
    for (int i = 0; i < kClients; ++i) {
      const auto port = static_cast<std::uint8_t>(i);
      ASSERT_TRUE(clients[i]->Send(
          PortMessage(kWritePortCommand, port, static_cast<std::uint8_t>(i * 4 + round))));
    }
    for (int i = kClients - 1; i >= 0; --i) {
      const auto reply = clients[i]->Receive();
      ASSERT_TRUE(reply) << i;
      EXPECT_EQ(reply->status, 0u);
    }
    for (int i = 0; i < kClients; ++i) {
      // Each client reads a neighbour's port: all writes have landed.
      EXPECT_EQ(ReadPort(*clients[i], static_cast<std::uint8_t>((i + 1) % kClients)),
                ((i + 1) % kClients) * 4 + round);
    }
  }
}

}  // namespace
}  // namespace rq207sim::test
