// SPDX-License-Identifier: MIT
// rq207-gateway: serves RQ207 cards to the network. Parses the command line
// (options.h), opens the cards in the core (card_core.h), runs the chosen
// faces (the Modbus TCP server, modbus_face.h; the MQTT client, mqtt_face.h)
// each on a thread of its own over the one core, and stops them together on
// SIGINT, SIGTERM or SIGHUP, or when a face ends by itself (the MQTT face
// when a newer gateway took over the station).
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "card_core.h"
#include "log.h"
#include "modbus_face.h"
#include "mqtt_face.h"
#include "options.h"

int main(int argc, char** argv) {
  using namespace rq207gw;
  GatewayOptions options;
  if (const auto status = ParseCommandLine(argc, argv, options)) return *status;
  SetVerbose(options.verbose);

  // Signals are taken from a descriptor; blocked before any thread starts,
  // so every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  // Written once to stop every face; never read, so it stays readable for
  // each face's poll loop. `faceEnded` tells main that a face stopped itself.
  const int stopFd = eventfd(0, EFD_CLOEXEC);
  const int faceEnded = eventfd(0, EFD_CLOEXEC);
  if (signalFd < 0 || stopFd < 0 || faceEnded < 0) {
    std::cerr << "rq207-gateway: cannot watch for signals\n";
    return 1;
  }

  CardCore core(options.core);
  std::optional<ModbusFace> modbus;
  std::optional<MqttFace> mqtt;
  if (options.modbus) {
    modbus.emplace(core, *options.modbus);
    if (const auto status = modbus->Listen()) return *status;
    std::string units = "units 0, 255";
    for (int slot = 0; slot < core.DeviceCount(); ++slot) {
      units +=
          ", " + std::to_string(slot + 1) + " = device " + std::to_string(core.DeviceIndex(slot));
    }
    // On stdout, for scripts and tests that let the system pick the port.
    std::cout << "rq207-gateway: Modbus TCP on " << modbus->BoundAddress() << " (" << units << ")"
              << (options.modbus->readOnly ? ", read-only" : "") << std::endl;
  }
  if (options.mqtt) {
    mqtt.emplace(core, *options.mqtt);
    std::cout << "rq207-gateway: " << mqtt->Describe() << std::endl;
  }

  const auto signalEnd = [faceEnded] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t put = write(faceEnded, &one, sizeof one);
  };
  std::atomic<int> mqttStatus{0};
  std::thread modbusThread;
  std::thread mqttThread;
  if (modbus) {
    modbusThread = std::thread([&] {
      modbus->Serve(stopFd);
      signalEnd();
    });
  }
  if (mqtt) {
    mqttThread = std::thread([&] {
      mqttStatus = mqtt->Serve(stopFd);
      signalEnd();
    });
  }

  for (;;) {
    pollfd entries[] = {{signalFd, POLLIN, 0}, {faceEnded, POLLIN, 0}};
    if (poll(entries, 2, -1) < 0 && errno == EINTR) continue;
    break;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t put = write(stopFd, &one, sizeof one);
  if (modbusThread.joinable()) modbusThread.join();
  if (mqttThread.joinable()) mqttThread.join();
  Log(mqttStatus == kExitReplaced ? "stopped: another gateway serves the station now" : "stopped");
  close(signalFd);
  close(stopFd);
  close(faceEnded);
  return mqttStatus;
}
