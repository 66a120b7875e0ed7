// SPDX-License-Identifier: MIT
// Handle values: only open handles reach a descriptor. Stale, never issued
// and twice-closed values fail with ERROR_INVALID_HANDLE and touch nothing,
// closing a handle while a call is in flight ends that call cleanly, and a
// handle inherited through fork() is not the child's to use.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device_fixture.h"

namespace rq207::testing {
namespace {

// This process's client end of a connection to `socket_path` (unnamed
// itself, its peer named socket_path), or -1 unless there is exactly one.
int FindClientDescriptor(const std::filesystem::path& socket_path) {
  int found = -1;
  int matches = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_un local = {};
    sockaddr_un peer = {};
    socklen_t local_length = sizeof local;
    socklen_t peer_length = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
        local.sun_family != AF_UNIX || local_length > sizeof(sa_family_t))
      continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) continue;
    if (socket_path != peer.sun_path) continue;
    found = fd;
    ++matches;
  }
  return matches == 1 ? found : -1;
}

// An ordinary file whose content shows whether anything wrote to it.
class VictimFile {
 public:
  explicit VictimFile(const std::filesystem::path& path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~VictimFile() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  // Moves the file to descriptor number `number` (closing what was there).
  bool MoveTo(int number) {
    if (fd_ == number) return true;
    if (dup2(fd_, number) != number) return false;
    close(fd_);
    fd_ = number;
    return true;
  }
  bool StillOpen() const { return fcntl(fd_, F_GETFD) != -1; }
  off_t Size() const {
    struct stat status = {};
    return fstat(fd_, &status) == 0 ? status.st_size : -1;
  }

 private:
  int fd_;
};

using Handles = DeviceTest;

TEST_F(Handles, StaleHandleLeavesTheFileThatReusedItsDescriptorAlone) {
  const int stale_number = FindClientDescriptor(driver_->SocketPath());
  ASSERT_GE(stale_number, 0);
  const HANDLE stale = handle_;
  ASSERT_EQ(CloseHandle(stale), TRUE);
  handle_ = INVALID_HANDLE_VALUE;

  VictimFile file(runtime_.Path() / "victim");
  ASSERT_TRUE(file.MoveTo(stale_number));

  std::array<std::uint8_t, 8> output;
  output.fill(kUntouched);
  DWORD returned = 0xDEAD;
  EXPECT_EQ(Call(stale, {'P', 'O', 'I', 'S', 'O', 'N'}, output, &returned), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CloseHandle(stale), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(file.StillOpen());
  EXPECT_EQ(file.Size(), 0);

  // A new handle is a new value; the old one stays dead beside it.
  handle_ = OpenDevicePath(R"(\\.\dev0)");
  ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
  EXPECT_NE(handle_, stale);
  EXPECT_EQ(Call(handle_, {1}, output, &returned), TRUE);
  EXPECT_EQ(Call(stale, {2}, output, &returned), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  const auto requests = driver_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].input, std::vector<std::uint8_t>{1});
  EXPECT_EQ(file.Size(), 0);
}

TEST_F(Handles, NeverIssuedValuesAreRejectedWithoutTouchingAnyDescriptor) {
  VictimFile file(runtime_.Path() / "victim");
  ASSERT_GE(file.fd(), 0);
  const auto issued = reinterpret_cast<std::uintptr_t>(handle_);
  const std::uintptr_t high_bit = std::uintptr_t{1} << (8 * sizeof(std::uintptr_t) - 2);
  const struct {
    const char* label;
    HANDLE value;
  } cases[] = {
      {"null", nullptr},
      {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE},
      {"descriptor number of an open file", reinterpret_cast<HANDLE>(std::intptr_t{file.fd()})},
      {"issued value + 1", reinterpret_cast<HANDLE>(issued + 1)},
      {"issued value + 2", reinterpret_cast<HANDLE>(issued + 2)},
      {"issued value + 4", reinterpret_cast<HANDLE>(issued + 4)},
      {"issued value with a high bit flipped", reinterpret_cast<HANDLE>(issued ^ high_bit)},
  };
  std::array<std::uint8_t, 8> output;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    output.fill(kUntouched);
    DWORD returned = 0xDEAD;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Call(c.value, {'P', 'O', 'I', 'S', 'O', 'N'}, output, &returned), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(returned, 0xDEADu);
    EXPECT_EQ(output[0], kUntouched);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CloseHandle(c.value), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_TRUE(file.StillOpen());
  EXPECT_EQ(file.Size(), 0);

  // The one real handle was not disturbed by any of this.
  DWORD returned = 0;
  EXPECT_EQ(Call(handle_, {1}, output, &returned), TRUE);
  EXPECT_EQ(driver_->Requests().size(), 1u);
}

TEST_F(Handles, SecondCloseFails) {
  EXPECT_EQ(CloseHandle(handle_), TRUE);
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(CloseHandle(handle_), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  handle_ = INVALID_HANDLE_VALUE;
}

// Values are never reused, and a closed value stays dead while the table's
// slots (its own among them) are recycled for new handles.
TEST_F(Handles, ClosedValuesStayDeadWhileTheirSlotsAreReused) {
  const HANDLE stale = handle_;
  ASSERT_EQ(CloseHandle(stale), TRUE);
  handle_ = INVALID_HANDLE_VALUE;
  std::set<HANDLE> seen = {stale};
  int stale_accepted = 0;
  std::array<std::uint8_t, 8> output;
  DWORD returned = 0;
  for (int i = 0; i < 3000; ++i) {
    const HANDLE handle = OpenDevicePath(R"(\\.\dev0)");
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "open " << i << ", last error " << GetLastError();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(seen.insert(handle).second) << "value reused at open " << i;
    if (Call(stale, {0xEE}, output, &returned) != FALSE || GetLastError() != ERROR_INVALID_HANDLE)
      ++stale_accepted;
    ASSERT_EQ(CloseHandle(handle), TRUE);
  }
  EXPECT_EQ(stale_accepted, 0);
}

TEST_F(Handles, EachHandleIsItsOwnConnectionThatChildProgramsDoNotInherit) {
  const int descriptor = FindClientDescriptor(driver_->SocketPath());
  ASSERT_GE(descriptor, 0);
  EXPECT_NE(fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0);

  const HANDLE second = OpenDevicePath(R"(\\.\dev0)");
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  std::array<std::uint8_t, 8> output;
  DWORD returned = 0;
  ASSERT_EQ(Call(handle_, {1}, output, &returned), TRUE);
  ASSERT_EQ(Call(second, {2}, output, &returned), TRUE);
  EXPECT_EQ(CloseHandle(handle_), TRUE);
  handle_ = INVALID_HANDLE_VALUE;
  ASSERT_EQ(Call(second, {3}, output, &returned), TRUE);
  EXPECT_EQ(CloseHandle(second), TRUE);

  const auto requests = driver_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].connection, requests[1].connection);
  EXPECT_EQ(requests[1].connection, requests[2].connection);
}

// The table holds 1024 handles; one more fails cleanly (or the process runs
// out of descriptors first, which reports the same error), and a slot freed
// by a close is usable again.
TEST_F(Handles, FullTableFailsTheOpenUntilAHandleIsClosed) {
  rlimit limit = {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 2200) GTEST_SKIP() << "needs 2200 descriptors, has " << limit.rlim_cur;
  std::vector<HANDLE> handles;
  DWORD error = ERROR_SUCCESS;
  for (int i = 0; i < 1100; ++i) {
    const HANDLE handle = OpenDevicePath(R"(\\.\dev0)");
    if (handle == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      break;
    }
    handles.push_back(handle);
  }
  EXPECT_EQ(handles.size(), 1023u) << "the fixture holds one more";
  EXPECT_EQ(error, ERROR_TOO_MANY_OPEN_FILES);
  ASSERT_FALSE(handles.empty());
  EXPECT_EQ(CloseHandle(handles.back()), TRUE);
  handles.pop_back();
  const HANDLE reopened = OpenDevicePath(R"(\\.\dev0)");
  EXPECT_NE(reopened, INVALID_HANDLE_VALUE);
  if (reopened != INVALID_HANDLE_VALUE) handles.push_back(reopened);
  for (const HANDLE handle : handles) EXPECT_EQ(CloseHandle(handle), TRUE);
  std::array<std::uint8_t, 8> output;
  DWORD returned = 0;
  EXPECT_EQ(Call(handle_, {1}, output, &returned), TRUE);
}

TEST_F(Handles, CloseDuringACallEndsThatCall) {
  driver_->Queue(FakeReply::NoAnswer());
  std::array<std::uint8_t, 8> output;
  output.fill(kUntouched);
  DWORD returned = 0xDEAD;
  BOOL result = TRUE;
  DWORD error = ERROR_SUCCESS;
  std::thread caller([&] {
    result = Call(handle_, {7}, output, &returned);
    error = GetLastError();
  });
  const bool request_arrived = driver_->WaitForRequests(1);
  EXPECT_EQ(CloseHandle(handle_), TRUE);  // releases the caller even if the wait failed
  caller.join();
  ASSERT_TRUE(request_arrived);
  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(error, ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(returned, 0xDEADu);
  EXPECT_EQ(output[0], kUntouched);

  EXPECT_EQ(Call(handle_, {8}, output, &returned), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CloseHandle(handle_), FALSE);
  handle_ = INVALID_HANDLE_VALUE;
}

// Calls queued behind one in flight give up when the handle is closed
// instead of sending on a closed handle.
TEST_F(Handles, CloseReleasesCallsWaitingForTheirTurn) {
  driver_->Queue(FakeReply::NoAnswer());
  constexpr int kCallers = 4;
  std::atomic<int> succeeded = 0;
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      std::array<std::uint8_t, 8> output;
      DWORD returned = 0;
      if (Call(handle_, {static_cast<std::uint8_t>(i)}, output, &returned)) ++succeeded;
    });
  }
  const bool request_arrived = driver_->WaitForRequests(1);
  EXPECT_EQ(CloseHandle(handle_), TRUE);
  for (std::thread& caller : callers) caller.join();
  handle_ = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(request_arrived);
  EXPECT_EQ(succeeded, 0);
  EXPECT_EQ(driver_->Requests().size(), 1u);
}

// Parent and child loop on one inherited handle, each reading its own port.
// If the child's requests went out on the shared socket, replies would cross
// (either side could read the other's reply). Only the parent's do: every
// child call fails with ERROR_INVALID_HANDLE, and closing the handle in the
// child leaves the parent's connection alone.
TEST_F(Handles, AForkedChildCannotUseItsParentsHandle) {
  // The reply to a port read is a value of that port alone.
  driver_->SetHandler([](const ReceivedRequest& request) {
    const std::uint8_t port = request.input.size() > 2 ? request.input[2] : 0;
    return FakeReply::Success({static_cast<std::uint8_t>(port ^ 0xA0)});
  });
  const auto read_port = [&](std::uint8_t port, std::uint8_t* value) {
    std::vector<std::uint8_t> input(wire::kPortRequestSize, 0);
    input[0] = wire::kReadPortCommand;
    input[2] = port;
    std::array<std::uint8_t, 8> output;
    DWORD returned = 0;
    if (!Call(handle_, input, output, &returned) || returned != 1) return false;
    *value = output[0];
    return true;
  };
  constexpr auto kRunFor = std::chrono::seconds(1);
  struct Tally {
    int calls = 0;
    int failed = 0;
    int failed_as_invalid_handle = 0;
    int wrong = 0;
    int closed = 0;  // CloseHandle's result in the child
  };
  const auto loop = [&](std::uint8_t port, Tally& tally) {
    const auto end = std::chrono::steady_clock::now() + kRunFor;
    while (std::chrono::steady_clock::now() < end) {
      ++tally.calls;
      std::uint8_t value = 0;
      if (!read_port(port, &value)) {
        ++tally.failed;
        if (GetLastError() == ERROR_INVALID_HANDLE) ++tally.failed_as_invalid_handle;
      } else if (value != (port ^ 0xA0)) {
        ++tally.wrong;
      }
    }
  };

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    Tally tally;
    loop(11, tally);
    tally.closed = CloseHandle(handle_);
    (void)!write(report[1], &tally, sizeof tally);
    _exit(0);
  }
  close(report[1]);
  Tally parent;
  loop(10, parent);
  Tally child_tally;
  const ssize_t got = read(report[0], &child_tally, sizeof child_tally);
  close(report[0]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof child_tally)) << "the child reported nothing";

  EXPECT_GT(parent.calls, 0);
  EXPECT_EQ(parent.failed, 0);
  EXPECT_EQ(parent.wrong, 0);
  EXPECT_GT(child_tally.calls, 0);
  EXPECT_EQ(child_tally.failed_as_invalid_handle, child_tally.calls);
  EXPECT_EQ(child_tally.wrong, 0);
  EXPECT_EQ(child_tally.closed, TRUE);
  for (const ReceivedRequest& request : driver_->Requests())
    ASSERT_EQ(request.input.at(2), 10) << "a request of the child's reached the driver";

  // The parent's connection survived the child's close and its exit.
  std::uint8_t value = 0;
  ASSERT_TRUE(read_port(10, &value)) << "last error " << GetLastError();
  EXPECT_EQ(value, 10 ^ 0xA0);
  EXPECT_EQ(driver_->Connections(), 1);
}

}  // namespace
}  // namespace rq207::testing
