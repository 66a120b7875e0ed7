// SPDX-License-Identifier: MIT
// Round-trip cost of one library call against rq207sim, beside raw
// SOCK_SEQPACKET ping-pongs of the same message sizes (a 30-byte request,
// a 9-byte reply):
//   RawEcho     - two processes, the peer a minimal blocking echo loop
//   RawSimulator - our own raw client against the same rq207sim
//   LibraryInb  - RQ207_inb against rq207sim
// The ratios printed at the end compare the library with both.
#include <RQ207.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "rq207_wire.h"
#include "runtime_dir.h"

extern char** environ;

namespace {

using namespace rq207::wire;

// The request is a header and the port request, 30 bytes; the reply a header and the one byte
// read, 9 bytes.
constexpr size_t kRequestSize = kRequestHeaderSize + kPortRequestSize;
constexpr size_t kReplySize = kReplyHeaderSize + 1;

// The header holds three little-endian 32-bit words (control code, payload size, reply capacity);
// the payload's bytes past the port stay zero from value-initialisation.
std::array<unsigned char, kRequestSize> ReadPortRequest() {
  std::array<unsigned char, kRequestSize> m{};
  WriteLe32(kPortRequestCode, m.data());
  WriteLe32(kPortRequestSize, m.data() + 4);
  WriteLe32(kReplyCapacity, m.data() + 8);
  m[kRequestHeaderSize] = kReadPortCommand;
  m[kRequestHeaderSize + 1] = kPortParameter;
  m[kRequestHeaderSize + 2] = 0;  // port 0
  return m;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::exit(2);
  }
}

// rq207sim on a private runtime directory for the whole run; the library
// and the daemon find each other through XDG_RUNTIME_DIR.
class Simulator {
 public:
  // Polls for up to 200 pings 10 ms apart, about 2 s, for the daemon to come up; if it has not
  // answered by then the run exits with status 2.
  Simulator() {
    char* serve[] = {const_cast<char*>(RQ207SIM_PATH), nullptr};
    Check(posix_spawn(&pid_, RQ207SIM_PATH, nullptr, nullptr, serve, environ) == 0, "spawn");
    for (int i = 0; i < 200 && !Ping(); ++i) usleep(10000);
    Check(Ping(), "rq207sim ping");
  }
  ~Simulator() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string DevicePath() const {
    return runtime_.DeviceSocket(std::string(rq207::wire::kDeviceName) + "0").string();
  }

 private:
  // True only when "rq207sim ping" exits with status 0; its output goes to /dev/null, and a spawn
  // that fails counts as not ready.
  static bool Ping() {
    pid_t pid;
    char* args[] = {const_cast<char*>(RQ207SIM_PATH), const_cast<char*>("ping"), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", 1, 0);
    int rc = posix_spawn(&pid, RQ207SIM_PATH, &quiet, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Members are built before the constructor's body and destroyed after the destructor's, so this
  // directory exists before rq207sim is spawned and outlasts its reaping.
  rq207::testing::ScopedRuntimeDir runtime_{rq207::testing::DeviceDirectory::kLeaveMissing,
                                            "rq207-bench"};
  pid_t pid_ = -1;
};

// Set by main before any benchmark runs; RawSimulator reads the device path through it.
Simulator* g_simulator = nullptr;

// SOCK_SEQPACKET keeps message boundaries, so each recv takes exactly one reply; any other size
// ends the run. Reading byte 8, the value, keeps the reply from being optimised away.
void PingPong(benchmark::State& state, int fd) {
  const auto request = ReadPortRequest();
  unsigned char reply[64];
  for (auto _ : state) {
    Check(send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()),
          "send");
    Check(recv(fd, reply, sizeof reply, 0) == ssize_t(kReplySize), "recv");
    benchmark::DoNotOptimize(reply[8]);
  }
}

void RawEcho(benchmark::State& state) {
  int fds[2];
  Check(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) == 0, "socketpair");
  pid_t child = fork();
  Check(child >= 0, "fork");
  if (child == 0) {
    close(fds[0]);
    unsigned char buf[512];
    // The child answers every request with the same 9 bytes, copying request byte 14 into the
    // value byte, so it does no more work than the sizes need; it ends when the parent closes its
    // end.
    unsigned char reply[kReplySize] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    while (recv(fds[1], buf, sizeof buf, 0) > 0) {
      reply[8] = buf[14];
      if (send(fds[1], reply, sizeof reply, MSG_NOSIGNAL) < 0) break;
    }
    _exit(0);
  }
  // The parent drops the child's end so that closing fds[0] gives the child end-of-file and lets
  // waitpid return.
  close(fds[1]);
  PingPong(state, fds[0]);
  close(fds[0]);
  waitpid(child, nullptr, 0);
}

void RawSimulator(benchmark::State& state) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  Check(fd >= 0, "socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = g_simulator->DevicePath();
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  Check(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "connect");
  // The simulator first sends an 8-byte confirmation whose first byte is 0; a version statement
  // must go back before any request.
  unsigned char confirmation[16];
  Check(recv(fd, confirmation, sizeof confirmation, 0) == 8 && confirmation[0] == 0,
        "the simulator's confirmation of the connection");
  unsigned char statement[rq207::wire::kVersionStatementSize];
  rq207::wire::EncodeVersionStatement(statement);
  Check(send(fd, statement, sizeof statement, MSG_NOSIGNAL) == sizeof statement,
        "the version statement");
  PingPong(state, fd);
  close(fd);
}

void LibraryInb(benchmark::State& state) {
  HANDLE card = RQ207_OpenDevice(0);
  Check(card != INVALID_HANDLE_VALUE, "RQ207_OpenDevice");
  for (auto _ : state) {
    int value = RQ207_inb(card, 0);
    if (value < 0) {
      state.SkipWithError("RQ207_inb failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  RQ207_CloseDevice(card);
}

// Wall-clock time, because each call mostly waits on another process and this thread's CPU time
// would miss that wait.
BENCHMARK(RawEcho)->UseRealTime();
BENCHMARK(RawSimulator)->UseRealTime();
BENCHMARK(LibraryInb)->UseRealTime();

// Keeps the console output and remembers each benchmark's time per call.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // A median always replaces the stored figure; a plain run fills it only when the name has none
  // yet.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions the median stands for the benchmark; otherwise its one run.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.iterations > 0;
      if (median || (single && !perCall.count(run.run_name.function_name)))
        perCall[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  // Time per call by function name, in the unit the reporter adjusts to.
  std::map<std::string, double> perCall;
};

}  // namespace

int main(int argc, char** argv) {
  // A write to a peer that has gone then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  Simulator simulator;
  g_simulator = &simulator;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // A benchmark filtered out of the run reads as 0, and the ratios are printed only when all three
  // ran.
  auto find = [&](const char* prefix) {
    auto it = reporter.perCall.find(prefix);
    return it == reporter.perCall.end() ? 0.0 : it->second;
  };
  const double lib = find("LibraryInb"), echo = find("RawEcho"), sim = find("RawSimulator");
  if (lib > 0 && echo > 0 && sim > 0) {
    std::printf("\nRQ207_inb / raw echo ping-pong:        %.3f\n", lib / echo);
    std::printf("RQ207_inb / raw client to rq207sim:    %.3f\n", lib / sim);
  }
  return 0;
}
