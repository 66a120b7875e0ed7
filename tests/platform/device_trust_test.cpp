// SPDX-License-Identifier: MIT
// Who may serve a device: CreateFileA opens only a socket in a directory that
// nobody but the caller or root can fill, served by a process that runs as
// the caller or as root. Anything else is an impostor that would see every
// request and could forge every reply, so the open fails with
// ERROR_ACCESS_DENIED.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "device_fixture.h"

namespace rq207::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 1234;  // neither root, nor the caller, nor nobody

bool IsRoot() { return geteuid() == 0; }

// Takes `uid` as real, effective and saved user (and the same number as group).
bool BecomeUser(uid_t uid) {
  return setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0;
}

// Kills and reaps a child process when the test ends, however it ends.
struct ChildReaper {
  pid_t pid = -1;
  ~ChildReaper() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// A device listener in a child process running as `uid`. It binds the socket
// first (the device directory may be closed to `uid`), then takes the user's
// identity and only then listens: the kernel records the credentials a
// client sees at listen(). Every request is answered with one byte, 0x77.
[[noreturn]] void ListenAs(const std::string& path, uid_t uid, int ready) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  const bool listening =
      listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      BecomeUser(uid) && listen(listener, 4) == 0;
  (void)!write(ready, listening ? "r" : "f", 1);
  if (!listening) _exit(1);
  for (;;) {
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    std::uint8_t served[wire::kConfirmationSize];
    wire::EncodeConfirmation(wire::kStatusSuccess, served);
    (void)send(connection, served, sizeof served, MSG_NOSIGNAL);
    unsigned char request[256];
    // The caller's version statement is not answered.
    (void)recv(connection, request, sizeof request, 0);
    while (recv(connection, request, sizeof request, 0) > 0) {
      const unsigned char reply[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0x77};
      (void)send(connection, reply, sizeof reply, MSG_NOSIGNAL);
    }
    close(connection);
  }
}

// Starts ListenAs in a child; true once it listens. `reaper` ends it.
bool StartListener(const fs::path& socket, uid_t uid, ChildReaper& reaper) {
  int ready[2];
  if (pipe(ready) != 0) return false;
  reaper.pid = fork();
  if (reaper.pid == 0) ListenAs(socket.string(), uid, ready[1]);
  close(ready[1]);
  char state = 0;
  const bool listening = reaper.pid > 0 && read(ready[0], &state, 1) == 1 && state == 'r';
  close(ready[0]);
  return listening;
}

// Opens "\\.\dev0" and, when that works, makes one request on it; the open's
// error, ERROR_SUCCESS when the device opened and answered 0x77.
DWORD OpenAndAsk() {
  const HANDLE handle = OpenDevicePath(R"(\\.\dev0)");
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  unsigned char input[1] = {wire::kReadPortCommand};
  unsigned char output[8] = {};
  DWORD returned = 0;
  const BOOL answered = DeviceIoControl(handle, wire::kPortRequestCode, input, sizeof input, output,
                                        sizeof output, &returned, nullptr);
  CloseHandle(handle);
  return answered && returned == 1 && output[0] == 0x77 ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

// OpenAndAsk in a child process running as `uid`; its result.
DWORD OpenAndAskAs(uid_t uid) {
  int result[2];
  if (pipe(result) != 0) return ERROR_GEN_FAILURE;
  ChildReaper caller;
  caller.pid = fork();
  if (caller.pid == 0) {
    const DWORD error = BecomeUser(uid) ? OpenAndAsk() : 0xBADBADu;
    (void)!write(result[1], &error, sizeof error);
    _exit(0);
  }
  close(result[1]);
  DWORD error = ERROR_GEN_FAILURE;
  if (caller.pid < 0 || read(result[0], &error, sizeof error) != sizeof error)
    error = ERROR_GEN_FAILURE;
  close(result[0]);
  return error;
}

struct DirectoryCase {
  const char* label;
  std::function<void(const fs::path& directory)> arrange;
  DWORD error;  // ERROR_SUCCESS: the device opens
};

std::function<void(const fs::path&)> Mode(mode_t mode) {
  return [mode](const fs::path& directory) { ASSERT_EQ(chmod(directory.c_str(), mode), 0); };
}

// Each case serves "\\.\dev0" from a driver of the caller's own, then changes
// the device directory. A refused directory is refused before connecting, so
// whoever listens there never even sees a connection.
void ExpectDirectoryCases(const std::vector<DirectoryCase>& cases) {
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedRuntimeDir runtime;
    FakeDriver driver(runtime.DeviceSocket("dev0"));
    c.arrange(runtime.DeviceDir());
    SetLastError(0xDEAD);
    const HANDLE handle = OpenDevicePath(R"(\\.\dev0)");
    if (c.error == ERROR_SUCCESS) {
      ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "last error " << GetLastError();
      EXPECT_EQ(CloseHandle(handle), TRUE);
      EXPECT_TRUE(driver.WaitForConnections(1));
    } else {
      EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(driver.Connections(), 0);
    }
  }
}

TEST(DeviceTrust, RefusesADirectoryOthersCouldWriteOrReplace) {
  const auto move_away = [](const fs::path& directory) {
    fs::rename(directory, directory.string() + ".real");
  };
  ExpectDirectoryCases({
      {"private (0700)", Mode(0700), ERROR_SUCCESS},
      {"others may search and read (0755)", Mode(0755), ERROR_SUCCESS},
      {"group may read (0750)", Mode(0750), ERROR_SUCCESS},
      {"group may write (0770)", Mode(0770), ERROR_ACCESS_DENIED},
      {"group may only write (0720)", Mode(0720), ERROR_ACCESS_DENIED},
      {"others may only write (0702)", Mode(0702), ERROR_ACCESS_DENIED},
      {"everyone may write (0777)", Mode(0777), ERROR_ACCESS_DENIED},
      {"everyone may write, sticky (1777)", Mode(01777), ERROR_ACCESS_DENIED},
      {"symlink to a private directory",
       [&](const fs::path& directory) {
         move_away(directory);
         ASSERT_EQ(chmod((directory.string() + ".real").c_str(), 0700), 0);
         fs::create_directory_symlink(directory.string() + ".real", directory);
       },
       ERROR_ACCESS_DENIED},
      {"a file instead of a directory",
       [&](const fs::path& directory) {
         move_away(directory);
         std::ofstream{directory} << "x";
       },
       ERROR_PATH_NOT_FOUND},
      {"no directory (no driver has started)", move_away, ERROR_FILE_NOT_FOUND},
  });
}

TEST(DeviceTrust, RefusesADirectoryOfAnotherUser) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to hand the directory to another user";
  const auto owned_by_nobody = [](mode_t mode) {
    return [mode](const fs::path& directory) {
      ASSERT_EQ(chown(directory.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chmod(directory.c_str(), mode), 0);
    };
  };
  ExpectDirectoryCases({
      {"owned by nobody, private (0700)", owned_by_nobody(0700), ERROR_ACCESS_DENIED},
      {"owned by nobody, others may read (0755)", owned_by_nobody(0755), ERROR_ACCESS_DENIED},
  });
}

// The socket sits in the caller's own private directory; only the identity
// of the process listening on it differs.
TEST(DeviceTrust, RefusesAListenerOfAnotherUser) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to run a listener as another user";
  const struct {
    const char* label;
    uid_t listener;
    DWORD error;
  } cases[] = {
      {"listener runs as nobody", kNobody, ERROR_ACCESS_DENIED},
      {"listener runs as the caller", geteuid(), ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedRuntimeDir runtime;
    ASSERT_EQ(chmod(runtime.DeviceDir().c_str(), 0700), 0);
    ChildReaper listener;
    ASSERT_TRUE(StartListener(runtime.DeviceSocket("dev0"), c.listener, listener));
    SetLastError(0xDEAD);
    EXPECT_EQ(OpenAndAsk(), c.error);
  }
}

// A system-wide driver runs as root in a root-owned directory that others
// may search, and serves a socket that others may connect to. An ordinary
// user (nobody here) may use it, and its own driver, but no third user's.
TEST(DeviceTrust, OrdinaryUserTrustsRootAndItself) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to run a caller and listeners as other users";
  const struct {
    const char* label;
    uid_t listener;
    DWORD error;
  } cases[] = {
      {"listener runs as root", 0, ERROR_SUCCESS},
      {"listener runs as the caller", kNobody, ERROR_SUCCESS},
      {"listener runs as a third user", kOtherUser, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedRuntimeDir runtime;
    ASSERT_EQ(chmod(runtime.Path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(runtime.DeviceDir().c_str(), 0755), 0);
    ChildReaper listener;
    ASSERT_TRUE(StartListener(runtime.DeviceSocket("dev0"), c.listener, listener));
    ASSERT_EQ(chmod(runtime.DeviceSocket("dev0").c_str(), 0666), 0);
    EXPECT_EQ(OpenAndAskAs(kNobody), c.error);
  }
}

}  // namespace
}  // namespace rq207::testing
