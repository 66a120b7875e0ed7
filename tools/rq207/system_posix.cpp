// SPDX-License-Identifier: MIT
// What the rq207 tool needs from a POSIX system: signals that set the
// interrupt flag and wake a sleep through a pipe, the watchdog that cuts off
// a device call an interrupt waits for, and what the device directory and
// socket say about a failed open.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "rq207_device_directory.h"
#include "rq207_wire.h"
#include "system.h"

namespace rq207cli {

namespace {

volatile sig_atomic_t g_interrupted = 0;
// A signal writes one byte here, so a sleeping poll() wakes at once.
int g_wakePipe[2] = {-1, -1};
// And posts this, which starts the interrupt watchdog's clock.
sem_t g_interruptPosted;
int g_interruptedStatus = 0;

// The handle an interrupt may close, and whether one was ever set.
std::mutex g_handleLock;
HANDLE g_interruptibleHandle = INVALID_HANDLE_VALUE;
HANDLE g_closedByInterrupt = INVALID_HANDLE_VALUE;
bool g_handleEverSet = false;
std::function<void()> g_hardExitWriter;  // under g_handleLock

void OnSignal(int /*signal*/) {
  const int savedErrno = errno;
  if (g_interrupted == 0) sem_post(&g_interruptPosted);  // async-signal-safe
  g_interrupted = 1;
  const char byte = 1;
  if (g_wakePipe[1] >= 0) (void)!write(g_wakePipe[1], &byte, 1);
  errno = savedErrno;
}

void WriteError(const char* text) { (void)!write(STDERR_FILENO, text, strlen(text)); }

// Runs on a thread of its own: waits for the first interrupt, then cuts off
// a device call that keeps the command from ending (see system.h).
void InterruptWatchdog() {
  while (sem_wait(&g_interruptPosted) != 0) {
  }
  const auto interrupted = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(interrupted + kInterruptGrace);
  bool handleUsed = false;
  {
    std::lock_guard guard(g_handleLock);
    handleUsed = g_handleEverSet;
    if (g_interruptibleHandle != INVALID_HANDLE_VALUE) {
      RQ207_CloseDevice(g_interruptibleHandle);
      g_closedByInterrupt = g_interruptibleHandle;
      g_interruptibleHandle = INVALID_HANDLE_VALUE;
    }
  }
  std::this_thread::sleep_until(interrupted + kInterruptDeadline);
  {
    std::lock_guard guard(g_handleLock);
    if (g_hardExitWriter) g_hardExitWriter();
  }
  WriteError(handleUsed ? "rq207: interrupted; the device did not answer in time\n"
                        : "rq207: interrupted while opening the device; nothing was written\n");
  _exit(g_interruptedStatus);
}

}  // namespace

namespace os {
bool LocalTime(std::time_t seconds, std::tm& out) { return localtime_r(&seconds, &out) != nullptr; }
bool UtcTime(std::time_t seconds, std::tm& out) { return gmtime_r(&seconds, &out) != nullptr; }
}  // namespace os

void InstallInterruptHandler(int interruptedStatus) {
  g_interruptedStatus = interruptedStatus;
  if (sem_init(&g_interruptPosted, 0, 0) == 0) std::thread(InterruptWatchdog).detach();
  if (g_wakePipe[0] < 0 && pipe(g_wakePipe) == 0) {
    for (const int fd : g_wakePipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // Restarted, so that a signal never cuts a write to stdout short; poll()
  // in SleepUntil is never restarted, and the pipe wakes it anyway.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool Interrupted() { return g_interrupted != 0; }

void SetHardExitWriter(std::function<void()> writer) {
  std::lock_guard guard(g_handleLock);
  g_hardExitWriter = std::move(writer);
}

void SetInterruptibleHandle(HANDLE handle) {
  std::lock_guard guard(g_handleLock);
  g_interruptibleHandle = handle;
  if (handle != INVALID_HANDLE_VALUE) g_handleEverSet = true;
}

bool InterruptCutOffTheDevice() {
  std::lock_guard guard(g_handleLock);
  return g_closedByInterrupt != INVALID_HANDLE_VALUE;
}

void CloseInterruptibleHandle(HANDLE handle) {
  {
    std::lock_guard guard(g_handleLock);
    if (handle == g_interruptibleHandle) {
      g_interruptibleHandle = INVALID_HANDLE_VALUE;
    } else if (handle == g_closedByInterrupt) {
      return;  // closed by the interrupt already
    }
  }
  RQ207_CloseDevice(handle);
}

void SleepUntil(std::chrono::steady_clock::time_point deadline) {
  while (!Interrupted()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd wake{g_wakePipe[0], POLLIN, 0};
    const int timeout = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    if (poll(&wake, g_wakePipe[0] >= 0 ? 1 : 0, timeout) > 0) {
      char drain[16];
      while (read(g_wakePipe[0], drain, sizeof drain) > 0) {
      }
    }
  }
}

// The stand-in keeps its error code to itself.
std::optional<SystemError> TakeLastSystemError() { return std::nullopt; }

namespace {

// What to do about a socket directory that is missing, or out of reach.
constexpr const char* kStartASimulator =
    "start rq207sim (or the system-wide rq207sim service), or set XDG_RUNTIME_DIR to the "
    "directory where one serves";
constexpr const char* kGetAccess =
    "join the group rq207 to use the system-wide simulator, or set XDG_RUNTIME_DIR to a "
    "directory of your own and start rq207sim there";

// errno values that only mean "not yet" inside a call: a failed call that
// left one did not say why it failed.
bool IsReason(int error) {
  return error != 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR &&
         error != EINPROGRESS;
}

// Why `path` could not be looked at, with what to do where there is something.
std::string Unreachable(const std::string& path, int error) {
  if (error == EACCES) return "cannot reach " + path + ": permission denied; " + kGetAccess;
  return "cannot reach " + path + ": " + strerror(error);
}

// The library's directory rules (docs/device-protocol.md, "Who may serve a
// device"), as a reason when `directory` breaks one; empty when it keeps them.
std::string DirectoryDistrusted(const std::string& directory, const struct stat& status) {
  if (S_ISLNK(status.st_mode) || !S_ISDIR(status.st_mode)) {
    return directory + " is not a directory (the library does not follow a link there)";
  }
  if (status.st_uid != geteuid() && status.st_uid != 0) {
    return directory + " belongs to user " + std::to_string(status.st_uid) +
           ": the library trusts only a directory of this user or root";
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return directory + " has mode " + mode +
           ": the library does not trust a directory that group or others may write; make it "
           "0700";
  }
  return {};
}

}  // namespace
DeviceHint ExamineDevice(int index, bool openFailed, int error) {
  // Where the Linux stand-in looks for device `index` (docs/device-protocol.md).
  const std::string directory = rq207::wire::DefaultDeviceDirectory();
  const std::string socketPath = rq207::wire::DeviceSocketPath(directory, index);
  struct stat status {};
  if (lstat(directory.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return {"no directory " + directory + ": no simulator serves there; " + kStartASimulator,
              true};
    }
    return {Unreachable(directory, errno), false};
  }
  if (std::string distrusted = DirectoryDistrusted(directory, status); !distrusted.empty()) {
    return {distrusted, false};
  }
  if (stat(socketPath.c_str(), &status) != 0) {
    if (errno == ENOENT) return {"no device socket " + socketPath, true};
    return {Unreachable(socketPath, errno), false};
  }
  if (!S_ISSOCK(status.st_mode)) return {socketPath + " is not a socket", false};
  if (!openFailed) return {};
  // The socket is there; the library's error says why it did not open,
  // where it left one.
  if (!IsReason(error)) {
    return {"no simulator answers on " + socketPath +
                ": it is busy or stopped, it has ended, or it is not served by this user or root",
            false};
  }
  switch (error) {
    case EBUSY:
      return {"the simulator on " + socketPath +
                  " did not confirm the open in time: it is busy or stopped",
              false};
    case EACCES:
      return {socketPath + " is served by neither this user nor root", false};
    case ENOENT:
    case ECONNREFUSED:
      return {"nothing serves " + socketPath + " (a simulator that ended left it)", false};
    default:
      return {socketPath + ": " + strerror(error), false};
  }
}

}  // namespace rq207cli
