// SPDX-License-Identifier: MIT
// Helpers for tests that talk to rq207sim over its sockets or run it as a
// child process. Every wait has a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "card/card.h"
#include "child_process.h"
#include "request_message.h"
#include "runtime_dir.h"

namespace rq207sim::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr auto kDeadline = 10s;

// The lowest descriptor number free in process `pid`: with RLIMIT_NOFILE set
// to it, the process can open nothing more.
inline int LowestFreeDescriptor(pid_t pid) {
  std::vector<bool> used(4096);
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    if (fd < static_cast<int>(used.size())) used[static_cast<std::size_t>(fd)] = true;
  }
  int fd = 0;
  while (used[static_cast<std::size_t>(fd)]) ++fd;
  return fd;
}

// Polls `done` until it holds or `timeout` passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  return rq207::testing::WaitUntil(done, timeout);
}

// Child processes come from tests/support (child_process.h).
using rq207::testing::ChildLimits;
using rq207::testing::ChildProcess;

// Private runtime directories come from tests/support/runtime_dir.h.
using rq207::testing::DeviceDirectory;
using rq207::testing::ScopedRuntimeDir;

inline std::vector<std::uint8_t> InfoMessage(std::uint32_t outputLength = wire::kReplyCapacity) {
  std::vector<std::uint8_t> input(wire::kInfoRequestSize, 0);
  input[0] = 1;
  return RequestMessage(kInfoRequestCode, input, outputLength);
}

struct WireReply {
  std::uint32_t status = 0;
  std::vector<std::uint8_t> data;
};

// A raw client of one device socket, speaking the wire protocol directly.
// On a device socket it counts as connected only once the daemon has
// confirmed the connection (`refusal()` holds what came instead), and it
// then states its protocol version as the library does.
class RawClient {
 public:
  enum class Socket { kDevice, kControl };

  explicit RawClient(const std::string& path, Socket socketKind = Socket::kDevice) {
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    if (socketKind == Socket::kControl) return;
    const auto confirmation = ReceiveRaw();
    std::vector<std::uint8_t> served(wire::kConfirmationSize);
    wire::EncodeConfirmation(wire::kStatusSuccess, served.data());
    if (!confirmation || *confirmation != served) {
      refusal_ = confirmation.value_or(std::vector<std::uint8_t>{});
      close(fd_);
      fd_ = -1;
      return;
    }
    std::vector<std::uint8_t> statement(wire::kVersionStatementSize);
    wire::EncodeVersionStatement(statement.data());
    if (!Send(statement)) {
      close(fd_);
      fd_ = -1;
    }
  }

  // What a device socket sent instead of confirming (empty: nothing, or
  // the connection ended).
  const std::vector<std::uint8_t>& refusal() const { return refusal_; }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool Send(const std::vector<std::uint8_t>& message) {
    return send(fd_, message.data(), message.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(message.size());
  }

  // The next whole reply message, or nothing on timeout, error or end.
  std::optional<std::vector<std::uint8_t>> ReceiveRaw(
      std::chrono::milliseconds timeout = kDeadline) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    std::vector<std::uint8_t> buffer(4096);
    const ssize_t size = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (size <= 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(size));
    return buffer;
  }

  // A reply checked against the wire rules: 8-byte header, size 8 + count.
  std::optional<WireReply> Receive(std::chrono::milliseconds timeout = kDeadline) {
    auto raw = ReceiveRaw(timeout);
    if (!raw || raw->size() < kReplyHeaderSize) return std::nullopt;
    const std::uint32_t count = wire::ReadLe32(raw->data() + 4);
    if (raw->size() != kReplyHeaderSize + count) return std::nullopt;
    return WireReply{wire::ReadLe32(raw->data()),
                     std::vector<std::uint8_t>(raw->begin() + kReplyHeaderSize, raw->end())};
  }

  std::optional<WireReply> Call(const std::vector<std::uint8_t>& message) {
    if (!Send(message)) return std::nullopt;
    return Receive();
  }

  // True once the server has closed this connection (with nothing to read
  // first). A close with our request still unread in it shows as a reset.
  bool ClosedByPeer(std::chrono::milliseconds timeout = kDeadline) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return false;
    char byte;
    const ssize_t size = recv(fd_, &byte, 1, MSG_DONTWAIT);
    return size == 0 || (size < 0 && errno == ECONNRESET);
  }

 private:
  int fd_ = -1;
  std::vector<std::uint8_t> refusal_;
};

// Reads port `port` of the device at `path` over a fresh connection; -1 when
// that fails.
inline int ReadPort(RawClient& client, std::uint8_t port) {
  const auto reply = client.Call(PortMessage(kReadPortCommand, port));
  if (!reply || reply->status != 0 || reply->data.size() != 1) return -1;
  return reply->data[0];
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace rq207sim::test
