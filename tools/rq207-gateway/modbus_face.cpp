// SPDX-License-Identifier: MIT
// The Modbus TCP face: listener, client threads, request handling (modbus_face.h).
#include "modbus_face.h"

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "log.h"
#include "modbus_request.h"

namespace rq207gw {

namespace {

// A request that has begun must be whole within this time: a client
// trickling bytes holds only its own thread, and not for long.
constexpr int kFrameTimeoutMs = 3000;
// A reply that the client does not take within this time ends the client.
constexpr int kSendTimeoutSeconds = 5;
constexpr int kListenBacklog = 64;
constexpr int kPrivilegedPortLimit = 1024;

std::string ErrnoText(int error) { return std::strerror(error); }

std::string PeerName(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (address.ss_family == AF_INET) {
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &ipv4->sin_addr, host, sizeof host);
    port = ntohs(ipv4->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(&address);
  inet_ntop(AF_INET6, &ipv6->sin6_addr, host, sizeof host);
  port = ntohs(ipv6->sin6_port);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

enum class ReadOutcome { kDone, kClosed, kIdle, kStalled, kBadHeader, kFailed };

// Cuts a client's byte stream into requests with as few system calls as the
// stream allows: one recv takes whatever has arrived, which is a whole
// request when the client sent it in one piece, and a request that came
// with the one before is taken from the buffer with no call at all. The
// waits are the socket's receive timeout rather than a poll before each
// recv: the idle timeout while no byte of a request is in, then what is
// left of kFrameTimeoutMs from its first byte; the timeout is set only when
// it has to change, which a client sending whole requests never causes.
class FrameReader {
 public:
  FrameReader(int fd, int idleMs) : fd_(fd), idle_(std::chrono::milliseconds(idleMs)) {}

  // The next request; on kDone Frame() holds it (header and PDU), on
  // kBadHeader `why` says what was wrong with its header.
  ReadOutcome Next(std::string& why);
  const std::uint8_t* Frame() const { return buffer_.data() + start_; }
  std::size_t FrameSize() const { return frameSize_; }

 private:
  using Clock = std::chrono::steady_clock;
  bool SetTimeout(std::chrono::microseconds timeout);

  int fd_;
  std::chrono::microseconds idle_;
  std::chrono::microseconds timeoutSet_{-1};  // none set yet
  // Room for a request still coming after most of another one.
  std::array<std::uint8_t, 2 * kMaxAduSize> buffer_;
  std::size_t start_ = 0, end_ = 0;  // the bytes not yet handed out
  std::size_t frameSize_ = 0;        // the request handed out last
};

bool FrameReader::SetTimeout(std::chrono::microseconds timeout) {
  if (timeout == timeoutSet_) return true;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const timeval value{static_cast<time_t>(seconds.count()),
                      static_cast<suseconds_t>((timeout - seconds).count())};
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) return false;
  timeoutSet_ = timeout;
  return true;
}

ReadOutcome FrameReader::Next(std::string& why) {
  start_ += frameSize_;
  frameSize_ = 0;
  // Set once a byte of the request is in (bytes that came with the one
  // before count from now): a request taken whole never reads the clock.
  std::optional<Clock::time_point> deadline;
  for (;;) {
    const std::size_t have = end_ - start_;
    if (have >= kMbapHeaderSize) {
      const auto pduSize = PduSizeAfterHeader(
          std::span<const std::uint8_t, kMbapHeaderSize>(buffer_.data() + start_, kMbapHeaderSize),
          why);
      if (!pduSize) return ReadOutcome::kBadHeader;
      if (have >= kMbapHeaderSize + *pduSize) {
        frameSize_ = kMbapHeaderSize + *pduSize;
        return ReadOutcome::kDone;
      }
    }
    // A request is at most kMaxAduSize, so once moved to the front the part
    // in hand leaves room for the rest of it.
    if (start_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + start_, have);
      start_ = 0;
      end_ = have;
    }
    std::chrono::microseconds wait = idle_;
    if (have > 0) {
      const auto now = Clock::now();
      if (!deadline) deadline = now + std::chrono::milliseconds(kFrameTimeoutMs);
      wait = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - now);
      if (wait.count() <= 0) return ReadOutcome::kStalled;
    }
    if (!SetTimeout(wait)) return ReadOutcome::kFailed;
    const ssize_t count = recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
    if (count == 0) return ReadOutcome::kClosed;
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return have == 0 ? ReadOutcome::kIdle : ReadOutcome::kStalled;
      }
      return ReadOutcome::kFailed;
    }
    end_ += static_cast<std::size_t>(count);
  }
}

bool SendAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;  // EAGAIN here is the send timeout running out
    }
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// The exception reply, written here rather than by libmodbus, which would
// sleep and flush for some codes and mangle a function code above 0x7F.
bool SendException(int fd, const std::uint8_t* adu, ExceptionCode code) {
  const std::uint8_t reply[] = {
      adu[0], adu[1], 0, 0, 0, 3, adu[6], static_cast<std::uint8_t>(adu[7] | 0x80), code};
  return SendAll(fd, reply, sizeof reply);
}

ExceptionCode ForStatus(CardStatus status) {
  return status == CardStatus::kOk ? kNoException : kServerDeviceFailure;
}

struct MappingDeleter {
  void operator()(modbus_mapping_t* mapping) const { modbus_mapping_free(mapping); }
};
struct ContextDeleter {
  void operator()(modbus_t* context) const { modbus_free(context); }
};

// Does the card work of a checked request and puts what it read into the
// mapping that modbus_reply answers from.
ExceptionCode Execute(CardCore& core, int slot, const Request& request, modbus_mapping_t& mapping) {
  const int address = request.address;
  const int quantity = request.quantity;
  switch (request.function) {
    case kReadCoils:
    case kReadDiscreteInputs: {
      const int firstChannel = address / kBitsPerChannel;
      const int lastChannel = (address + quantity - 1) / kBitsPerChannel;
      std::uint8_t bytes[kChannelCount];
      const std::span<std::uint8_t> channels(
          bytes, static_cast<std::size_t>(lastChannel - firstChannel + 1));
      const bool coils = request.function == kReadCoils;
      const CardStatus status = coils ? core.ReadOutputs(slot, firstChannel, channels)
                                      : core.ReadInputs(slot, firstChannel, channels);
      if (status != CardStatus::kOk) return ForStatus(status);
      std::uint8_t* table = coils ? mapping.tab_bits : mapping.tab_input_bits;
      for (int bit = address; bit < address + quantity; ++bit) {
        table[bit] = bytes[bit / kBitsPerChannel - firstChannel] >> (bit % kBitsPerChannel) & 1;
      }
      return kNoException;
    }
    case kReadHoldingRegisters:
    case kReadInputRegisters: {
      std::uint8_t bytes[kRegisterCount];
      const std::span<std::uint8_t> ports(bytes, static_cast<std::size_t>(quantity));
      const bool holding = request.function == kReadHoldingRegisters;
      const CardStatus status =
          holding ? core.ReadOutputs(slot, address, ports) : core.ReadInputs(slot, address, ports);
      if (status != CardStatus::kOk) return ForStatus(status);
      std::uint16_t* table = holding ? mapping.tab_registers : mapping.tab_input_registers;
      for (int i = 0; i < quantity; ++i) table[address + i] = bytes[i];
      return kNoException;
    }
    case kWriteSingleCoil:
    case kWriteMultipleCoils:
      return ForStatus(core.WriteOutputBits(slot, address, request.values));
    case kWriteSingleRegister:
    case kWriteMultipleRegisters:
      return ForStatus(core.WriteOutputs(slot, address, request.values));
    default:
      return kIllegalFunction;
  }
}

}  // namespace

struct ModbusFace::Clients {
  struct Client {
    int fd = -1;
    std::thread thread;
    bool finished = false;
  };
  std::mutex lock;
  std::list<Client> list;
  int finishedEvent = -1;  // an eventfd the client threads signal on leaving
};

ModbusFace::ModbusFace(CardCore& core, const ModbusOptions& options)
    : core_(core), options_(options) {}

ModbusFace::~ModbusFace() {
  if (listenFd_ >= 0) close(listenFd_);
}

std::optional<int> ModbusFace::Listen() {
  const ListenAddress& address = options_.address;
  listenFd_ = socket(address.socketAddress.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    std::cerr << "rq207-gateway: --modbus " << address.text << ": " << ErrnoText(errno) << "\n";
    return 1;
  }
  const int on = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listenFd_, reinterpret_cast<const sockaddr*>(&address.socketAddress), address.size) !=
      0) {
    const int error = errno;
    if (error == EACCES && address.port < kPrivilegedPortLimit) {
      std::cerr << "rq207-gateway: --modbus " << address.text << ": port " << address.port
                << " needs root or CAP_NET_BIND_SERVICE; choose a port from 1024 up, e.g. --modbus "
                << address.text.substr(0, address.text.rfind(':')) << ":1502\n";
      return 2;
    }
    std::cerr << "rq207-gateway: --modbus " << address.text
              << ": cannot listen: " << ErrnoText(error) << "\n";
    return 1;
  }
  if (listen(listenFd_, kListenBacklog) != 0) {
    std::cerr << "rq207-gateway: --modbus " << address.text
              << ": cannot listen: " << ErrnoText(errno) << "\n";
    return 1;
  }
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &size);
  boundText_ = PeerName(bound);
  return std::nullopt;
}

void ModbusFace::Serve(int stopFd) {
  Clients clients;
  clients.finishedEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  const auto reapFinished = [&clients] {
    std::list<Clients::Client> done;
    {
      const std::lock_guard lock(clients.lock);
      for (auto it = clients.list.begin(); it != clients.list.end();) {
        auto next = std::next(it);
        if (it->finished) done.splice(done.end(), clients.list, it);
        it = next;
      }
    }
    for (auto& client : done) client.thread.join();
  };

  for (;;) {
    pollfd entries[] = {
        {stopFd, POLLIN, 0}, {listenFd_, POLLIN, 0}, {clients.finishedEvent, POLLIN, 0}};
    if (poll(entries, 3, -1) < 0) {
      if (errno == EINTR) continue;
      Log("poll failed: " + ErrnoText(errno));
      break;
    }
    if (entries[0].revents) break;
    if (entries[2].revents) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = read(clients.finishedEvent, &count, sizeof count);
      reapFinished();
    }
    if (!(entries[1].revents & POLLIN)) continue;

    sockaddr_storage peerAddress{};
    socklen_t peerSize = sizeof peerAddress;
    const int fd =
        accept4(listenFd_, reinterpret_cast<sockaddr*>(&peerAddress), &peerSize, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: wait for a client to leave instead of spinning.
        Log("out of file descriptors; not accepting for 100 ms");
        poll(nullptr, 0, 100);
      }
      continue;
    }
    const std::string peer = PeerName(peerAddress);
    std::size_t active = 0;
    {
      const std::lock_guard lock(clients.lock);
      for (const auto& client : clients.list) active += client.finished ? 0 : 1;
    }
    if (active >= static_cast<std::size_t>(options_.maxClients)) {
      Log("client " + peer + " refused: " + std::to_string(active) +
          " clients already (--max-clients)");
      close(fd);
      continue;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const timeval sendTimeout{kSendTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    LogDetail("client " + peer + " connected");

    const std::lock_guard lock(clients.lock);
    auto& client = clients.list.emplace_back();
    client.fd = fd;
    client.thread = std::thread([this, &clients, &client, fd, peer] {
      ServeClient(fd, peer);
      {
        const std::lock_guard clientLock(clients.lock);
        close(client.fd);
        client.fd = -1;
        client.finished = true;
      }
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t wrote = write(clients.finishedEvent, &one, sizeof one);
    });
  }

  // Wake every client thread (a blocked read returns, a card call in
  // progress finishes within the library's bound), then wait for them.
  {
    const std::lock_guard lock(clients.lock);
    for (auto& client : clients.list) {
      if (client.fd >= 0) shutdown(client.fd, SHUT_RDWR);
    }
  }
  for (auto& client : clients.list) client.thread.join();
  close(clients.finishedEvent);
}

void ModbusFace::ServeClient(int fd, const std::string& peer) {
  const std::unique_ptr<modbus_t, ContextDeleter> context(modbus_new_tcp("127.0.0.1", 0));
  const std::unique_ptr<modbus_mapping_t, MappingDeleter> mapping(modbus_mapping_new_start_address(
      0, kBitCount, 0, kBitCount, 0, kRegisterCount, 0, kRegisterCount));
  if (!context || !mapping) {
    Log("client " + peer + ": out of memory");
    return;
  }
  modbus_set_socket(context.get(), fd);

  FrameReader reader(fd, options_.idleTimeoutSeconds * 1000);
  for (;;) {
    std::string why;
    const ReadOutcome outcome = reader.Next(why);
    if (outcome == ReadOutcome::kIdle) {
      Log("client " + peer + " idle for " + std::to_string(options_.idleTimeoutSeconds) +
          " s; closed");
      return;
    }
    if (outcome == ReadOutcome::kBadHeader) {
      Log("client " + peer + " sent a bad header: " + why + "; closed");
      return;
    }
    if (outcome != ReadOutcome::kDone) break;
    const std::uint8_t* adu = reader.Frame();
    const int aduSize = static_cast<int>(reader.FrameSize());
    const std::size_t pduSize = reader.FrameSize() - kMbapHeaderSize;

    Request request;
    ExceptionCode exception = kNoException;
    const std::uint8_t unit = adu[kMbapHeaderSize - 1];
    const auto slot = SlotForUnit(unit, core_.DeviceCount());
    if (!slot) {
      exception = kGatewayTargetFailed;
    } else {
      exception = ParsePdu(std::span<const std::uint8_t>(adu + kMbapHeaderSize, pduSize), request);
      if (exception == kNoException && options_.readOnly && IsWrite(request.function)) {
        exception = kIllegalFunction;
      }
      if (exception == kNoException) exception = Execute(core_, *slot, request, *mapping);
    }
    if (Verbose()) {
      LogDetail("client " + peer + " unit " + std::to_string(unit) + " function " +
                std::to_string(adu[kMbapHeaderSize]) + " address " +
                std::to_string(request.address) + " quantity " + std::to_string(request.quantity) +
                " -> " +
                (exception == kNoException ? std::string("ok")
                                           : "exception " + std::to_string(exception)));
    }
    const bool sent = exception == kNoException
                          ? modbus_reply(context.get(), adu, aduSize, mapping.get()) >= 0
                          : SendException(fd, adu, exception);
    if (!sent) {
      Log("client " + peer + " does not take its replies; closed");
      return;
    }
  }
  LogDetail("client " + peer + " left");
}

}  // namespace rq207gw
