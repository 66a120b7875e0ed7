// SPDX-License-Identifier: MIT
// Test doubles for the device transport of docs/device-protocol.md:
//
//   FakeDriver        a SOCK_SEQPACKET server on its own thread that records
//                     every request byte for byte and answers with scripted
//                     replies (any status, any count, malformed frames, a
//                     hang-up, or no answer at all).
//
// Typical use (ScopedRuntimeDir is in runtime_dir.h):
//   ScopedRuntimeDir runtime;
//   FakeDriver driver(runtime.DeviceSocket("RQ207Device0"));
//   driver.Queue(FakeReply::Success({0x5A}));
//   ... open "\\.\RQ207Device0" and send a request ...
//   EXPECT_EQ(driver.Requests().at(0).code, 0x222004u);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime_dir.h"

namespace rq207::testing {

// One request message as the fake driver received it.
struct ReceivedRequest {
  std::vector<std::uint8_t> bytes;  // the whole message, header included
  // Header fields; 0 when the message was shorter than the 12-byte header.
  std::uint32_t code = 0;
  std::uint32_t input_length = 0;
  std::uint32_t output_offered = 0;
  std::vector<std::uint8_t> input;  // the bytes after the header
  int connection = 0;               // accepted connection it came on: 0, 1, ...
};

// What the fake driver does with one request.
struct FakeReply {
  enum class Kind {
    kSend,      // sends `bytes` as one message
    kHangUp,    // closes the connection without answering
    kNoAnswer,  // keeps the connection open and never answers this request
  };
  Kind kind = Kind::kSend;
  std::vector<std::uint8_t> bytes;

  // Status 0 and the data, count = data size.
  static FakeReply Success(std::vector<std::uint8_t> data = {});
  // A failure status without bytes.
  static FakeReply Failure(std::uint32_t status);
  // A reply header with the given fields followed by `data`, consistent or not.
  static FakeReply Frame(std::uint32_t status, std::uint32_t count, std::vector<std::uint8_t> data);
  // Exactly these bytes as the reply message (short headers and the like).
  static FakeReply Raw(std::vector<std::uint8_t> bytes);
  static FakeReply HangUp();
  static FakeReply NoAnswer();
};

using FakeHandler = std::function<FakeReply(const ReceivedRequest&)>;

// A driver stand-in listening on a socket path until it is destroyed. Each
// request is answered by the next queued reply; when the queue is empty, by
// the handler (by default: Success with no bytes).
class FakeDriver {
 public:
  explicit FakeDriver(std::filesystem::path socket_path);
  ~FakeDriver();
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;

  void Queue(FakeReply reply);
  // The handler runs on the driver's thread, one request at a time.
  void SetHandler(FakeHandler handler);

  // The message each new connection gets first, before any request:
  // by default the confirmation that the connection is served (status 0,
  // this protocol version). nullopt sends nothing, as a driver that never
  // confirms. A connection's first message, when it is the caller's version
  // statement, is counted (VersionStatements) and not taken for a request.
  void SetConfirmation(std::optional<std::vector<std::uint8_t>> message);

  std::vector<ReceivedRequest> Requests() const;
  int Connections() const;        // connections accepted so far
  int VersionStatements() const;  // connections whose caller stated this version

  // Wait (bounded by `timeout`) until that many requests or connections have
  // arrived; false when the deadline passed first.
  bool WaitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool WaitForConnections(int count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Closes every accepted connection at once, as the death of a driver
  // process would; returns when they are closed. New connections are still
  // accepted.
  void DropConnections();

  const std::filesystem::path& SocketPath() const { return socket_path_; }

 private:
  struct Connection {
    int fd;
    int id;
    bool first_message_seen = false;
  };

  void Serve();
  void HandleRequest(Connection& connection, const std::uint8_t* data, std::size_t size,
                     bool* keep);

  std::filesystem::path socket_path_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // eventfd: stop or drop requested

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<FakeReply> queue_;
  FakeHandler handler_;
  std::optional<std::vector<std::uint8_t>> confirmation_;
  std::vector<ReceivedRequest> requests_;
  int connections_accepted_ = 0;
  int version_statements_ = 0;
  bool stop_ = false;
  bool drop_ = false;

  std::vector<Connection> connections_;  // owned by the server thread
  std::thread thread_;
};

}  // namespace rq207::testing
