// Event loop: one thread, one poll() over non-blocking sockets.
//
// Why poll and not Asio: the work per request is a few hundred nanoseconds of
// card logic, so a single thread never falls behind, and there is no shared
// state to lock. Delays are deadlines folded into poll's timeout, so a slow
// device never holds up another. poll is in every libc; Asio is not installed
// here and would add a dependency for nothing the loop needs.
#include "server.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "control.h"
#include "rq207_device_directory.h"

namespace rq207sim {
namespace {

using Clock = std::chrono::steady_clock;

// Requests are at most 12 + 64 bytes; anything beyond this is answered as
// malformed without being read further (recv reports the real size).
constexpr std::size_t kMaxRequestMessage = kRequestHeaderSize + 1024;
constexpr std::size_t kMaxControlMessage = 512;
constexpr std::size_t kMaxDeviceConnections = 1024;  // all devices together
constexpr std::size_t kMaxControlConnections = 16;   // tracers included
// Control connections are one command long; one left open and silent this
// long is closed (tracers excepted), so forgotten ones cannot pile up.
constexpr std::chrono::seconds kControlIdleTimeout{5};
// Descriptors kept out of both caps: a socket and a probe for replug or for
// listening again, one connection being turned away, and some slack.
constexpr std::size_t kDescriptorHeadroom = 8;
// How long the listeners rest when accept fails for lack of descriptors even
// with the spare one (the system-wide table is full).
constexpr std::chrono::milliseconds kAcceptRetryInterval{100};
constexpr int kListenBacklog = 128;

std::string Errno() { return std::strerror(errno); }

bool MakeAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Checks the directory the sockets live in, creating it when missing. It must
// be ours and closed to everyone else: the sockets grant control of the card.
bool PrepareDirectory(const std::string& directory, std::string& error) {
  struct stat info {};
  if (lstat(directory.c_str(), &info) != 0) {
    if (errno != ENOENT || mkdir(directory.c_str(), 0700) != 0 ||
        lstat(directory.c_str(), &info) != 0) {
      error = "cannot create directory " + directory + ": " + Errno();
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
            ")";
    return false;
  }
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    error = "refusing to serve in " + directory + ": it is accessible to group or others (mode " +
            mode + "); run 'chmod 700 " + directory + "' or remove it";
    return false;
  }
  return true;
}

struct BoundSocket {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

// Binds and listens on `path`, owner-only. A socket file nobody listens on
// (left by a crashed run) is replaced; a live one is never taken over.
std::optional<BoundSocket> Listen(const std::string& path, std::string& error) {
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
  if (result != 0 || listen(fd, kListenBacklog) != 0) {
    error = "cannot listen on " + path + ": " + Errno();
    close(fd);
    return std::nullopt;
  }
  struct stat bound {};
  stat(path.c_str(), &bound);
  return BoundSocket{fd, bound.st_dev, bound.st_ino};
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

// Removes the socket file only if it is still the one we bound.
void RemoveSocketFile(const std::string& path, const BoundSocket& socketFile) {
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && info.st_dev == socketFile.device &&
      info.st_ino == socketFile.inode) {
    unlink(path.c_str());
  }
}

std::string DescribeOutcome(const Outcome& outcome, const Card& card) {
  const std::string status = " -> status " + std::to_string(outcome.status);
  switch (outcome.kind) {
    case RequestKind::kWritePort:
      return "write port " + Hex8(outcome.port) + " = " + Hex8(outcome.value);
    case RequestKind::kReadPort:
      return "read port " + Hex8(outcome.port) + " -> " + Hex8(outcome.value);
    case RequestKind::kInfo:
      return "info -> \"" + std::string(card.Info().substr(0, outcome.count / 2)) + "\"";
    case RequestKind::kUnknownCode: {
      char code[16];
      std::snprintf(code, sizeof code, "0x%06x", outcome.controlCode);
      return std::string("unknown control code ") + code + status;
    }
    case RequestKind::kUnknownCommand:
      return "unknown port command " + Hex8(outcome.command) + status;
    case RequestKind::kShortInput:
      return "short input (" + std::to_string(outcome.inputLength) + " bytes)" + status;
    case RequestKind::kSmallOutput:
      return "read port " + Hex8(outcome.port) + " with no room for the reply" + status;
    case RequestKind::kMalformedFrame:
      return "malformed message (" + std::to_string(outcome.inputLength) + " bytes)" + status;
  }
  return "?";
}

}  // namespace

std::string DefaultRuntimeDirectory() {
  return std::string(rq207::wire::DeviceDirectoryParent()) + rq207::wire::kDeviceDirectoryName;
}

struct Server::Impl {
  enum class Kind { kDevice, kControl, kTracer };

  struct Connection {
    int fd = -1;
    Kind kind = Kind::kDevice;
    int device = -1;
    // At most one request waits per connection; while it waits, the
    // connection is not read, so a client can never queue up unbounded work.
    bool pending = false;
    // A device request is kept as it came and carried out only when its
    // reply can go out; a control reply is ready at once.
    std::vector<std::uint8_t> request;
    std::size_t requestSize = 0;  // as received; more than request.size() when oversized
    std::string reply;
    Clock::time_point received{};  // when the request came in (control: or the connection)
    Clock::time_point due{};
  };

  struct Device {
    Card card;
    std::string path;
    bool plugged = false;
    // fd -1 while unplugged, and while every device connection is taken
    // (then the socket file stays, and opens are refused).
    BoundSocket socket;
    std::uint32_t failNext = 0;
    std::uint32_t failStatus = kStatusGeneralFailure;
    std::uint32_t delayMs = 0;
  };

  std::string directory;
  std::vector<Device> devices;
  std::string controlPath;
  BoundSocket control;
  int wakeRead = -1;
  int wakeWrite = -1;
  // Held so that, out of descriptors, a waiting connection can still be
  // taken off a listener and closed, making its client fail at once.
  int spareDescriptor = -1;
  std::vector<Connection> connections;
  // Both caps fit into the descriptors free at start (see Create), so the
  // daemon's own connections never run it out of descriptors.
  std::size_t maxDeviceConnections = kMaxDeviceConnections;
  std::size_t maxControlConnections = kMaxControlConnections;
  std::size_t deviceConnections = 0;
  std::size_t controlConnections = 0;  // tracers included
  bool deviceListenersClosed = false;  // because every device connection is taken
  // Set when accept keeps failing for lack of descriptors even with the
  // spare one: the listeners are left alone until then.
  std::optional<Clock::time_point> listenersResume;

  ~Impl() {
    for (auto& connection : connections) CloseConnection(connection);
    for (auto& device : devices) Unplug(device);
    if (control.fd >= 0) {
      close(control.fd);
      RemoveSocketFile(controlPath, control);
    }
    if (wakeRead >= 0) close(wakeRead);
    if (wakeWrite >= 0) close(wakeWrite);
    if (spareDescriptor >= 0) close(spareDescriptor);
  }

  // Ends a connection; a request still waiting in it is dropped and so
  // never reaches the card.
  void CloseConnection(Connection& connection) {
    if (connection.fd < 0) return;
    if (connection.pending && connection.kind == Kind::kDevice) {
      Trace(connection.device, "request dropped unanswered: its connection closed first");
    }
    close(connection.fd);
    connection.fd = -1;
    connection.pending = false;
    --(connection.kind == Kind::kDevice ? deviceConnections : controlConnections);
  }

  void Unplug(Device& device) {
    if (!device.plugged) return;
    if (device.socket.fd >= 0) close(device.socket.fd);
    RemoveSocketFile(device.path, device.socket);
    device.socket = {};
    device.plugged = false;
  }

  // Every device connection is taken: stop listening, so that an open fails
  // at the open (nobody listens on the socket file) instead of handing out a
  // connection that cannot be served. Connections still in a listener's
  // queue are reset by the close.
  void CloseDeviceListeners() {
    for (auto& device : devices) {
      if (device.socket.fd < 0) continue;
      close(device.socket.fd);
      device.socket.fd = -1;
    }
    deviceListenersClosed = true;
  }

  void ReopenDeviceListeners() {
    deviceListenersClosed = false;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      Device& device = devices[i];
      if (!device.plugged || device.socket.fd >= 0) continue;
      RemoveSocketFile(device.path, device.socket);
      std::string error;
      auto bound = Listen(device.path, error);
      if (bound) {
        device.socket = *bound;
      } else {
        std::fprintf(stderr, "rq207sim: device %zu is unplugged: %s\n", i, error.c_str());
        device.socket = {};
        device.plugged = false;
      }
    }
  }

  // Out of descriptors: takes one waiting connection off `listener` with the
  // spare descriptor and closes it, after sending `message` if any, so its
  // client fails now rather than waiting in the queue. False when nothing
  // was taken.
  bool ShedWithSpareDescriptor(int listener, std::string_view message) {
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
  void Accept(int listener, Kind kind, int device) {
    // A device client is refused with a confirmation that carries the
    // error its open fails with.
    std::uint8_t refusal[wire::kConfirmationSize];
    wire::EncodeConfirmation(wire::kStatusTooManyOpenFiles, refusal);
    const std::string_view shedMessage =
        kind == Kind::kControl
            ? "error\nrq207sim is out of file descriptors; try again later"
            : std::string_view(reinterpret_cast<const char*>(refusal), sizeof refusal);
    for (;;) {
      if (kind == Kind::kDevice && deviceConnections >= maxDeviceConnections) {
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
      if (kind == Kind::kControl && controlConnections >= maxControlConnections) {
        const std::string busy = "error\nrq207sim is busy: all " +
                                 std::to_string(maxControlConnections) +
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

  // Carries out a waiting device request and sends its reply, on a copy of
  // the device's state that replaces the state only once the reply is out:
  // a request whose reply never leaves (client gone, device unplugged,
  // daemon stopped) changes nothing. False when the peer is gone.
  bool AnswerDeviceRequest(Connection& connection) {
    Device& device = devices[static_cast<std::size_t>(connection.device)];
    Card card = device.card;
    std::uint32_t failNext = device.failNext;
    std::array<std::uint8_t, kMaxReplySize> reply;
    std::size_t replySize = 0;
    std::string line;
    if (connection.requestSize > connection.request.size()) {
      replySize = EncodeErrorReply(kStatusInvalidParameter, reply);
      line = "oversized message (" + std::to_string(connection.requestSize) + " bytes) -> status " +
             std::to_string(kStatusInvalidParameter);
    } else if (failNext > 0) {
      --failNext;
      replySize = EncodeErrorReply(device.failStatus, reply);
      line = "request failed by fail-next -> status " + std::to_string(device.failStatus) + " (" +
             std::to_string(failNext) + " more to fail)";
    } else {
      Outcome outcome;
      replySize = HandleMessage(card, connection.request, reply, &outcome);
      line = DescribeOutcome(outcome, card);
    }
    const ssize_t sent = send(connection.fd, reply.data(), replySize, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    device.card = card;
    device.failNext = failNext;
    connection.pending = false;
    connection.request.clear();
    if (device.delayMs > 0) line += " (delayed " + std::to_string(device.delayMs) + " ms)";
    Trace(connection.device, line);
    return true;
  }

  // Answers a waiting request once it is due. False when the peer is gone.
  bool Flush(Connection& connection, Clock::time_point now) {
    if (!connection.pending || now < connection.due) return true;
    if (connection.kind == Kind::kDevice) return AnswerDeviceRequest(connection);
    const ssize_t sent = send(connection.fd, connection.reply.data(), connection.reply.size(),
                              MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    connection.pending = false;
    connection.reply.clear();
    return true;
  }

  // Trace lines are best effort: a tracer that does not keep up loses lines
  // rather than holding up the card.
  void Trace(int device, const std::string& line) {
    for (auto& connection : connections) {
      if (connection.fd >= 0 && connection.kind == Kind::kTracer && connection.device == device) {
        send(connection.fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      }
    }
  }

  void ServeDeviceRequest(Connection& connection) {
    std::uint8_t message[kMaxRequestMessage];
    const ssize_t size = recv(connection.fd, message, sizeof message, MSG_DONTWAIT | MSG_TRUNC);
    if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // An empty message cannot be told from the end of the connection.
    if (size <= 0) {
      CloseConnection(connection);
      return;
    }
    const Device& device = devices[static_cast<std::size_t>(connection.device)];
    connection.requestSize = static_cast<std::size_t>(size);
    connection.request.assign(message, message + std::min(sizeof message, connection.requestSize));
    connection.pending = true;
    connection.received = Clock::now();
    connection.due = connection.received + std::chrono::milliseconds(device.delayMs);
    if (!Flush(connection, connection.received)) CloseConnection(connection);
  }

  void ServeControlRequest(Connection& connection) {
    char message[kMaxControlMessage];
    const ssize_t size = recv(connection.fd, message, sizeof message, MSG_DONTWAIT | MSG_TRUNC);
    if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (size <= 0) {
      CloseConnection(connection);
      return;
    }
    std::string text;
    bool ok = false;
    if (static_cast<std::size_t>(size) > sizeof message) {
      text = "command too long";
    } else {
      ok = RunCommand(connection, std::string_view(message, static_cast<std::size_t>(size)), text);
    }
    if (connection.fd < 0) return;
    connection.reply = (ok ? "ok\n" : "error\n") + text;
    connection.pending = true;
    connection.received = connection.due = Clock::now();
    if (!Flush(connection, connection.received)) CloseConnection(connection);
  }

  // The table has checked DEV against the most devices there can be; here
  // it is checked against those this daemon serves.
  bool ServesDevice(std::uint32_t device, std::string& text) const {
    if (device < devices.size()) return true;
    text = NoDeviceText(std::to_string(device), devices.size());
    return false;
  }

  // Open connections to device `index`, or only those holding a request.
  std::size_t DeviceConnections(int index, bool waitingOnly = false) const {
    return static_cast<std::size_t>(
        std::count_if(connections.begin(), connections.end(), [&](const Connection& connection) {
          return connection.fd >= 0 && connection.kind == Kind::kDevice &&
                 connection.device == index && (connection.pending || !waitingOnly);
        }));
  }

  std::string Show(int index, bool all) const {
    const Device& device = devices[static_cast<std::size_t>(index)];
    std::array<std::uint8_t, kPortCount> latches{};
    std::array<std::uint8_t, kPortCount> inputs{};
    std::array<std::uint8_t, kPortCount> forced{};
    for (unsigned port = 0; port < kPortCount; ++port) {
      const auto p = static_cast<std::uint8_t>(port);
      latches[port] = device.card.Latch(p);
      inputs[port] = device.card.Input(p);
      forced[port] = device.card.IsForced(p) ? 1 : 0;
    }
    DeviceView view;
    view.index = static_cast<std::uint32_t>(index);
    view.location = device.path;
    view.plugged = device.plugged;
    view.connections = DeviceConnections(index);
    // A plugged device whose listener is closed refuses opens; say why.
    if (device.plugged && device.socket.fd < 0) {
      view.stateNote = " but refusing new connections (all " +
                       std::to_string(maxDeviceConnections) + " device connections are taken)";
    }
    view.delayMs = device.delayMs;
    view.failNext = device.failNext;
    view.failStatus = device.failStatus;
    view.info = std::string(device.card.Info());
    view.latches = latches;
    view.inputs = inputs;
    view.forced = forced;
    return ShowText(view, all);
  }

  // The same facts as Show() as one JSON document, every port included, so
  // that scripts and tests read fields instead of columns.
  std::string ShowJson(int index) const {
    const Device& device = devices[static_cast<std::size_t>(index)];
    nlohmann::json latch = nlohmann::json::array();
    nlohmann::json input = nlohmann::json::array();
    nlohmann::json forced = nlohmann::json::array();
    for (unsigned port = 0; port < kPortCount; ++port) {
      const auto p = static_cast<std::uint8_t>(port);
      latch.push_back(device.card.Latch(p));
      input.push_back(device.card.Input(p));
      forced.push_back(device.card.IsForced(p));
    }
    const nlohmann::json document = {
        {"device", index},
        {"path", device.path},
        {"plugged", device.plugged},
        {"accepting", device.socket.fd >= 0},
        {"connections", DeviceConnections(index)},
        {"waiting", DeviceConnections(index, true)},
        {"delay_ms", device.delayMs},
        {"fail_next", device.failNext},
        {"fail_status", device.failStatus},
        {"info", std::string(device.card.Info())},
        {"latch", std::move(latch)},
        {"input", std::move(input)},
        {"forced", std::move(forced)},
    };
    // The info text is whatever bytes --info gave; bytes that are not UTF-8
    // become U+FFFD rather than making the document invalid.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }

  bool RunCommand(Connection& connection, std::string_view line, std::string& text) {
    ParsedCommand command;
    if (!ParseControlLine(line, command, text)) return false;
    if (command.entry->id != CommandId::kPing && !ServesDevice(command.device, text)) return false;
    const int index = static_cast<int>(command.device);
    Device& device = devices[command.device];
    const auto port = static_cast<std::uint8_t>(command.port);
    switch (command.entry->id) {
      case CommandId::kPing:
        text = ServingText(devices.size(), directory);
        return true;
      case CommandId::kSetInput:
        device.card.ForceInput(port, static_cast<std::uint8_t>(command.value));
        text = ForcedText(command.device, port, static_cast<std::uint8_t>(command.value));
        return true;
      case CommandId::kReleaseInput:
        device.card.ReleaseInput(port);
        text = ReleasedText(command.device, port, device.card.Input(port));
        return true;
      case CommandId::kShow:
        text = command.json ? ShowJson(index) : Show(index, command.all);
        return true;
      case CommandId::kTrace:
        connection.kind = Kind::kTracer;
        connection.device = index;
        text = "tracing device " + std::to_string(index);
        return true;
      case CommandId::kFailNext:
        device.failNext = command.count;
        device.failStatus = command.status;
        text = FailNextText(command.device, command.count, command.status);
        return true;
      case CommandId::kDelay:
        device.delayMs = command.milliseconds;
        // Replies still waiting follow the new delay, counted from their request.
        for (auto& other : connections) {
          if (other.pending && other.kind == Kind::kDevice && other.device == index) {
            other.due = other.received + std::chrono::milliseconds(command.milliseconds);
          }
        }
        text = "device " + std::to_string(index) + ": replies delayed by " +
               std::to_string(command.milliseconds) + " ms";
        return true;
      case CommandId::kUnplug:
        Unplug(device);
        for (auto& other : connections) {
          if (other.kind == Kind::kDevice && other.device == index) CloseConnection(other);
        }
        text = UnpluggedText(command.device);
        return true;
      case CommandId::kReplug:
        if (!device.plugged) {
          auto bound = Listen(device.path, text);
          if (!bound) return false;
          device.socket = *bound;
          device.plugged = true;
          // No room for a connection: the socket file stays, refusing opens,
          // until ReopenDeviceListeners binds it again.
          if (deviceListenersClosed) {
            close(device.socket.fd);
            device.socket.fd = -1;
          }
        }
        text = PluggedText(command.device);
        return true;
      case CommandId::kInstall:
      case CommandId::kRemove:
        break;  // Windows only: ParseControlLine refuses them
    }
    text = "unknown command (see rq207sim --help)";
    return false;
  }

  void Run() {
    std::vector<pollfd> fds;
    std::vector<int> owners;  // per entry: -1 wake, -2 control, -3-n device n, >=0 connection
    for (;;) {
      const auto now = Clock::now();
      std::optional<Clock::time_point> nextDue;
      const auto wakeBy = [&nextDue](Clock::time_point when) {
        if (!nextDue || when < *nextDue) nextDue = when;
      };
      for (auto& connection : connections) {
        if (connection.kind != Kind::kControl) continue;
        const auto idleEnd = connection.received + kControlIdleTimeout;
        if (idleEnd <= now) {
          CloseConnection(connection);
        } else {
          wakeBy(idleEnd);
        }
      }
      std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });

      fds.clear();
      owners.clear();
      fds.push_back({wakeRead, POLLIN, 0});
      owners.push_back(-1);
      if (listenersResume && now >= *listenersResume) listenersResume.reset();
      if (listenersResume) {
        wakeBy(*listenersResume);
      } else {
        fds.push_back({control.fd, POLLIN, 0});
        owners.push_back(-2);
        for (std::size_t i = 0; i < devices.size(); ++i) {
          if (devices[i].socket.fd < 0) continue;
          fds.push_back({devices[i].socket.fd, POLLIN, 0});
          owners.push_back(-3 - static_cast<int>(i));
        }
      }
      for (std::size_t i = 0; i < connections.size(); ++i) {
        const Connection& connection = connections[i];
        short events = POLLIN;
        if (connection.pending) {
          events = 0;
          if (connection.due <= now) {
            events = POLLOUT;
          } else {
            wakeBy(connection.due);
          }
        }
        fds.push_back({connection.fd, events, 0});
        owners.push_back(static_cast<int>(i));
      }
      int timeout = -1;
      if (nextDue) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*nextDue - now);
        timeout = static_cast<int>(std::max<long long>(0, wait.count()));
      }
      if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;

      for (std::size_t i = 0; i < fds.size(); ++i) {
        const short revents = fds[i].revents;
        const int owner = owners[i];
        if (owner == -1) {
          if (revents != 0) return;
        } else if (owner == -2) {
          if (revents != 0 && !listenersResume) Accept(control.fd, Kind::kControl, -1);
        } else if (owner <= -3) {
          const int device = -3 - owner;
          // Skip if an unplug in this round closed the listener.
          if (revents != 0 && !listenersResume &&
              devices[static_cast<std::size_t>(device)].socket.fd == fds[i].fd) {
            Accept(fds[i].fd, Kind::kDevice, device);
          }
        } else {
          Connection& connection = connections[static_cast<std::size_t>(owner)];
          if (connection.fd < 0) continue;  // closed earlier in this round
          if (connection.pending) {
            if ((revents & (POLLHUP | POLLERR)) != 0 || !Flush(connection, Clock::now())) {
              CloseConnection(connection);
            }
          } else if (revents != 0) {
            switch (connection.kind) {
              case Kind::kDevice:
                ServeDeviceRequest(connection);
                break;
              case Kind::kControl:
                ServeControlRequest(connection);
                break;
              case Kind::kTracer: {
                // A tracer only listens; anything it sends, or its hang-up,
                // ends the trace.
                CloseConnection(connection);
                break;
              }
            }
          }
        }
      }
      std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
      if (deviceListenersClosed && deviceConnections < maxDeviceConnections) {
        ReopenDeviceListeners();
      }
    }
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

std::unique_ptr<Server> Server::Create(const ServerOptions& options, std::string& error) {
  if (options.devices < 1 || static_cast<std::uint32_t>(options.devices) > kMaxDeviceCount) {
    error = "the number of devices must be 1.." + std::to_string(kMaxDeviceCount);
    return nullptr;
  }
  if (!PrepareDirectory(options.directory, error)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->directory = options.directory;
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    error = "pipe: " + Errno();
    return nullptr;
  }
  impl->wakeRead = wake[0];
  impl->wakeWrite = wake[1];
  impl->devices.resize(static_cast<std::size_t>(options.devices));
  for (std::size_t i = 0; i < impl->devices.size(); ++i) {
    auto& device = impl->devices[i];
    device.card.SetInfo(options.info);
    device.path = options.directory + "/" + rq207::wire::kDeviceName + std::to_string(i);
    auto bound = Listen(device.path, error);
    if (!bound) return nullptr;  // ~Impl removes the sockets bound so far
    device.socket = *bound;
    device.plugged = true;
  }
  impl->spareDescriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (impl->spareDescriptor < 0) {
    error = "cannot open /dev/null: " + Errno();
    return nullptr;
  }
  // The caps come from what is actually free: descriptors inherited from
  // the parent count as much as the daemon's own.
  rlimit files{};
  std::size_t limit = std::size_t{1} << 20;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    limit = static_cast<std::size_t>(files.rlim_cur);
  }
  // +1: the control socket, bound below.
  const std::size_t used = OpenDescriptors(std::min<std::size_t>(limit, 1 << 16)) + 1;
  const std::size_t unused = limit > used ? limit - used : 0;
  if (unused < kDescriptorHeadroom + 2) {
    error = "too few file descriptors to serve: " + std::to_string(unused) + " of " +
            std::to_string(limit) + " free (raise the limit, e.g. ulimit -n)";
    return nullptr;
  }
  const std::size_t budget = unused - kDescriptorHeadroom;
  impl->maxControlConnections = std::clamp<std::size_t>(budget / 4, 1, kMaxControlConnections);
  impl->maxDeviceConnections =
      std::min(kMaxDeviceConnections, budget - impl->maxControlConnections);
  // Last, so that a control socket that answers means every device listens.
  impl->controlPath = options.directory + "/" + kControlSocketName;
  auto bound = Listen(impl->controlPath, error);
  if (!bound) return nullptr;
  impl->control = *bound;
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::Run() { impl_->Run(); }

void Server::RequestStop() {
  const char byte = 1;
  // Only write(): this runs in signal handlers. A full pipe already wakes.
  [[maybe_unused]] const ssize_t written = write(impl_->wakeWrite, &byte, 1);
}

BackgroundServer::BackgroundServer(const ServerOptions& options)
    : server_(Server::Create(options, error_)) {
  if (server_) thread_ = std::thread([this] { server_->Run(); });
}

BackgroundServer::~BackgroundServer() {
  if (server_) {
    server_->RequestStop();
    thread_.join();
  }
}

}  // namespace rq207sim
