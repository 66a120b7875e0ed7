// SPDX-License-Identifier: MIT
// The MQTT face: sessions, back-off, the network loop and the card workers
// (mqtt_face.h).
#include "mqtt_face.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "ha_discovery.h"
#include "log.h"
#include "mqtt_topics.h"

namespace rq207gw {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Commands waiting for one device's card; more are refused with an `error`
// rather than piling up behind a card that does not answer.
constexpr std::size_t kCommandQueueDepth = 16;
// Reconnect back-off: doubled from the first delay up to the last, each
// scaled by a random 0.5-1.0 so that a fleet does not come back in step
// after a broker restart.
constexpr milliseconds kFirstRetry{250};
constexpr milliseconds kLastRetry{4000};
// libmosquitto's keepalive and retry work needs a call about once a second.
constexpr milliseconds kMiscPeriod{1000};
// At a stop, the time given to `offline` and the disconnect to leave.
constexpr milliseconds kFlushTime{1000};
constexpr int kStateQos = 1;

const char* const kOnline = "online";
const char* const kOffline = "offline";

std::string DeviceLabel(int index) { return "dev" + std::to_string(index); }

long long UnixMs() {
  return std::chrono::duration_cast<milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string RandomId() {
  std::random_device source;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; ++i) id += kHex[source() & 15];
  return id;
}

}  // namespace

struct MqttFace::Device {
  struct Message {
    std::string topic;
    std::string payload;
    bool retain = false;
  };

  MqttFace* face = nullptr;
  int slot = 0;
  int index = 0;
  std::string base;                         // rq207/<station>/dev<index>
  std::vector<DiscoveryMessage> discovery;  // empty without --ha-discovery

  // Shared by the worker and the network thread.
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  std::deque<std::pair<int, std::uint8_t>> commands;  // channel, value
  std::optional<bool> cardOk;                         // nothing before the first poll
  std::string cardInfo;
  std::array<std::optional<std::uint8_t>, kChannelCount> inputs;
  std::array<std::optional<std::uint8_t>, kChannelCount> outputs;
  std::vector<Message> outbox;  // changes the network thread has not taken yet
  std::thread worker;

  // The network thread's own.
  mosquitto* client = nullptr;
  bool connected = false;  // the broker accepted the login
  std::string refusal;     // set by a callback: end the session with this reason
  std::string libraryError;
  int failures = 0;
  Clock::time_point nextAttempt{};
  Clock::time_point nextHeartbeat{};
  Clock::time_point nextMisc{};
};

MqttFace::MqttFace(CardCore& core, const MqttOptions& options)
    : core_(core), options_(options), instanceId_(RandomId()), startedMs_(UnixMs()) {
  mosquitto_lib_init();
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  for (int slot = 0; slot < core.DeviceCount(); ++slot) {
    auto device = std::make_unique<Device>();
    device->face = this;
    device->slot = slot;
    device->index = core.DeviceIndex(slot);
    device->base = DeviceTopicBase(options.station, device->index);
    if (options.discoveryPrefix) {
      device->discovery = DiscoveryMessages(
          {*options.discoveryPrefix, options.station, device->index, RQ207_VERSION});
    }
    devices_.push_back(std::move(device));
  }
}

MqttFace::~MqttFace() {
  for (auto& device : devices_) {
    if (device->client) mosquitto_destroy(device->client);
  }
  if (wakeFd_ >= 0) close(wakeFd_);
  mosquitto_lib_cleanup();
}

std::string MqttFace::Describe() const {
  return "MQTT to " + options_.broker.host + ":" + std::to_string(options_.broker.port) +
         (options_.cafile.empty() ? "" : " over TLS") + " as " + kTopicRoot + "/" +
         options_.station + "/dev" + std::to_string(devices_.front()->index) +
         (devices_.size() > 1 ? " and " + std::to_string(devices_.size() - 1) + " more" : "") +
         ", inputs polled every " + std::to_string(options_.pollMs) + " ms" +
         (options_.readOnly ? ", read-only" : "") +
         (options_.discoveryPrefix
              ? ", announced to Home Assistant under " + *options_.discoveryPrefix
              : "");
}

// ---------------------------------------------------------------------------
// The card worker of one device.

void MqttFace::RunWorker(Device& device) {
  const milliseconds period(options_.pollMs);
  const auto post = [this, &device](const std::string& suffix, const std::string& payload,
                                    bool retain) {
    device.outbox.push_back({device.base + "/" + suffix, payload, retain});
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t put = write(wakeFd_, &one, sizeof one);
  };
  const auto setCard = [&device, &post](bool ok) {
    if (device.cardOk == ok) return;
    device.cardOk = ok;
    post("card", ok ? "ok" : "error", true);
  };
  // Outputs as the core knows them, which covers what the Modbus face wrote
  // and what a reopen forgot: a forgotten latch removes its retained value.
  const auto syncOutputs = [&device, &post](const auto& latches) {
    for (int channel = 0; channel < kChannelCount; ++channel) {
      if (latches[channel] == device.outputs[channel]) continue;
      device.outputs[channel] = latches[channel];
      post("do/" + std::to_string(channel),
           latches[channel] ? std::to_string(*latches[channel]) : "", true);
    }
  };

  auto nextPoll = Clock::now();
  std::unique_lock lock(device.lock);
  while (!device.stop) {
    if (device.commands.empty() && Clock::now() < nextPoll) {
      device.wake.wait_until(lock, nextPoll);
      continue;
    }
    if (!device.commands.empty()) {
      const auto [channel, value] = device.commands.front();
      device.commands.pop_front();
      lock.unlock();
      const std::uint8_t byte = value;
      const CardStatus status = core_.WriteOutputs(device.slot, channel, {&byte, 1});
      const auto latches = core_.ChannelLatches(device.slot);
      lock.lock();
      const std::string topic = "do/" + std::to_string(channel);
      if (status == CardStatus::kOk) {
        setCard(true);
        // The echo is the confirmation: published for every write that
        // succeeded, even of the value already there.
        device.outputs[channel] = byte;
        post(topic, std::to_string(byte), true);
      } else {
        setCard(false);
        post("error",
             topic + "/set: writing " + std::to_string(byte) +
                 " failed: the card did not answer; the output is unknown until written",
             false);
      }
      syncOutputs(latches);
      continue;
    }

    // Polled on a fixed grid; a poll that ran late (a slow card) does not
    // cause a burst of catching up.
    nextPoll += period;
    if (nextPoll < Clock::now()) nextPoll = Clock::now() + period;
    const bool wasOk = device.cardOk.value_or(false);
    lock.unlock();
    std::array<std::uint8_t, kChannelCount> inputs{};
    CardStatus status = core_.ReadInputs(device.slot, 0, inputs);
    std::string info;
    // Read once the card answers again: a replugged card may be another.
    if (status == CardStatus::kOk && !wasOk) status = core_.ReadInfo(device.slot, info);
    const auto latches = core_.ChannelLatches(device.slot);
    lock.lock();
    if (status == CardStatus::kOk) {
      if (!wasOk && info != device.cardInfo) {
        device.cardInfo = info;
        post("info", "", false);  // a marker: the network thread writes the document
      }
      setCard(true);
      for (int channel = 0; channel < kChannelCount; ++channel) {
        if (device.inputs[channel] == inputs[channel]) continue;
        device.inputs[channel] = inputs[channel];
        post("di/" + std::to_string(channel), std::to_string(inputs[channel]), true);
      }
    } else {
      setCard(false);
    }
    syncOutputs(latches);
  }
}

// ---------------------------------------------------------------------------
// The network side: all on the thread that runs Serve.

void MqttFace::ConnectCallback(mosquitto*, void* object, int code) {
  auto& device = *static_cast<Device*>(object);
  device.face->OnConnect(device, code);
}

void MqttFace::MessageCallback(mosquitto*, void* object, const mosquitto_message* message) {
  auto& device = *static_cast<Device*>(object);
  device.face->OnMessage(device, *message);
}

void MqttFace::LogCallback(mosquitto*, void* object, int level, const char* text) {
  auto* device = static_cast<Device*>(object);
  // Kept for the line that says why a session ended (a TLS failure's
  // reason is only given here).
  if (level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) device->libraryError = text;
  if (Verbose()) Log(DeviceLabel(device->index) + ": libmosquitto: " + text);
}

void MqttFace::Publish(Device& device, const std::string& topic, const std::string& payload,
                       bool retain, int qos) {
  if (!device.client || !device.connected) return;
  const int code = mosquitto_publish(device.client, nullptr, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), qos, retain);
  if (code != MOSQ_ERR_SUCCESS) {
    LogDetail(DeviceLabel(device.index) + ": publishing " + topic + ": " +
              mosquitto_strerror(code));
  }
}

void MqttFace::StartSession(Device& device) {
  device.refusal.clear();
  device.libraryError.clear();
  // A new client for every session: nothing queued in an old one (a command's
  // echo, a stale input) can reach the broker after a reconnect.
  const std::string clientId = "rq207-" + options_.station + "-" + DeviceLabel(device.index) + "-" +
                               instanceId_.substr(0, 8);
  device.client = mosquitto_new(clientId.c_str(), true, &device);
  if (!device.client) {
    EndSession(device, "cannot create an MQTT client: " + std::string(std::strerror(errno)));
    return;
  }
  mosquitto_int_option(device.client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // Without it every small message waits for the peer's delayed ACK (~40 ms).
  mosquitto_int_option(device.client, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_connect_callback_set(device.client, ConnectCallback);
  mosquitto_message_callback_set(device.client, MessageCallback);
  mosquitto_log_callback_set(device.client, LogCallback);
  const std::string statusTopic = device.base + "/status";
  mosquitto_will_set(device.client, statusTopic.c_str(), static_cast<int>(std::strlen(kOffline)),
                     kOffline, kStateQos, true);
  if (!options_.username.empty()) {
    mosquitto_username_pw_set(device.client, options_.username.c_str(),
                              options_.password.empty() ? nullptr : options_.password.c_str());
  }
  if (!options_.cafile.empty()) {
    int code = mosquitto_tls_set(device.client, options_.cafile.c_str(), nullptr, nullptr, nullptr,
                                 nullptr);
    // 1: SSL_VERIFY_PEER; the host name is checked against the certificate
    // because insecure mode stays off.
    if (code == MOSQ_ERR_SUCCESS) code = mosquitto_tls_opts_set(device.client, 1, nullptr, nullptr);
    if (code == MOSQ_ERR_SUCCESS) code = mosquitto_tls_insecure_set(device.client, false);
    if (code != MOSQ_ERR_SUCCESS) {
      EndSession(device, "TLS set-up with " + options_.cafile + ": " + mosquitto_strerror(code));
      return;
    }
  }
  const int code = mosquitto_connect_async(device.client, options_.broker.host.c_str(),
                                           options_.broker.port, options_.keepaliveSeconds);
  if (code != MOSQ_ERR_SUCCESS) {
    EndSession(device, code == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(code));
    return;
  }
  device.nextMisc = Clock::now() + kMiscPeriod;
}

void MqttFace::EndSession(Device& device, const std::string& reason) {
  if (device.client) {
    mosquitto_destroy(device.client);
    device.client = nullptr;
  }
  const bool wasConnected = device.connected;
  device.connected = false;
  if (wasConnected) device.failures = 0;
  const auto delay =
      std::min<milliseconds>(kLastRetry, kFirstRetry * (1 << std::min(device.failures, 8)));
  ++device.failures;
  thread_local std::minstd_rand jitter{std::random_device{}()};
  const auto scaled =
      milliseconds(delay.count() / 2 + static_cast<long>(jitter() % (delay.count() / 2 + 1)));
  device.nextAttempt = Clock::now() + scaled;
  std::string why = reason;
  if (!device.libraryError.empty() && why.find(device.libraryError) == std::string::npos) {
    why += " (" + device.libraryError + ")";
  }
  Log(DeviceLabel(device.index) + ": broker " + options_.broker.host + ":" +
      std::to_string(options_.broker.port) + ": " + why + "; retrying in " +
      std::to_string(scaled.count()) + " ms");
  {
    // A command that waited through a lost session is not applied later.
    const std::lock_guard lock(device.lock);
    device.commands.clear();
  }
}

void MqttFace::OnConnect(Device& device, int code) {
  if (code != 0) {
    device.refusal = std::string("login refused: ") + mosquitto_connack_string(code);
    return;
  }
  device.connected = true;
  Log(DeviceLabel(device.index) + ": connected to " + options_.broker.host + ":" +
      std::to_string(options_.broker.port) + ", publishing under " + device.base);
  const std::string commands = device.base + "/do/+/set";
  const std::string info = device.base + "/info";
  mosquitto_subscribe(device.client, nullptr, commands.c_str(), kStateQos);
  mosquitto_subscribe(device.client, nullptr, info.c_str(), kStateQos);
  // Announced on every connect, before the state: a broker that lost its
  // retained messages (restarted without persistence) gets them back, and
  // Home Assistant knows the entities when their state arrives.
  for (const auto& message : device.discovery) {
    Publish(device, message.topic, message.payload, true, kStateQos);
  }
  PublishAll(device);
}

void MqttFace::TakeOutbox(Device& device) {
  std::vector<Device::Message> messages;
  std::string cardInfo;
  {
    const std::lock_guard lock(device.lock);
    messages.swap(device.outbox);
    cardInfo = device.cardInfo;
  }
  // While disconnected the changes are dropped: the next connect publishes
  // the whole state as it is then.
  for (const auto& message : messages) {
    if (message.topic == device.base + "/info") {
      PublishAll(device);  // the card's text changed: the info document with it
      continue;
    }
    Publish(device, message.topic, message.payload, message.retain, message.retain ? kStateQos : 0);
  }
}

void MqttFace::PublishAll(Device& device) {
  InfoFields info;
  std::optional<bool> cardOk;
  std::array<std::optional<std::uint8_t>, kChannelCount> inputs;
  std::array<std::optional<std::uint8_t>, kChannelCount> outputs;
  {
    // The outbox's changes are in this state already.
    const std::lock_guard lock(device.lock);
    device.outbox.clear();
    info.cardInfo = device.cardInfo;
    cardOk = device.cardOk;
    inputs = device.inputs;
    outputs = device.outputs;
  }
  info.station = options_.station;
  info.device = device.index;
  info.channels = kChannelCount;
  info.pollMs = options_.pollMs;
  info.heartbeatSeconds = options_.heartbeatSeconds;
  info.version = RQ207_VERSION;
  info.instance = {instanceId_, startedMs_};
  Publish(device, device.base + "/status", kOnline, true, kStateQos);
  Publish(device, device.base + "/info", InfoJson(info), true, kStateQos);
  if (cardOk) Publish(device, device.base + "/card", *cardOk ? "ok" : "error", true, kStateQos);
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const std::string suffix = std::to_string(channel);
    if (inputs[channel]) {
      Publish(device, device.base + "/di/" + suffix, std::to_string(*inputs[channel]), true,
              kStateQos);
    }
    // An unknown output has its retained value removed (an empty payload).
    Publish(device, device.base + "/do/" + suffix,
            outputs[channel] ? std::to_string(*outputs[channel]) : "", true, kStateQos);
  }
}

void MqttFace::OnMessage(Device& device, const mosquitto_message& message) {
  const std::string_view topic(message.topic);
  if (topic == device.base + "/info") {
    OnInfo(device, message);
  } else if (const auto channel = CommandChannel(topic, device.base)) {
    OnCommand(device, *channel, message);
  }
}

void MqttFace::OnInfo(Device& device, const mosquitto_message& message) {
  // A retained document is whatever the last publisher left, maybe a
  // gateway long gone: only a live one says another gateway runs now.
  if (message.retain) return;
  const auto theirs =
      InstanceOf(std::string_view(static_cast<const char*>(message.payload),
                                  static_cast<std::size_t>(std::max(message.payloadlen, 0))));
  const InstanceStamp mine{instanceId_, startedMs_};
  if (!theirs || *theirs == mine) return;
  if (IsOlder(mine, *theirs)) {
    Log(DeviceLabel(device.index) + ": gateway " + theirs->id + ", started later, serves station " +
        options_.station + " too; leaving the station to it (exit status " +
        std::to_string(kExitReplaced) + ")");
    replaced_ = true;
  } else {
    // The older one learns of this instance from the document it now sees.
    Log(DeviceLabel(device.index) + ": gateway " + theirs->id +
        ", started earlier, serves station " + options_.station +
        " too; publishing again so that it stops");
    PublishAll(device);
  }
}

void MqttFace::OnCommand(Device& device, int channel, const mosquitto_message& message) {
  const std::string label = "do/" + std::to_string(channel) + "/set";
  // A retained command would be replayed by the broker to every new session
  // of the gateway: outputs must not change on a reconnect.
  if (message.retain) {
    Log(DeviceLabel(device.index) + ": ignored a retained " + label +
        " (clear it with an empty retained message)");
    return;
  }
  const std::string_view payload(static_cast<const char*>(message.payload),
                                 static_cast<std::size_t>(std::max(message.payloadlen, 0)));
  const CommandValue value = ParseCommandPayload(payload);
  std::string refusal;
  if (const auto* why = std::get_if<std::string>(&value)) {
    refusal = *why;
  } else if (options_.readOnly) {
    refusal = "the gateway is read-only";
  } else {
    const std::lock_guard lock(device.lock);
    if (device.commands.size() >= kCommandQueueDepth) {
      refusal = std::to_string(kCommandQueueDepth) +
                " commands are waiting for the card already; try again later";
    } else {
      device.commands.emplace_back(channel, std::get<std::uint8_t>(value));
      device.wake.notify_one();
      LogDetail(DeviceLabel(device.index) + ": " + label + " " + Printable(payload));
    }
  }
  if (!refusal.empty()) {
    LogDetail(DeviceLabel(device.index) + ": refused " + label + ": " + refusal);
    Publish(device, device.base + "/error", label + ": refused: " + refusal, false, 0);
  }
}

int MqttFace::Serve(int stopFd) {
  for (auto& device : devices_)
    device->worker = std::thread([this, &device] { RunWorker(*device); });

  std::vector<pollfd> entries;
  std::vector<Device*> owners;
  for (;;) {
    auto now = Clock::now();
    auto wakeAt = now + kMiscPeriod;
    for (auto& device : devices_) {
      if (!device->client && now >= device->nextAttempt) StartSession(*device);
      if (!device->client) {
        wakeAt = std::min(wakeAt, device->nextAttempt);
      } else {
        wakeAt = std::min(wakeAt, device->nextMisc);
        if (device->connected) wakeAt = std::min(wakeAt, device->nextHeartbeat);
      }
    }
    entries.assign({{stopFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}});
    owners.assign(2, nullptr);
    for (auto& device : devices_) {
      if (!device->client) continue;
      const int fd = mosquitto_socket(device->client);
      if (fd < 0) continue;
      const short events = POLLIN | (mosquitto_want_write(device->client) ? POLLOUT : 0);
      entries.push_back({fd, events, 0});
      owners.push_back(device.get());
    }
    const auto waitMs =
        std::max<long>(0, std::chrono::duration_cast<milliseconds>(wakeAt - now).count() + 1);
    if (poll(entries.data(), entries.size(), static_cast<int>(waitMs)) < 0 && errno != EINTR) {
      Log("poll failed: " + std::string(std::strerror(errno)));
      break;
    }
    if (entries[0].revents) break;
    if (entries[1].revents) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = read(wakeFd_, &count, sizeof count);
      for (auto& device : devices_) TakeOutbox(*device);
    }
    for (std::size_t i = 2; i < entries.size(); ++i) {
      Device& device = *owners[i];
      int code = MOSQ_ERR_SUCCESS;
      if (entries[i].revents & (POLLIN | POLLERR | POLLHUP)) {
        code = mosquitto_loop_read(device.client, 1);
      }
      if (code == MOSQ_ERR_SUCCESS && (entries[i].revents & POLLOUT)) {
        code = mosquitto_loop_write(device.client, 1);
      }
      // A refused login also fails the read: the callback's reason is the one to give.
      if (!device.refusal.empty()) {
        EndSession(device, device.refusal);
      } else if (code != MOSQ_ERR_SUCCESS) {
        const std::string what =
            code == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(code);
        EndSession(device, (device.connected ? "connection lost: " : "cannot connect: ") + what);
      }
    }
    if (replaced_) break;
    now = Clock::now();
    for (auto& device : devices_) {
      if (!device->client) continue;
      if (now >= device->nextMisc) {
        device->nextMisc = now + kMiscPeriod;
        const int code = mosquitto_loop_misc(device->client);
        if (code != MOSQ_ERR_SUCCESS) {
          EndSession(*device, std::string("connection lost: ") + mosquitto_strerror(code));
          continue;
        }
      }
      if (device->connected && now >= device->nextHeartbeat) {
        // Non-retained: after a broker restart there is none until the
        // gateway is back, which tells a dashboard that a retained `online`
        // may be stale.
        device->nextHeartbeat = now + std::chrono::seconds(options_.heartbeatSeconds);
        Publish(*device, device->base + "/heartbeat", std::to_string(UnixMs() / 1000), false, 0);
      }
    }
  }

  // Leaving: `offline` first (unless another gateway owns the station now),
  // then a clean disconnect, which tells the broker to drop the last will.
  for (auto& device : devices_) {
    if (!device->client) continue;
    if (device->connected && !replaced_) {
      Publish(*device, device->base + "/status", kOffline, true, kStateQos);
    }
    mosquitto_disconnect(device->client);
    const auto deadline = Clock::now() + kFlushTime;
    while (mosquitto_want_write(device->client) && Clock::now() < deadline) {
      pollfd entry{mosquitto_socket(device->client), POLLOUT, 0};
      if (entry.fd < 0 || poll(&entry, 1, 100) < 0) break;
      if (entry.revents && mosquitto_loop_write(device->client, 1) != MOSQ_ERR_SUCCESS) break;
    }
    mosquitto_destroy(device->client);
    device->client = nullptr;
  }
  for (auto& device : devices_) {
    {
      const std::lock_guard lock(device->lock);
      device->stop = true;
    }
    device->wake.notify_one();
    device->worker.join();
  }
  return replaced_ ? kExitReplaced : 0;
}

}  // namespace rq207gw
