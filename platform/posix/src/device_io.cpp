// SPDX-License-Identifier: MIT
// CreateFileA, DeviceIoControl and CloseHandle with their Win32 meaning, over
// the transport of docs/device-protocol.md: "\\.\NAME" is an AF_UNIX
// SOCK_SEQPACKET connection to the socket DIR/NAME, and each control request
// is one request message answered by one reply message.
//
// Handles are not file descriptors. The stand-in plays the part of the
// kernel's handle table, so the table below is process-wide: a fixed array of
// slots, each holding the connection's descriptor, a generation number and a
// lock that keeps one request in flight. A HANDLE value encodes
//
//   (generation << 12) | (slot << 2)
//
// Its two low bits are always clear (as with Win32 handles), so it is never
// INVALID_HANDLE_VALUE, and the generation is never 0, so it is never NULL.
// Closing a handle moves its slot to the next generation at once, so the
// closed value (and any value never handed out) fails every lookup with
// ERROR_INVALID_HANDLE before a descriptor is touched, even when the
// descriptor's number has since been reused by an unrelated file. A value
// could only recur after its slot's generation wraps (2^52 closes of one
// slot on a 64-bit system, 2^20 on a 32-bit one).
//
// Closing while another thread is inside DeviceIoControl on the same handle:
// every call pins its slot (a user count, under the table lock) before it
// uses the descriptor. CloseHandle invalidates the handle and, when the slot
// is pinned, only shutdown()s the socket, which makes the pending send/recv
// fail at once; the last call to unpin the slot close()s the descriptor. So a
// descriptor number is never released while a call may still use it.
//
// A call waits for its reply at most kRequestTimeout, the time a Windows
// driver would give a device before failing the request with
// STATUS_IO_TIMEOUT: past it the call fails with ERROR_SEM_TIMEOUT, what
// Windows reports for that status. A late reply could no longer be told from
// the reply to the next request, so the timed-out connection is closed: the
// driver drops the request unanswered (it changes nothing). A call that
// finds its driver gone fails with ERROR_DEVICE_NOT_CONNECTED, and its
// connection is closed too. Either way the handle stays valid, as a Windows
// device handle does after a failed request: the next call on it first
// connects to the same device path again, with every check and the
// confirmation of an open, inside its own bound, and fails as an open would
// if that does not work (the call after it tries again). So a program rides
// out a slow answer or a restarted driver without reopening. Signals never
// cut a wait short: a handled signal is retried through, so it cannot make
// a healthy call fail.
//
// A handle belongs to the process that opened it. A child made by fork()
// inherits the table and the descriptors, but every call it makes on an
// inherited handle fails with ERROR_INVALID_HANDLE before touching the
// socket it shares with its parent (a request of the child's could
// otherwise take the parent's reply); CloseHandle in the child closes only
// the child's copy of the descriptor.
//
// Only the caller's own driver, or the system's, is trusted with the card.
// Before connecting, CreateFileA refuses a device directory that someone
// else could have filled: a symlink, one owned by neither the caller's
// effective user nor root, or one that group or others may write. After
// connecting it asks the kernel who listens (SO_PEERCRED) and refuses any
// peer that runs as neither of those two. The directory is checked by path,
// so it could still be swapped between the check and connect(); the peer
// check is what closes that gap, since it names the process actually
// reached. Both refusals report ERROR_ACCESS_DENIED.
//
// An open is served, not merely connected: after connect() the stand-in
// waits for the driver's confirmation message (status 0), and fails the open
// with the status of a refusal, or as "nobody serves" when the connection
// ends unconfirmed (the driver had no room for it, or the device went away).
// Connect and confirmation together wait at most kOpenTimeout, for a
// listener whose queue is full or a driver that does not confirm, then the
// open fails with ERROR_BUSY instead of holding the caller. A confirmation
// of another protocol version fails the open with ERROR_REVISION_MISMATCH;
// a confirmed connection's first message states the caller's version.
//
// DeviceIoControl allocates nothing: the request goes out straight from the
// caller's buffer and the reply arrives in a fixed buffer on the stack,
// which bounds both lengths by kMaxPayload.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>

#include "rq207_device_directory.h"
#include "rq207_wire.h"

namespace {

constexpr DWORD kMaxPayload = 4096;  // largest input, and output offered, per request
// Connect plus confirmation, for a listener with a full queue or a driver
// that does not confirm.
constexpr std::chrono::milliseconds kOpenTimeout{2000};
// Sending a request and receiving its reply. Far above what a healthy driver
// takes (microseconds) and above any delay the tests give the simulator.
constexpr std::chrono::milliseconds kRequestTimeout{3000};
using Clock = std::chrono::steady_clock;
using rq207::wire::kReplyHeaderSize;
using rq207::wire::kRequestHeaderSize;

// The stand-in's error codes and the card's reply statuses are the same
// Windows numbers: a status passes through to GetLastError() unchanged.
static_assert(ERROR_SUCCESS == rq207::wire::kStatusSuccess);
static_assert(ERROR_INVALID_FUNCTION == rq207::wire::kStatusInvalidFunction);
static_assert(ERROR_GEN_FAILURE == rq207::wire::kStatusGeneralFailure);
static_assert(ERROR_INVALID_PARAMETER == rq207::wire::kStatusInvalidParameter);

constexpr unsigned kTagBits = 2;
constexpr unsigned kSlotBits = 10;
constexpr size_t kSlotCount = size_t{1} << kSlotBits;
constexpr unsigned kGenerationShift = kTagBits + kSlotBits;
constexpr uintptr_t kMaxGeneration = UINTPTR_MAX >> kGenerationShift;

// Where a handle's connection goes, kept so that a call can connect again.
struct DeviceAddress {
  sockaddr_un socket;
  size_t directory_length;  // of socket.sun_path, the device directory's part
};

struct Slot {
  bool issued = false;  // holds a handle: open, or closed with calls still in flight
  bool open = false;    // a handle is issued and not closed yet
  int fd = -1;          // the connection; -1 while there is none
  uintptr_t generation = 1;
  unsigned users = 0;  // calls that currently use the slot
  pid_t owner = 0;     // the process that opened the handle
  DeviceAddress address{};
  std::mutex io;  // one request in flight per handle
};

struct HandleTable {
  std::mutex lock;  // guards every Slot field but io
  std::array<Slot, kSlotCount> slots;
  size_t next = 0;  // where the search for a free slot starts (spreads reuse)
};

constinit HandleTable g_table;

HANDLE EncodeHandle(size_t slot, uintptr_t generation) {
  return reinterpret_cast<HANDLE>((generation << kGenerationShift) | (slot << kTagBits));
}

// The slot a handle value names, if it is an open handle; call with the lock held.
Slot* FindOpenSlot(HANDLE handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  if ((value & ((uintptr_t{1} << kTagBits) - 1)) != 0) return nullptr;
  Slot& slot = g_table.slots[(value >> kTagBits) & (kSlotCount - 1)];
  const uintptr_t generation = value >> kGenerationShift;
  if (!slot.open || generation != slot.generation) return nullptr;
  return &slot;
}

void Retire(Slot& slot) {
  slot.open = false;
  slot.generation = slot.generation == kMaxGeneration ? 1 : slot.generation + 1;
}

// Stores a connected descriptor in a free slot; the handle, or nullptr when
// the table is full.
HANDLE IssueHandle(int fd, const DeviceAddress& address) {
  std::lock_guard guard(g_table.lock);
  for (size_t i = 0; i < kSlotCount; ++i) {
    const size_t index = (g_table.next + i) % kSlotCount;
    Slot& slot = g_table.slots[index];
    if (slot.issued) continue;
    slot.issued = true;
    slot.open = true;
    slot.fd = fd;
    slot.owner = getpid();
    slot.address = address;
    g_table.next = (index + 1) % kSlotCount;
    return EncodeHandle(index, slot.generation);
  }
  return nullptr;
}

// Pins the slot of an open handle of this process for one call; nullptr for
// any other value.
Slot* PinSlot(HANDLE handle) {
  std::lock_guard guard(g_table.lock);
  Slot* slot = FindOpenSlot(handle);
  if (slot == nullptr || slot->owner != getpid()) return nullptr;
  ++slot->users;
  return slot;
}

// The slot's connection (-1 for none), or nothing when the handle was closed
// meanwhile.
std::optional<int> CurrentConnection(const Slot& slot, HANDLE handle) {
  std::lock_guard guard(g_table.lock);
  if (FindOpenSlot(handle) != &slot) return std::nullopt;
  return slot.fd;
}

// Makes `fd` the handle's connection; false (and `fd` is the caller's to
// close) when the handle was closed while it connected.
bool AttachConnection(Slot& slot, HANDLE handle, int fd) {
  std::lock_guard guard(g_table.lock);
  if (FindOpenSlot(handle) != &slot) return false;
  slot.fd = fd;
  return true;
}

// Closes the handle's connection `fd`, so the next call connects afresh.
void DropConnection(Slot& slot, int fd) {
  {
    std::lock_guard guard(g_table.lock);
    if (slot.fd != fd) return;
    slot.fd = -1;
  }
  close(fd);
}

void UnpinSlot(Slot& slot) {
  int fd_to_close = -1;
  {
    std::lock_guard guard(g_table.lock);
    if (--slot.users == 0 && !slot.open) {
      fd_to_close = slot.fd;
      slot.fd = -1;
      slot.issued = false;
    }
  }
  if (fd_to_close != -1) close(fd_to_close);
}

// fork() copies the table as it is at that moment, with the locks of calls
// that other threads had under way: the table lock is held across fork(),
// and the child starts with no call in flight, so no lock it inherits is
// held by a thread it does not have.
void BeforeFork() { g_table.lock.lock(); }
void AfterForkInParent() { g_table.lock.unlock(); }
void AfterForkInChild() {
  for (Slot& slot : g_table.slots) {
    if (slot.users == 0) continue;
    slot.users = 0;
    new (&slot.io) std::mutex;
    if (!slot.open) {  // was being closed in the parent: the child's copy goes now
      if (slot.fd != -1) close(slot.fd);
      slot.fd = -1;
      slot.issued = false;
    }
  }
  g_table.lock.unlock();
}
[[maybe_unused]] const int g_fork_handlers =
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ECONNREFUSED:
    case EPROTOTYPE:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
    case ENOBUFS:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case ESHUTDOWN:
      return ERROR_DEVICE_NOT_CONNECTED;
    case EMSGSIZE:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Builds the socket address of a device path "\\.\NAME"; ERROR_SUCCESS or
// the error to report.
DWORD DeviceSocketAddress(const char* path, DeviceAddress* device) {
  sockaddr_un* address = &device->socket;
  static constexpr char kPrefix[] = "\\\\.\\";
  if (strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return ERROR_PATH_NOT_FOUND;
  const char* name = path + (sizeof kPrefix - 1);
  if (*name == '\0' || strchr(name, '/') != nullptr || strcmp(name, ".") == 0 ||
      strcmp(name, "..") == 0)
    return ERROR_INVALID_NAME;

  const char* base = rq207::wire::DeviceDirectoryParent();
  const char* directory_name = rq207::wire::kDeviceDirectoryName;
  // Never truncate: a cut-off name could name another socket.
  const size_t length = strlen(base) + strlen(directory_name) + strlen("/") + strlen(name);
  if (length >= sizeof address->sun_path) return ERROR_FILENAME_EXCED_RANGE;

  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  char* end = stpcpy(address->sun_path, base);
  end = stpcpy(end, directory_name);
  device->directory_length = static_cast<size_t>(end - address->sun_path);
  end = stpcpy(end, "/");
  stpcpy(end, name);
  return ERROR_SUCCESS;
}

bool TrustedOwner(uid_t owner) { return owner == geteuid() || owner == 0; }

// Whether only a trusted owner can have put the sockets into `directory`;
// ERROR_SUCCESS or the error to report. lstat, so a symlink is seen as one.
// Reading and searching by others is fine: neither lets them add a socket,
// and a system-wide driver's directory must be searchable by its users.
DWORD CheckDeviceDirectory(const char* directory) {
  struct stat info;
  if (lstat(directory, &info) != 0) return ErrorFromErrno(errno);
  if (S_ISLNK(info.st_mode)) return ERROR_ACCESS_DENIED;
  if (!S_ISDIR(info.st_mode)) return ERROR_PATH_NOT_FOUND;
  if (!TrustedOwner(info.st_uid) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// Whether the process listening at the other end of `fd` is trusted;
// ERROR_SUCCESS or the error to report.
DWORD CheckPeer(int fd) {
  ucred peer;
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return ErrorFromErrno(errno);
  if (size != sizeof peer) return ERROR_GEN_FAILURE;
  return TrustedOwner(peer.uid) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Waits until `fd` is ready for `events` (or has an error or hang-up to
// report) or `deadline` passes; false on the deadline. Signals are waited
// through, with the time that is left.
bool WaitUntilReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready = {fd, events, 0};
    const int result = poll(&ready, 1, static_cast<int>(left.count()));
    if (result > 0) return true;
    if (result < 0 && errno != EINTR) return true;  // the next send/recv reports it
  }
}

// Runs the non-blocking socket call `attempt` (a send or receive with
// MSG_DONTWAIT) until it does not want to wait, waiting for `events` in
// between, at most until `deadline`. Returns its result (errno set when
// negative), or nothing when the deadline passed first.
template <typename Attempt>
std::optional<ssize_t> UntilDeadline(int fd, short events, Clock::time_point deadline,
                                     Attempt attempt) {
  for (;;) {
    const ssize_t result = attempt();
    if (result >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return result;
    if (!WaitUntilReady(fd, events, deadline)) return std::nullopt;
  }
}

// Reads the driver's confirmation of a fresh connection, waiting until
// `deadline`; ERROR_SUCCESS once the driver serves it, or the error the open
// fails with.
DWORD AwaitConfirmation(int fd, Clock::time_point deadline) {
  std::uint8_t message[rq207::wire::kConfirmationSize + 1];
  const std::optional<ssize_t> outcome = UntilDeadline(fd, POLLIN, deadline, [&] {
    return recv(fd, message, sizeof message, MSG_DONTWAIT | MSG_TRUNC);
  });
  if (!outcome) return ERROR_BUSY;
  const ssize_t received = *outcome;
  // Closed or reset before a confirmation: the driver had no room for the
  // connection, or the device went away while the open waited in its queue.
  if (received == 0 || (received < 0 && (errno == ECONNRESET || errno == EPIPE)))
    return ERROR_FILE_NOT_FOUND;
  if (received < 0) return ErrorFromErrno(errno);
  if (static_cast<size_t>(received) != rq207::wire::kConfirmationSize) return ERROR_GEN_FAILURE;
  // A driver of another version frames its messages its own way: nothing
  // it says, not even its status, can be relied on.
  if (rq207::wire::ReadLe32(message + 4) != rq207::wire::kProtocolVersion)
    return ERROR_REVISION_MISMATCH;
  return rq207::wire::ReadLe32(message);
}

// Connects to the device socket, waiting for room in a full queue at most
// until `deadline`; ERROR_SUCCESS or the error to report. SO_SNDTIMEO
// bounds a Unix socket's connect; a signal that cuts the wait short (with
// or without SA_RESTART, since the wait has a timeout) leaves the socket
// unconnected, so the connect is simply made again with the time left.
DWORD ConnectWithin(int fd, const sockaddr_un& address, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ERROR_BUSY;
    const timeval wait = {static_cast<time_t>(left.count() / 1000000),
                          static_cast<suseconds_t>(left.count() % 1000000)};
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0)
      return ErrorFromErrno(errno);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      return ERROR_SUCCESS;
    if (errno == EINTR) continue;
    if (errno == EISCONN) return ERROR_SUCCESS;
    // EAGAIN: the queue stayed full.
    return errno == EAGAIN || errno == EWOULDBLOCK ? ERROR_BUSY : ErrorFromErrno(errno);
  }
}

// Opens a served connection to the device at `address`: the directory and
// peer checks, the connect and the driver's confirmation, then the
// caller's version statement, all within `deadline`. The descriptor in
// `connection`, or the error the open fails with.
DWORD Connect(const DeviceAddress& address, Clock::time_point deadline, int* connection) {
  char directory[sizeof address.socket.sun_path];
  memcpy(directory, address.socket.sun_path, address.directory_length);
  directory[address.directory_length] = '\0';
  if (const DWORD error = CheckDeviceDirectory(directory); error != ERROR_SUCCESS) return error;

  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return ErrorFromErrno(errno);
  DWORD error = ConnectWithin(fd, address.socket, deadline);
  if (error == ERROR_SUCCESS) error = CheckPeer(fd);
  if (error == ERROR_SUCCESS) error = AwaitConfirmation(fd, deadline);
  if (error == ERROR_SUCCESS) {
    std::uint8_t statement[rq207::wire::kVersionStatementSize];
    rq207::wire::EncodeVersionStatement(statement);
    // A fresh connection has room for it; it fails only when the driver
    // has gone again, as for a connection it closed unconfirmed.
    if (send(fd, statement, sizeof statement, MSG_DONTWAIT | MSG_NOSIGNAL) !=
        static_cast<ssize_t>(sizeof statement))
      error = ERROR_FILE_NOT_FOUND;
  }
  if (error != ERROR_SUCCESS) {
    close(fd);
    return error;
  }
  *connection = fd;
  return ERROR_SUCCESS;
}

// The one place that talks to the socket: sends one request message, waits
// for one reply message and validates it. Copies the reply into `output`
// only when the whole call succeeds. ERROR_SUCCESS or the error to report.
DWORD Exchange(int fd, DWORD code, const void* input, DWORD input_length, void* output,
               DWORD output_length, DWORD* returned, Clock::time_point deadline) {
  std::uint8_t header[kRequestHeaderSize];
  rq207::wire::WriteLe32(code, header);
  rq207::wire::WriteLe32(input_length, header + 4);
  rq207::wire::WriteLe32(output_length, header + 8);
  iovec request[2] = {{header, sizeof header}, {const_cast<void*>(input), input_length}};
  msghdr request_message = {};
  request_message.msg_iov = request;
  request_message.msg_iovlen = input_length == 0 ? 1 : 2;

  const std::optional<ssize_t> sent_outcome = UntilDeadline(fd, POLLOUT, deadline, [&] {
    return sendmsg(fd, &request_message, MSG_NOSIGNAL | MSG_DONTWAIT);
  });
  if (!sent_outcome) return ERROR_SEM_TIMEOUT;
  const ssize_t sent = *sent_outcome;
  if (sent < 0) return ErrorFromErrno(errno);
  if (static_cast<size_t>(sent) != sizeof header + input_length) return ERROR_GEN_FAILURE;

  std::uint8_t reply[kReplyHeaderSize + kMaxPayload];
  iovec reply_buffer = {reply, sizeof reply};
  msghdr reply_message = {};
  reply_message.msg_iov = &reply_buffer;
  reply_message.msg_iovlen = 1;
  const std::optional<ssize_t> received_outcome = UntilDeadline(
      fd, POLLIN, deadline, [&] { return recvmsg(fd, &reply_message, MSG_DONTWAIT); });
  if (!received_outcome) return ERROR_SEM_TIMEOUT;
  const ssize_t received = *received_outcome;
  if (received < 0) return ErrorFromErrno(errno);
  // 0 is the end of the connection (an empty message would be malformed anyway).
  if (received == 0) return ERROR_DEVICE_NOT_CONNECTED;
  if ((reply_message.msg_flags & MSG_TRUNC) != 0) return ERROR_GEN_FAILURE;
  const auto size = static_cast<size_t>(received);
  if (size < kReplyHeaderSize) return ERROR_GEN_FAILURE;

  const uint32_t status = rq207::wire::ReadLe32(reply);
  if (status != ERROR_SUCCESS) return status;
  const uint32_t count = rq207::wire::ReadLe32(reply + 4);
  if (count > output_length || size != kReplyHeaderSize + count) return ERROR_GEN_FAILURE;
  if (count != 0) memcpy(output, reply + kReplyHeaderSize, count);
  *returned = count;
  return ERROR_SUCCESS;
}

// One request on the pinned slot of `handle`, connecting first when the
// handle has no connection; ERROR_SUCCESS or the error to report. Runs with
// the slot's io lock held.
DWORD Call(Slot& slot, HANDLE handle, DWORD code, const void* input, DWORD input_length,
           void* output, DWORD output_length, DWORD* returned) {
  const Clock::time_point deadline = Clock::now() + kRequestTimeout;
  // The handle may have been closed while this call waited for its turn.
  const std::optional<int> current = CurrentConnection(slot, handle);
  if (!current) return ERROR_INVALID_HANDLE;
  int fd = *current;
  if (fd == -1) {
    // The last connection timed out or its driver went away: connect again
    // as an open does, within this call's bound.
    const Clock::time_point open_deadline = std::min(deadline, Clock::now() + kOpenTimeout);
    if (const DWORD error = Connect(slot.address, open_deadline, &fd); error != ERROR_SUCCESS)
      return error;
    if (!AttachConnection(slot, handle, fd)) {
      close(fd);
      return ERROR_INVALID_HANDLE;
    }
  }
  const DWORD error =
      Exchange(fd, code, input, input_length, output, output_length, returned, deadline);
  // A timed-out connection may still carry the late reply, and a dead one
  // carries nothing: neither serves another request.
  if (error == ERROR_SEM_TIMEOUT || error == ERROR_DEVICE_NOT_CONNECTED) DropConnection(slot, fd);
  return error;
}

HANDLE FailOpen(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

extern "C" {

// Access, share mode, security attributes, flags and template carry no
// meaning for a device connection; only opening an existing device exists.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD, HANDLE) {
  if (lpFileName == nullptr || dwCreationDisposition != OPEN_EXISTING)
    return FailOpen(ERROR_INVALID_PARAMETER);
  DeviceAddress address;
  if (const DWORD error = DeviceSocketAddress(lpFileName, &address); error != ERROR_SUCCESS)
    return FailOpen(error);
  // The connect waits for a listener whose queue is full only for a bounded
  // time, and the confirmation only for what is left of it: long enough for
  // a driver busy with a burst of opens to catch up, but a squatter that
  // never accepts, or a driver that is stopped, cannot hold the caller. Out
  // of time, the open fails as busy, as a Windows device that refuses
  // another open does.
  int fd = -1;
  if (const DWORD error = Connect(address, Clock::now() + kOpenTimeout, &fd);
      error != ERROR_SUCCESS)
    return FailOpen(error);
  const HANDLE handle = IssueHandle(fd, address);
  if (handle == nullptr) {
    close(fd);
    return FailOpen(ERROR_TOO_MANY_OPEN_FILES);
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                            DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                            LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  // No overlapped I/O; without it Windows requires the byte counter.
  if (lpOverlapped != nullptr || lpBytesReturned == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (nInBufferSize > kMaxPayload || nOutBufferSize > kMaxPayload ||
      (nInBufferSize != 0 && lpInBuffer == nullptr) ||
      (nOutBufferSize != 0 && lpOutBuffer == nullptr))
    return Fail(ERROR_INVALID_PARAMETER);

  Slot* slot = PinSlot(hDevice);
  if (slot == nullptr) return Fail(ERROR_INVALID_HANDLE);
  DWORD error;
  {
    std::lock_guard in_flight(slot->io);
    error = Call(*slot, hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                 nOutBufferSize, lpBytesReturned);
  }
  UnpinSlot(*slot);
  if (error != ERROR_SUCCESS) return Fail(error);
  return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
  int fd_to_close = -1;
  {
    std::lock_guard guard(g_table.lock);
    Slot* slot = FindOpenSlot(hObject);
    if (slot == nullptr) return Fail(ERROR_INVALID_HANDLE);
    Retire(*slot);
    if (slot->owner != getpid()) {
      // Inherited through fork(): close this process's copy of the
      // descriptor only. A shutdown() would end the parent's connection.
      fd_to_close = slot->fd;
      slot->fd = -1;
      slot->issued = false;
    } else if (slot->users == 0) {
      fd_to_close = slot->fd;
      slot->fd = -1;
      slot->issued = false;
    } else if (slot->fd != -1) {
      // Calls in flight fail at once; the last of them closes the descriptor.
      shutdown(slot->fd, SHUT_RDWR);
    }
  }
  if (fd_to_close != -1) close(fd_to_close);
  return TRUE;
}

}  // extern "C"
