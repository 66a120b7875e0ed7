// SPDX-License-Identifier: MIT
// DeviceIoControl over the socket: the request message byte for byte, the
// reply rules (malformed replies fail and leave the caller's buffer alone),
// argument checks, a peer that goes away, and many threads on one handle.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "device_fixture.h"

namespace rq207::testing {
namespace {

std::vector<std::uint8_t> Le32(std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  wire::WriteLe32(value, bytes.data());
  return bytes;
}

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return bytes;
}

using Transport = DeviceTest;

TEST_F(Transport, SendsOneMessageWithHeaderAndInputAndCopiesExactlyTheReply) {
  const struct {
    const char* label;
    DWORD code;
    std::vector<std::uint8_t> input;
    DWORD offered;
    std::vector<std::uint8_t> reply;
  } cases[] = {
      {"information request", wire::kInfoRequestCode,
       Concat({{1}, std::vector<std::uint8_t>(wire::kInfoRequestSize - 1)}), wire::kReplyCapacity,
       Pattern(wire::kMaxReplyData, 'A')},
      {"port request, 3-byte reply",
       wire::kPortRequestCode,
       Pattern(wire::kPortRequestSize, wire::kReadPortCommand),
       wire::kReplyCapacity,
       {0x5A, 0x01, 0x02}},
      {"byte order of the header", 0xA1B2C3D4, {0xEE}, 0x0102, {}},
      {"no input, nothing offered", kCode, {}, 0, {}},
      {"largest input and output", kCode, Pattern(4096, 3), 4096, Pattern(4096, 9)},
  };
  std::vector<std::uint8_t> output(4096 + 16);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    driver_->Queue(FakeReply::Success(c.reply));
    const std::size_t before = driver_->Requests().size();
    std::fill(output.begin(), output.end(), kUntouched);
    DWORD returned = 0xDEAD;
    const BOOL ok = DeviceIoControl(
        handle_, c.code, c.input.empty() ? nullptr : const_cast<std::uint8_t*>(c.input.data()),
        static_cast<DWORD>(c.input.size()), c.offered == 0 ? nullptr : output.data(), c.offered,
        &returned, nullptr);
    ASSERT_EQ(ok, TRUE) << "last error " << GetLastError();
    EXPECT_EQ(returned, c.reply.size());
    EXPECT_TRUE(std::equal(c.reply.begin(), c.reply.end(), output.begin()));
    EXPECT_TRUE(std::all_of(output.begin() + static_cast<std::ptrdiff_t>(c.reply.size()),
                            output.end(), [](std::uint8_t b) { return b == kUntouched; }));

    const auto requests = driver_->Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().bytes,
              Concat({Le32(c.code), Le32(static_cast<std::uint32_t>(c.input.size())),
                      Le32(c.offered), c.input}));
  }
}

TEST_F(Transport, InvalidArgumentsFailBeforeAnythingIsSent) {
  std::vector<std::uint8_t> input(4097, 1);
  std::vector<std::uint8_t> output(4097, kUntouched);
  DWORD returned = 0xDEAD;
  alignas(8) unsigned char overlapped[64] = {};
  const struct {
    const char* label;
    void* input;
    DWORD input_size;
    void* output;
    DWORD output_size;
    DWORD* returned;
    LPOVERLAPPED overlapped;
  } cases[] = {
      {"overlapped", input.data(), 1, output.data(), 1, &returned,
       reinterpret_cast<LPOVERLAPPED>(overlapped)},
      {"no byte counter", input.data(), 1, output.data(), 1, nullptr, nullptr},
      {"input above 4096 bytes", input.data(), 4097, output.data(), 1, &returned, nullptr},
      {"output above 4096 bytes", input.data(), 1, output.data(), 4097, &returned, nullptr},
      {"input length without a buffer", nullptr, 1, output.data(), 1, &returned, nullptr},
      {"output length without a buffer", input.data(), 1, nullptr, 1, &returned, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(DeviceIoControl(handle_, kCode, c.input, c.input_size, c.output, c.output_size,
                              c.returned, c.overlapped),
              FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(returned, 0xDEADu);
  EXPECT_EQ(output[0], kUntouched);
  // The driver answers requests in order, so once this one is answered any
  // message sent above would have been recorded before it.
  std::array<std::uint8_t, 4> small;
  ASSERT_EQ(Call(handle_, {9}, small, &returned), TRUE);
  EXPECT_EQ(driver_->Requests().size(), 1u);
}

TEST_F(Transport, BadRepliesFailAndLeaveTheCallerBufferAlone) {
  const struct {
    const char* label;
    FakeReply reply;
    DWORD error;
  } cases[] = {
      {"4-byte header", FakeReply::Raw({0, 0, 0, 0}), ERROR_GEN_FAILURE},
      {"7-byte header", FakeReply::Raw({0, 0, 0, 0, 0, 0, 0}), ERROR_GEN_FAILURE},
      {"count above the 16 offered", FakeReply::Frame(0, 17, Pattern(17, 1)), ERROR_GEN_FAILURE},
      {"count 4, 2 bytes follow", FakeReply::Frame(0, 4, {1, 2}), ERROR_GEN_FAILURE},
      {"count 2, 4 bytes follow", FakeReply::Frame(0, 2, {1, 2, 3, 4}), ERROR_GEN_FAILURE},
      {"count 0, 1 byte follows", FakeReply::Frame(0, 0, {1}), ERROR_GEN_FAILURE},
      {"larger than any reply", FakeReply::Raw(Pattern(9000, 0)), ERROR_GEN_FAILURE},
      {"general failure status", FakeReply::Failure(31), 31},
      {"invalid function status", FakeReply::Failure(1), 1},
      {"failure status with bytes", FakeReply::Frame(87, 2, {1, 2}), 87},
      {"any status value", FakeReply::Failure(0xC0000010), 0xC0000010},
  };
  std::array<std::uint8_t, 16> output;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    driver_->Queue(c.reply);
    output.fill(kUntouched);
    DWORD returned = 0xDEAD;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Call(handle_, {1, 2, 3}, output, &returned), FALSE);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(returned, 0xDEADu);
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](auto b) { return b == kUntouched; }));

    // Message boundaries hold: the next request gets its own reply.
    driver_->Queue(FakeReply::Success({0x42}));
    ASSERT_EQ(Call(handle_, {4}, output, &returned), TRUE) << "last error " << GetLastError();
    EXPECT_EQ(returned, 1u);
    EXPECT_EQ(output[0], 0x42);
  }
}

// Default action for SIGPIPE while a test runs, so a write to a dead peer
// that raised it would end the test process. (Linux raises none for
// SOCK_SEQPACKET; other systems may, hence MSG_NOSIGNAL in the stand-in.)
class DefaultSigpipe {
 public:
  DefaultSigpipe() { previous_ = signal(SIGPIPE, SIG_DFL); }
  ~DefaultSigpipe() { signal(SIGPIPE, previous_); }

 private:
  sighandler_t previous_;
};

// The call that finds its driver gone fails at once; the handle stays
// valid, and its next call connects to the device again.
TEST_F(Transport, PeerThatGoesAwayFailsTheCallAndTheNextCallConnectsAgain) {
  DefaultSigpipe sigpipe;
  const struct {
    const char* label;
    bool hang_up_during_call;  // otherwise between calls
  } cases[] = {{"hang-up while the reply is awaited", true}, {"hang-up between calls", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const HANDLE handle = OpenDevicePath(R"(\\.\dev0)");
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    std::array<std::uint8_t, 8> output;
    DWORD returned = 0;
    ASSERT_EQ(Call(handle, {1}, output, &returned), TRUE);
    if (c.hang_up_during_call)
      driver_->Queue(FakeReply::HangUp());
    else
      driver_->DropConnections();
    output.fill(kUntouched);
    returned = 0xDEAD;
    EXPECT_EQ(Call(handle, {2}, output, &returned), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(returned, 0xDEADu);
    EXPECT_EQ(output[0], kUntouched);

    const int connections = driver_->Connections();
    driver_->Queue(FakeReply::Success({0x42}));
    ASSERT_EQ(Call(handle, {3}, output, &returned), TRUE) << "last error " << GetLastError();
    EXPECT_EQ(output[0], 0x42);
    EXPECT_EQ(driver_->Connections(), connections + 1);
    EXPECT_EQ(driver_->Requests().back().connection, connections);
    EXPECT_EQ(CloseHandle(handle), TRUE);
  }
}

// Connecting again is an open like any other: a device directory that
// others could have filled since is refused, and the call after it tries
// again.
TEST_F(Transport, ConnectingAgainKeepsTheOpensTrustChecks) {
  std::array<std::uint8_t, 8> output;
  DWORD returned = 0;
  driver_->DropConnections();
  EXPECT_EQ(Call(handle_, {1}, output, &returned), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  ASSERT_EQ(chmod(runtime_.DeviceDir().c_str(), 0777), 0);
  EXPECT_EQ(Call(handle_, {2}, output, &returned), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_EQ(chmod(runtime_.DeviceDir().c_str(), 0700), 0);
  EXPECT_EQ(Call(handle_, {3}, output, &returned), TRUE) << "last error " << GetLastError();
  EXPECT_EQ(driver_->Connections(), 2);
}

// A driver in a child process that serves one connection: it answers the
// first request, reports each request on `report`, then waits to be killed.
[[noreturn]] void ServeUntilKilled(const std::string& path, int ready, int report) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0)
    _exit(1);
  (void)!write(ready, "r", 1);
  const int connection = accept(listener, nullptr, nullptr);
  std::uint8_t served[wire::kConfirmationSize];
  wire::EncodeConfirmation(wire::kStatusSuccess, served);
  (void)send(connection, served, sizeof served, MSG_NOSIGNAL);
  unsigned char buffer[256];
  (void)recv(connection, buffer, sizeof buffer, 0);  // the version statement, not answered
  for (int request = 0; recv(connection, buffer, sizeof buffer, 0) > 0; ++request) {
    if (request == 0) {
      const unsigned char reply[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0x77};
      (void)send(connection, reply, sizeof reply, MSG_NOSIGNAL);
    }
    (void)!write(report, "q", 1);
  }
  for (;;) pause();
}

TEST(DriverProcess, KilledMidSessionFailsCallsAtOnceWithoutSigpipe) {
  DefaultSigpipe sigpipe;
  ScopedRuntimeDir runtime;
  const std::string path = runtime.DeviceSocket("dev0").string();
  int ready[2];
  int report[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) ServeUntilKilled(path, ready[1], report[1]);
  struct KillOnExit {  // so a failed assertion leaves no process behind
    pid_t pid;
    ~KillOnExit() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  close(ready[1]);
  close(report[1]);
  char signal_byte;
  ASSERT_EQ(read(ready[0], &signal_byte, 1), 1);

  const HANDLE handle = OpenDevicePath(R"(\\.\dev0)");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::array<std::uint8_t, 8> output;
  output.fill(0);
  DWORD returned = 0;
  const std::vector<std::uint8_t> input = {1};
  ASSERT_EQ(DeviceIoControl(handle, wire::kPortRequestCode, const_cast<std::uint8_t*>(input.data()),
                            1, output.data(), 8, &returned, nullptr),
            TRUE);
  EXPECT_EQ(returned, 1u);
  EXPECT_EQ(output[0], 0x77);
  EXPECT_EQ(read(report[0], &signal_byte, 1), 1);

  // The second request reaches the driver, which dies before it answers.
  BOOL in_flight_result = TRUE;
  DWORD in_flight_error = ERROR_SUCCESS;
  output.fill(0xCC);
  std::thread caller([&] {
    in_flight_result =
        DeviceIoControl(handle, wire::kPortRequestCode, const_cast<std::uint8_t*>(input.data()), 1,
                        output.data(), 8, &returned, nullptr);
    in_flight_error = GetLastError();
  });
  EXPECT_EQ(read(report[0], &signal_byte, 1), 1);
  kill(child, SIGKILL);
  EXPECT_EQ(waitpid(child, nullptr, 0), child);
  reaper.pid = -1;
  caller.join();
  EXPECT_EQ(in_flight_result, FALSE);
  EXPECT_EQ(in_flight_error, ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(output[0], 0xCC);

  // Later calls connect again, and fail as an open of a socket nobody
  // listens on, every time.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(
        DeviceIoControl(handle, wire::kPortRequestCode, const_cast<std::uint8_t*>(input.data()), 1,
                        output.data(), 8, &returned, nullptr),
        FALSE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(CloseHandle(handle), TRUE);
  close(ready[0]);
  close(report[0]);
}

// Eight threads share one handle; every reply carries the caller's own
// request back, so a reply delivered to the wrong thread shows.
TEST_F(Transport, ThreadsSharingAHandleEachGetTheirOwnReply) {
  driver_->SetHandler([](const ReceivedRequest& request) {
    std::vector<std::uint8_t> reply = request.input;
    for (std::uint8_t& byte : reply) byte = static_cast<std::uint8_t>(byte ^ 0xA5);
    return FakeReply::Success(reply);
  });
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 300;
  std::atomic<int> failures = 0;
  std::atomic<int> crossed = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        const std::vector<std::uint8_t> input = {static_cast<std::uint8_t>(t),
                                                 static_cast<std::uint8_t>(i),
                                                 static_cast<std::uint8_t>(i >> 8), 0x3C};
        std::array<std::uint8_t, 8> output;
        DWORD returned = 0;
        if (!Call(handle_, input, output, &returned)) {
          ++failures;
          continue;
        }
        bool mine = returned == input.size();
        for (std::size_t k = 0; mine && k < input.size(); ++k)
          mine = output[k] == (input[k] ^ 0xA5);
        if (!mine) ++crossed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(crossed, 0);
  const auto requests = driver_->Requests();
  EXPECT_EQ(requests.size(), std::size_t{kThreads * kCallsPerThread});
  for (const ReceivedRequest& request : requests) ASSERT_EQ(request.connection, 0);
}

}  // namespace
}  // namespace rq207::testing

namespace rq207::testing {
namespace {

// A signal the program handles, with its handler installed without
// SA_RESTART, as an interactive tool would.
struct HandledSignal {
  static void Ignore(int) {}
  explicit HandledSignal(int number) : number_(number) {
    struct sigaction action {};
    action.sa_handler = Ignore;
    sigemptyset(&action.sa_mask);
    sigaction(number_, &action, &previous_);
  }
  ~HandledSignal() { sigaction(number_, &previous_, nullptr); }
  int number_;
  struct sigaction previous_ {};
};

// A reply that comes late, with signals arriving while the caller waits for
// it, is still the call's reply: a handled signal never fails a healthy call.
TEST_F(Transport, HandledSignalsDuringAWaitDoNotFailTheCall) {
  HandledSignal usr1(SIGUSR1);
  std::atomic<bool> replied = false;
  driver_->SetHandler([&](const ReceivedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    replied = true;
    return FakeReply::Success({0x42});
  });
  const pthread_t caller_thread = pthread_self();
  std::thread signaller([&] {
    while (!replied) {
      pthread_kill(caller_thread, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::array<std::uint8_t, 8> output;
  DWORD returned = 0;
  const BOOL result = Call(handle_, {1}, output, &returned);
  const DWORD error = GetLastError();
  signaller.join();
  EXPECT_EQ(result, TRUE) << "error " << error;
  EXPECT_EQ(returned, 1u);
  EXPECT_EQ(output[0], 0x42);
}

// A driver that never answers holds a call for the request time-out only:
// the call fails with ERROR_SEM_TIMEOUT and its connection ends (the driver
// sees it close, so it never carries the request out, and no late reply can
// be read), while the handle stays valid: the next call connects again and
// gets its own reply.
TEST_F(Transport, ARequestNobodyAnswersTimesOutAndTheNextCallConnectsAgain) {
  driver_->Queue(FakeReply::NoAnswer());
  std::array<std::uint8_t, 8> output;
  output.fill(kUntouched);
  DWORD returned = 0xDEAD;
  auto call = std::async(std::launch::async, [&] {
    const BOOL result = Call(handle_, {1}, output, &returned);
    return std::make_pair(result, GetLastError());
  });
  // Far above the documented time-out; closing the handle releases a call
  // that would wait forever, so the test ends either way.
  const bool ended = call.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!ended) CloseHandle(handle_), handle_ = INVALID_HANDLE_VALUE;
  const auto [result, error] = call.get();
  ASSERT_TRUE(ended) << "the call waited without a bound";
  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(error, ERROR_SEM_TIMEOUT);
  EXPECT_EQ(returned, 0xDEADu);
  EXPECT_EQ(output[0], kUntouched);

  driver_->Queue(FakeReply::Success({0x42}));
  ASSERT_EQ(Call(handle_, {2}, output, &returned), TRUE) << "last error " << GetLastError();
  EXPECT_EQ(returned, 1u);
  EXPECT_EQ(output[0], 0x42);
  const auto requests = driver_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].connection, 1) << "the request went out on the timed-out connection";
  EXPECT_EQ(driver_->VersionStatements(), 2) << "the new connection is set up as an open's";
}

}  // namespace
}  // namespace rq207::testing
