// SPDX-License-Identifier: MIT
// A listener that never accepts, with its queue full, must not hold
// CreateFileA: after a short bounded wait the open fails with ERROR_BUSY. Such a listener may be
// a driver that cannot keep up, or a same-user process squatting on a
// device's name after the simulator unplugged it.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "wait_until.h"

namespace rq207::testing {
namespace {

// Closes descriptors when the test ends, however it ends.
struct Descriptors {
  std::vector<int> fds;
  ~Descriptors() {
    for (const int fd : fds)
      if (fd >= 0) close(fd);
  }
};

// A listener on "\\.\dev0" whose queue is full, accepting nothing until told.
class FullQueue {
 public:
  explicit FullQueue(const ScopedRuntimeDir& runtime) {
    const std::string path = runtime.DeviceSocket("dev0").string();
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    held_.fds.push_back(listener_);
    if (listener_ < 0 || bind(listener_, Raw(), sizeof address_) != 0 || listen(listener_, 0) != 0)
      return;
    for (int i = 0; i < 64 && !full_; ++i) {
      const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      held_.fds.push_back(fd);
      if (connect(fd, Raw(), sizeof address_) != 0) full_ = errno == EAGAIN;
    }
  }
  bool full() const { return full_; }

  // Accepts every connection that arrives until `done` holds or `until`
  // passes, confirming each (the fillers too, which never read it), so a
  // waiting open gets served.
  void ServeUntil(std::chrono::steady_clock::time_point until, const std::function<bool()>& done) {
    std::uint8_t served[wire::kConfirmationSize];
    wire::EncodeConfirmation(wire::kStatusSuccess, served);
    while (!done() && std::chrono::steady_clock::now() < until) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      held_.fds.push_back(fd);
      (void)send(fd, served, sizeof served, MSG_NOSIGNAL);
    }
  }

 private:
  const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&address_); }
  sockaddr_un address_ = {};
  int listener_ = -1;
  bool full_ = false;
  Descriptors held_;
};

// A signal the program handles arrives while the open waits for room in a
// full queue: the open waits it through and is served once the driver
// accepts, within its bound, with or without SA_RESTART.
TEST(DevicePath, AHandledSignalDoesNotCutAnOpenShort) {
  for (const int flags : {0, SA_RESTART}) {
    SCOPED_TRACE(flags == 0 ? "without SA_RESTART" : "with SA_RESTART");
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = [](int) {};
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    ScopedRuntimeDir runtime;
    FullQueue queue(runtime);
    ASSERT_TRUE(queue.full());
    std::promise<pthread_t> opener_thread;
    auto open = std::async(std::launch::async, [&] {
      opener_thread.set_value(pthread_self());
      const HANDLE handle = OpenDevicePath(R"(\\.\dev0)");
      const DWORD error = GetLastError();
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
      return std::make_pair(handle, error);
    });
    const pthread_t opener = opener_thread.get_future().get();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pthread_kill(opener, SIGUSR1);
    // The driver catches up 100 ms later and serves what waits.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(300));
    queue.ServeUntil(start + std::chrono::seconds(5), [&] {
      return open.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    const auto [handle, error] = open.get();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << "error " << error;
  }
}

TEST(DevicePath, OpenOfAListenerWithAFullQueueFailsBusy) {
  ScopedRuntimeDir runtime;
  Descriptors held;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string path = runtime.DeviceSocket("dev0").string();
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);

  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  held.fds.push_back(listener);
  ASSERT_EQ(bind(listener, raw, sizeof address), 0) << std::strerror(errno);
  ASSERT_EQ(listen(listener, 0), 0) << std::strerror(errno);
  // Fill the queue: connect until the kernel says it is full.
  bool full = false;
  for (int i = 0; i < 64 && !full; ++i) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    held.fds.push_back(fd);
    if (connect(fd, raw, sizeof address) != 0) {
      ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
      full = true;
    }
  }
  ASSERT_TRUE(full) << "the listener's queue never filled up";

  auto open = std::async(std::launch::async, [] {
    const HANDLE handle = OpenDevicePath(R"(\\.\dev0)");
    const DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return std::make_pair(handle, error);
  });
  // Watchdog: an open that blocks is released by closing the listener (its
  // connect then fails), so the test ends either way.
  const bool answered = open.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!answered) shutdown(listener, SHUT_RDWR), close(listener), held.fds.front() = -1;
  const auto [handle, error] = open.get();
  ASSERT_TRUE(answered) << "CreateFileA blocked on a listener that never accepts";
  EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_BUSY);
}

}  // namespace
}  // namespace rq207::testing

namespace rq207::testing {
namespace {

// An open returns a handle only once the driver has confirmed that it
// serves the connection; what the driver says instead decides the error.
TEST(DeviceOpen, SucceedsOnlyOnceTheDriverConfirmsTheConnection) {
  std::uint8_t refusal[wire::kConfirmationSize];
  wire::EncodeConfirmation(wire::kStatusTooManyOpenFiles, refusal);
  std::uint8_t served[wire::kConfirmationSize];
  wire::EncodeConfirmation(wire::kStatusSuccess, served);
  // Version 2's confirmation: status 0 and a second field of 0.
  const std::vector<std::uint8_t> version2_served(wire::kConfirmationSize, 0);
  struct Case {
    const char* label;
    std::optional<std::vector<std::uint8_t>> confirmation;
    DWORD error;  // ERROR_SUCCESS: the open succeeds
  };
  const std::vector<Case> cases = {
      {"confirmed", std::vector<std::uint8_t>(served, served + sizeof served), ERROR_SUCCESS},
      {"confirmed by a driver of protocol version 2", version2_served, ERROR_REVISION_MISMATCH},
      {"refused, out of descriptors", std::vector<std::uint8_t>(refusal, refusal + sizeof refusal),
       ERROR_TOO_MANY_OPEN_FILES},
      {"never confirmed", std::nullopt, ERROR_BUSY},
      {"confirmation of the wrong size", std::vector<std::uint8_t>{0, 0, 0, 0}, ERROR_GEN_FAILURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedRuntimeDir runtime;
    FakeDriver driver(runtime.DeviceSocket("dev0"));
    driver.SetConfirmation(c.confirmation);
    auto open = std::async(std::launch::async, [] {
      const HANDLE handle = OpenDevicePath(R"(\\.\dev0)");
      return std::make_pair(handle, GetLastError());
    });
    // Far above the open's bound; the driver's end releases a stuck open.
    const bool answered = open.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!answered) driver.DropConnections();
    const auto [handle, error] = open.get();
    EXPECT_TRUE(answered) << "the open waited without a bound";
    if (c.error == ERROR_SUCCESS) {
      ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "error " << error;
      EXPECT_TRUE(
          WaitUntil([&] { return driver.VersionStatements() == 1; }, std::chrono::seconds(10)))
          << "a served connection states the caller's version first";
      EXPECT_EQ(CloseHandle(handle), TRUE);
    } else {
      EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
      EXPECT_EQ(error, c.error);
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    EXPECT_TRUE(driver.Requests().empty()) << "an open sends no request";
  }
}

// A connection the driver closes without confirming it (it had no room, or
// the device went away while the open waited) is an open that failed, as
// for a device nobody serves.
TEST(DeviceOpen, AConnectionClosedUnconfirmedFailsTheOpen) {
  ScopedRuntimeDir runtime;
  FakeDriver driver(runtime.DeviceSocket("dev0"));
  driver.SetConfirmation(std::nullopt);
  auto open = std::async(std::launch::async, [] {
    const HANDLE handle = OpenDevicePath(R"(\\.\dev0)");
    return std::make_pair(handle, GetLastError());
  });
  ASSERT_TRUE(driver.WaitForConnections(1));
  driver.DropConnections();
  const auto [handle, error] = open.get();
  EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace rq207::testing
