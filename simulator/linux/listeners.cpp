// SPDX-License-Identifier: MIT
// The socket files and their listeners, and the caps that keep the daemon's
// connections within its descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "directory_advice.h"
#include "server_impl.h"

namespace rq207sim {
namespace {

// Descriptors kept out of both caps: a socket and a probe for replug or for
// listening again, one connection being turned away, and some slack.
constexpr std::size_t kDescriptorHeadroom = 8;
// How long the listeners rest when accept fails for lack of descriptors even
// with the spare one (the system-wide table is full).
constexpr std::chrono::milliseconds kAcceptRetryInterval{100};
constexpr int kListenBacklog = 128;

bool MakeAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Descriptors this process has open; `limit` bounds the slow way, used
// only without /proc.
std::size_t OpenDescriptors(std::size_t limit) {
  if (DIR* directory = opendir("/proc/self/fd")) {
    std::size_t count = 0;
    while (const dirent* entry = readdir(directory)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(directory);
    return count - 1;  // the directory stream's own
  }
  std::size_t count = 0;
  for (std::size_t fd = 0; fd < limit; ++fd) {
    if (fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
  }
  return count;
}

}  // namespace

std::string Errno() { return std::strerror(errno); }

namespace {

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

bool PrepareDirectory(const std::string& directory, std::optional<gid_t> group,
                      std::string& error) {
  struct stat info {};
  if (lstat(directory.c_str(), &info) != 0) {
    if (errno != ENOENT || mkdir(directory.c_str(), 0700) != 0 ||
        lstat(directory.c_str(), &info) != 0) {
      const int failure = errno;
      error = "cannot create directory " + directory + ": " + Errno();
      if (failure == EACCES || failure == EPERM || failure == EROFS) {
        error += CannotServeAdvice(directory);
      }
      return false;
    }
  }
  if (!S_ISDIR(info.st_mode)) {
    error = "refusing to serve in " + directory + ": it exists but is not a directory";
    return false;
  }
  if (info.st_uid != geteuid()) {
    error = "refusing to serve in " + directory + ": it is owned by uid " +
            std::to_string(info.st_uid) + ", not by this user (uid " + std::to_string(geteuid()) +
            ")" + CannotServeAdvice(directory);
    return false;
  }
  if (!group) {
    if ((info.st_mode & 077) != 0) {
      error = "refusing to serve in " + directory + ": it is accessible to group or others (mode " +
              ModeText(info.st_mode) + "); run 'chmod 700 " + directory + "' or remove it";
      return false;
    }
    return true;
  }
  // Shared with a group. Whoever may write the directory may put a socket
  // of their own in it, so that is refused outright rather than repaired.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = "refusing to serve in " + directory + ": group or others may write it (mode " +
            ModeText(info.st_mode) + "); run 'chmod 750 " + directory + "' or remove it";
    return false;
  }
  // Changed through a descriptor of the directory checked above, never
  // through a symlink put in its place since.
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat opened {};
  if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev ||
      opened.st_ino != info.st_ino) {
    error = "cannot open directory " + directory + ": " +
            (fd < 0 ? Errno() : std::string("it changed while being checked"));
    if (fd >= 0) close(fd);
    return false;
  }
  if (fchown(fd, static_cast<uid_t>(-1), *group) != 0) {
    error = "cannot give " + directory + " to gid " + std::to_string(*group) + ": " + Errno() +
            " (only root or a member of that group may)";
    close(fd);
    return false;
  }
  if (fchmod(fd, 0750) != 0) {
    error = "cannot open " + directory + " to its group: " + Errno();
    close(fd);
    return false;
  }
  close(fd);
  return true;
}

std::optional<BoundSocket> Listen(const std::string& path, std::optional<gid_t> group,
                                  std::string& error) {
  sockaddr_un address;
  if (!MakeAddress(path, address)) {
    error = "socket path too long: " + path;
    return std::nullopt;
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "socket: " + Errno();
    return std::nullopt;
  }
  // On Linux the socket file takes its mode from the socket at bind time, so
  // nobody else ever sees it with wider permissions.
  if (fchmod(fd, 0600) != 0) {
    error = "fchmod " + path + ": " + Errno();
    close(fd);
    return std::nullopt;
  }
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  int result = bind(fd, raw, sizeof address);
  if (result != 0 && errno == EADDRINUSE) {
    struct stat existing {};
    if (lstat(path.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode)) {
      error = "refusing to replace " + path + ": it is not a socket";
      close(fd);
      return std::nullopt;
    }
    // Is anyone listening? The probe never blocks: this runs inside the
    // single-threaded loop (replug) and a listener that does not accept
    // must not freeze every device.
    const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
      error = "socket: " + Errno();
      close(fd);
      return std::nullopt;
    }
    const int connected = connect(probe, raw, sizeof address);
    const int probeErrno = errno;
    close(probe);
    if (connected == 0) {
      error = "another rq207sim is already serving " + path;
      close(fd);
      return std::nullopt;
    }
    // A full queue (EAGAIN), or a connect still going on, means a live
    // listener that is merely slow: the name is taken all the same.
    if (probeErrno == EAGAIN || probeErrno == EWOULDBLOCK || probeErrno == EINPROGRESS) {
      error = "another process listens on " + path +
              " but does not accept connections; refusing to take over that name";
      close(fd);
      return std::nullopt;
    }
    if (probeErrno == ECONNREFUSED) unlink(path.c_str());  // stale: nobody listens
    result = bind(fd, raw, sizeof address);
  }
  if (result != 0) {
    error = "cannot listen on " + path + ": " + Errno();
    close(fd);
    return std::nullopt;
  }
  // Opened to the group only now, bound but not yet listening: until the
  // listen below nobody can connect, whatever the file's mode. Its group
  // first, then the mode, so the group write bit never applies to the
  // daemon's own group. The directory is writable by no one else, so the
  // path still names the socket just bound.
  if (group &&
      (fchownat(AT_FDCWD, path.c_str(), static_cast<uid_t>(-1), *group, AT_SYMLINK_NOFOLLOW) != 0 ||
       fchmodat(AT_FDCWD, path.c_str(), 0660, 0) != 0)) {
    error = "cannot open " + path + " to gid " + std::to_string(*group) + ": " + Errno();
    unlink(path.c_str());
    close(fd);
    return std::nullopt;
  }
  if (listen(fd, kListenBacklog) != 0) {
    error = "cannot listen on " + path + ": " + Errno();
    unlink(path.c_str());
    close(fd);
    return std::nullopt;
  }
  struct stat bound {};
  stat(path.c_str(), &bound);
  return BoundSocket{fd, bound.st_dev, bound.st_ino};
}

void RemoveSocketFile(const std::string& path, const BoundSocket& socketFile) {
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && info.st_dev == socketFile.device &&
      info.st_ino == socketFile.inode) {
    unlink(path.c_str());
  }
}

bool FitConnectionCaps(ConnectionCaps& caps, std::string& error) {
  rlimit files{};
  std::size_t limit = std::size_t{1} << 20;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    limit = static_cast<std::size_t>(files.rlim_cur);
  }
  // +1: the control socket, bound after this.
  const std::size_t used = OpenDescriptors(std::min<std::size_t>(limit, 1 << 16)) + 1;
  const std::size_t unused = limit > used ? limit - used : 0;
  if (unused < kDescriptorHeadroom + 2) {
    error = "too few file descriptors to serve: " + std::to_string(unused) + " of " +
            std::to_string(limit) + " free (raise the limit, e.g. ulimit -n)";
    return false;
  }
  const std::size_t budget = unused - kDescriptorHeadroom;
  caps.control = std::clamp<std::size_t>(budget / 4, 1, kMaxControlConnections);
  caps.device = std::min(kMaxDeviceConnections, budget - caps.control);
  return true;
}

void Server::Impl::Unplug(Device& device) {
  if (!device.simulated.IsPlugged()) return;
  if (device.socket.fd >= 0) close(device.socket.fd);
  RemoveSocketFile(device.path, device.socket);
  device.socket = {};
  device.simulated.Unplug();
}

// Every device connection is taken: stop listening, so that an open fails
// at the open (nobody listens on the socket file) instead of handing out a
// connection that cannot be served. Connections still in a listener's
// queue are reset by the close.
void Server::Impl::CloseDeviceListeners() {
  for (auto& device : devices) {
    if (device.socket.fd < 0) continue;
    close(device.socket.fd);
    device.socket.fd = -1;
  }
  deviceListenersClosed = true;
}

void Server::Impl::ReopenDeviceListeners() {
  deviceListenersClosed = false;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    Device& device = devices[i];
    if (!device.simulated.IsPlugged() || device.socket.fd >= 0) continue;
    RemoveSocketFile(device.path, device.socket);
    std::string error;
    auto bound = Listen(device.path, deviceGroup, error);
    if (bound) {
      device.socket = *bound;
    } else {
      std::fprintf(stderr, "rq207sim: device %zu is unplugged: %s\n", i, error.c_str());
      device.socket = {};
      device.simulated.Unplug();
    }
  }
}

// Out of descriptors: takes one waiting connection off `listener` with the
// spare descriptor and closes it, after sending `message` if any, so its
// client fails now rather than waiting in the queue. False when nothing
// was taken.
bool Server::Impl::ShedWithSpareDescriptor(int listener, std::string_view message) {
  if (spareDescriptor < 0) return false;
  close(spareDescriptor);
  const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  const int acceptErrno = errno;
  if (fd >= 0) {
    if (!message.empty()) send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    close(fd);
  }
  spareDescriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
  errno = acceptErrno;
  return fd >= 0;
}

// Accepts what waits on `listener`. Returns when its queue is empty, when
// the cap is reached, or when descriptors run out.
void Server::Impl::Accept(int listener, Kind kind, int device) {
  // A device client is refused with a confirmation that carries the
  // error its open fails with.
  std::uint8_t refusal[wire::kConfirmationSize];
  wire::EncodeConfirmation(wire::kStatusTooManyOpenFiles, refusal);
  const std::string_view shedMessage =
      kind == Kind::kControl
          ? "error\nrq207sim is out of file descriptors; try again later"
          : std::string_view(reinterpret_cast<const char*>(refusal), sizeof refusal);
  for (;;) {
    if (kind == Kind::kDevice && deviceConnections >= caps.device) {
      CloseDeviceListeners();
      return;
    }
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EMFILE && errno != ENFILE) return;  // EAGAIN, or the client left already
      // A listener with a connection waiting stays readable: leaving the
      // connection there would spin the loop and hang its client.
      while (ShedWithSpareDescriptor(listener, shedMessage)) {
      }
      if (errno == EMFILE || errno == ENFILE || spareDescriptor < 0) {
        listenersResume = Clock::now() + kAcceptRetryInterval;
      }
      return;
    }
    if (kind == Kind::kControl && controlConnections >= caps.control) {
      const std::string busy = "error\nrq207sim is busy: all " + std::to_string(caps.control) +
                               " control connections are in use (idle ones close after " +
                               std::to_string(kControlIdleTimeout.count()) + " s)";
      send(fd, busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      close(fd);
      continue;
    }
    // The open that made this connection returns only once it reads this
    // confirmation: from here on the connection is served. A fresh socket
    // has room for it, so it fails only when the client has left already.
    if (kind == Kind::kDevice) {
      std::uint8_t confirmation[wire::kConfirmationSize];
      wire::EncodeConfirmation(kStatusSuccess, confirmation);
      if (send(fd, confirmation, sizeof confirmation, MSG_DONTWAIT | MSG_NOSIGNAL) !=
          static_cast<ssize_t>(sizeof confirmation)) {
        close(fd);
        continue;
      }
    }
    Connection connection;
    connection.fd = fd;
    connection.kind = kind;
    connection.device = device;
    connection.received = Clock::now();
    ++(kind == Kind::kDevice ? deviceConnections : controlConnections);
    connections.push_back(std::move(connection));
  }
}

}  // namespace rq207sim
