// A listener that never accepts, with its queue full, must not hold
// CreateFileA: after a short bounded wait the open fails with ERROR_BUSY. Such a listener may be
// a driver that cannot keep up, or a same-user process squatting on a
// device's name after the simulator unplugged it.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <vector>

#include "device_fixture.h"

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
  struct Case {
    const char* label;
    std::optional<std::vector<std::uint8_t>> confirmation;
    DWORD error;  // ERROR_SUCCESS: the open succeeds
  };
  const std::vector<Case> cases = {
      {"confirmed", std::vector<std::uint8_t>(wire::kConfirmationSize, 0), ERROR_SUCCESS},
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
      EXPECT_EQ(CloseHandle(handle), TRUE);
    } else {
      EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
      EXPECT_EQ(error, c.error);
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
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
