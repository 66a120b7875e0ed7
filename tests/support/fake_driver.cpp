// SPDX-License-Identifier: MIT
#include "fake_driver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "rq207_wire.h"

namespace rq207::testing {

namespace {

// Builds the exception from errno as it stands when called, so it only reports the right cause
// when nothing has touched errno since the failing call.
[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Appends the lowest byte first: 0x222004 becomes 04 20 22 00.
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

using wire::kRequestHeaderSize;
// Size of the one receive buffer Serve reuses; a SOCK_SEQPACKET message longer than this is cut to
// this length by recv, with the rest discarded.
constexpr std::size_t kReceiveLimit = 64 * 1024;

}  // namespace

// The count always matches the data, so {0x5A} gives the nine bytes 00 00 00 00 01 00 00 00 5A.
FakeReply FakeReply::Success(std::vector<std::uint8_t> data) {
  const auto count = static_cast<std::uint32_t>(data.size());
  return Frame(0, count, std::move(data));
}

// Only the 8-byte header with count 0.
FakeReply FakeReply::Failure(std::uint32_t status) { return Frame(status, 0, {}); }

// Nothing checks `count` against `data`, so tests can send frames whose count disagrees with their
// length.
FakeReply FakeReply::Frame(std::uint32_t status, std::uint32_t count,
                           std::vector<std::uint8_t> data) {
  FakeReply reply;
  PutLe32(reply.bytes, status);
  PutLe32(reply.bytes, count);
  reply.bytes.insert(reply.bytes.end(), data.begin(), data.end());
  return reply;
}

// Kind stays kSend, so these bytes go out unchanged as one message.
FakeReply FakeReply::Raw(std::vector<std::uint8_t> bytes) {
  FakeReply reply;
  reply.bytes = std::move(bytes);
  return reply;
}

// Carries no bytes; HandleRequest acts on the kind alone.
FakeReply FakeReply::HangUp() {
  FakeReply reply;
  reply.kind = Kind::kHangUp;
  return reply;
}

FakeReply FakeReply::NoAnswer() {
  FakeReply reply;
  reply.kind = Kind::kNoAnswer;
  return reply;
}

// The default confirmation is encoded and both descriptors exist before the server thread starts,
// so Serve never polls an unset descriptor.
FakeDriver::FakeDriver(std::filesystem::path socket_path)
    : socket_path_(std::move(socket_path)),
      handler_([](const ReceivedRequest&) { return FakeReply::Success(); }),
      confirmation_(std::vector<std::uint8_t>(wire::kConfirmationSize)) {
  wire::EncodeConfirmation(wire::kStatusSuccess, confirmation_->data());
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path_.string();
  // The path and its terminating zero must fit in sun_path; the memcpy copies that zero too.
  if (path.size() >= sizeof address.sun_path) throw std::length_error("socket path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) ThrowErrno("socket");
  if (bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 16) != 0) {
    const int error = errno;
    close(listen_fd_);
    throw std::system_error(error, std::generic_category(), "bind/listen " + path);
  }
  // A write to this eventfd wakes Serve's poll so it reads stop_ or drop_.
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    close(listen_fd_);
    ThrowErrno("eventfd");
  }
  thread_ = std::thread([this] { Serve(); });
}

// stop_ is set before the wake, so Serve finds it once woken; the join comes before the closes
// because the thread polls these descriptors.
FakeDriver::~FakeDriver() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  thread_.join();
  close(wake_fd_);
  close(listen_fd_);
  std::error_code ignored;
  std::filesystem::remove(socket_path_, ignored);
}

// Queued replies are used in order and take priority over the handler.
void FakeDriver::Queue(FakeReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

void FakeDriver::SetConfirmation(std::optional<std::vector<std::uint8_t>> message) {
  std::lock_guard lock(mutex_);
  confirmation_ = std::move(message);
}

void FakeDriver::SetHandler(FakeHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

// Returns a copy, safe to read while the server thread keeps recording.
std::vector<ReceivedRequest> FakeDriver::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakeDriver::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_accepted_;
}

int FakeDriver::VersionStatements() const {
  std::lock_guard lock(mutex_);
  return version_statements_;
}

// Serve notifies changed_ after each recorded request and each accepted connection, so these waits
// wake as counts grow.
bool FakeDriver::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool FakeDriver::WaitForConnections(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connections_accepted_ >= count; });
}

// Blocks until Serve has closed the connections and cleared drop_; the wait releases the mutex so
// Serve can take it.
void FakeDriver::DropConnections() {
  std::unique_lock lock(mutex_);
  drop_ = true;
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  changed_.wait(lock, [&] { return !drop_; });
}

// The poll set is rebuilt on each pass: index 0 is the eventfd, 1 the listening socket, and 2
// onward the connections in connections_ order.
void FakeDriver::Serve() {
  std::vector<std::uint8_t> buffer(kReceiveLimit);
  std::vector<pollfd> polled;
  for (;;) {
    polled.clear();
    polled.push_back({wake_fd_, POLLIN, 0});
    polled.push_back({listen_fd_, POLLIN, 0});
    for (const Connection& connection : connections_) polled.push_back({connection.fd, POLLIN, 0});
    // Any poll error other than an interrupted call ends the server thread.
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }

    // On a drop, the loop restarts at once because the polled entries still name the closed
    // descriptors.
    if (polled[0].revents != 0) {
      std::uint64_t ignored;
      (void)!read(wake_fd_, &ignored, sizeof ignored);
      std::lock_guard lock(mutex_);
      if (drop_) {
        for (const Connection& connection : connections_) close(connection.fd);
        connections_.clear();
        drop_ = false;
        changed_.notify_all();
        continue;  // the poll set named the closed descriptors
      }
      if (stop_) {
        for (const Connection& connection : connections_) close(connection.fd);
        connections_.clear();
        return;
      }
    }

    // Connections first: the poll set's indices must still match connections_.
    std::vector<Connection> kept;
    // Connection i is polled[i + 2]; connections accepted in this pass are added only after this
    // loop, keeping that mapping.
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      Connection& connection = connections_[i];
      bool keep = true;
      if (polled[i + 2].revents != 0) {
        // A client hang-up or error also sets revents; recv then returns 0 or -1 and the
        // connection is closed.
        const ssize_t received = recv(connection.fd, buffer.data(), buffer.size(), 0);
        if (received <= 0) {
          keep = false;  // the client closed (or an empty message, which no client sends)
        } else {
          HandleRequest(connection, buffer.data(), static_cast<std::size_t>(received), &keep);
        }
      }
      if (keep)
        kept.push_back(connection);
      else
        close(connection.fd);
    }
    connections_ = std::move(kept);

    // The confirmation is sent before the connection joins connections_, so it precedes any reply
    // on it.
    if (polled[1].revents != 0) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard lock(mutex_);
        if (confirmation_) {
          (void)send(fd, confirmation_->data(), confirmation_->size(), MSG_NOSIGNAL);
        }
        // Ids come from a counter that drops never reset, so they keep rising: 0, 1, 2 and so on.
        connections_.push_back({fd, connections_accepted_++, false});
        changed_.notify_all();
      }
    }
  }
}

// Only a connection's first message can count as a version statement; a later identical message is
// recorded as a request.
void FakeDriver::HandleRequest(Connection& connection, const std::uint8_t* data, std::size_t size,
                               bool* keep) {
  const bool first = !connection.first_message_seen;
  connection.first_message_seen = true;
  if (first && wire::IsVersionStatement(data, size)) {
    std::lock_guard lock(mutex_);
    ++version_statements_;
    changed_.notify_all();
    return;
  }
  ReceivedRequest request;
  request.bytes.assign(data, data + size);
  request.connection = connection.id;
  // A message shorter than the header keeps zero header fields and empty input; input is whatever
  // follows the header, whatever input_length says.
  if (size >= kRequestHeaderSize) {
    request.code = wire::ReadLe32(data);
    request.input_length = wire::ReadLe32(data + 4);
    request.output_offered = wire::ReadLe32(data + 8);
    request.input.assign(data + kRequestHeaderSize, data + size);
  }

  FakeReply reply;
  {
    // The handler is copied and called without the lock, so it may call this driver's own locking
    // methods, such as Queue, without deadlocking.
    std::unique_lock lock(mutex_);
    if (!queue_.empty()) {
      reply = std::move(queue_.front());
      queue_.pop_front();
    } else {
      FakeHandler handler = handler_;
      lock.unlock();
      reply = handler(request);
    }
  }

  // Record before answering, so a caller that has its reply finds its
  // request in Requests().
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    changed_.notify_all();
  }
  // On kHangUp, Serve closes the descriptor after this returns; on kNoAnswer the request stays
  // recorded and nothing is sent.
  switch (reply.kind) {
    case FakeReply::Kind::kSend:
      (void)send(connection.fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
      break;
    case FakeReply::Kind::kHangUp:
      *keep = false;
      break;
    case FakeReply::Kind::kNoAnswer:
      break;
  }
}

}  // namespace rq207::testing
