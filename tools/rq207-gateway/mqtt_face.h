// SPDX-License-Identifier: MIT
// The MQTT face of rq207-gateway: one libmosquitto client per served device
// (each with its own last will on its own `status` topic), driven by the
// face's own poll loop on one network thread, and one card worker thread per
// device that polls the inputs, applies the commands from a bounded queue and
// is the only MQTT code that calls the core. A card call that blocks (up to
// the library's 3 s bound) holds up only that device's worker, never the
// network loop. Topics and payloads are in mqtt_topics.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "card_core.h"
#include "options.h"

struct mosquitto;
struct mosquitto_message;

namespace rq207gw {

// The exit status when a newer gateway has taken over the station.
inline constexpr int kExitReplaced = 3;

class MqttFace {
 public:
  MqttFace(CardCore& core, const MqttOptions& options);
  ~MqttFace();
  MqttFace(const MqttFace&) = delete;
  MqttFace& operator=(const MqttFace&) = delete;

  // broker, station and topics, for the start line
  std::string Describe() const;

  // Connects (retrying with back-off for ever) and serves until `stopFd`
  // becomes readable (then publishes `offline` and returns 0), or until a
  // newer gateway for the same station is seen (then leaves without
  // publishing `offline` and returns kExitReplaced).
  int Serve(int stopFd);

 private:
  struct Device;

  void RunWorker(Device& device);
  void StartSession(Device& device);
  void EndSession(Device& device, const std::string& reason);
  void PublishAll(Device& device);
  void Publish(Device& device, const std::string& topic, const std::string& payload, bool retain,
               int qos);
  void TakeOutbox(Device& device);
  void OnConnect(Device& device, int code);
  void OnMessage(Device& device, const mosquitto_message& message);
  void OnInfo(Device& device, const mosquitto_message& message);
  void OnCommand(Device& device, int channel, const mosquitto_message& message);

  static void ConnectCallback(mosquitto* client, void* object, int code);
  static void MessageCallback(mosquitto* client, void* object, const mosquitto_message* message);
  static void LogCallback(mosquitto* client, void* object, int level, const char* text);

  CardCore& core_;
  const MqttOptions options_;
  std::string instanceId_;
  long long startedMs_ = 0;
  int wakeFd_ = -1;  // an eventfd the workers signal when they have news
  bool replaced_ = false;
  std::vector<std::unique_ptr<Device>> devices_;
};

}  // namespace rq207gw
