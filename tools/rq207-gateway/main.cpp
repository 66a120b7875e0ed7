// rq207-gateway: serves RQ207 cards to the network. Parses the command line
// (options.h), opens the cards in the core (card_core.h), starts the chosen
// face (the Modbus TCP server, modbus_face.h) and runs until SIGINT, SIGTERM
// or SIGHUP.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "card_core.h"
#include "log.h"
#include "modbus_face.h"
#include "options.h"

int main(int argc, char** argv) {
  using namespace rq207gw;
  GatewayOptions options;
  if (const auto status = ParseCommandLine(argc, argv, options)) return *status;
  SetVerbose(options.verbose);

  // Signals are taken from a descriptor in the face's poll set; blocked
  // before any thread starts, so every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (stopFd < 0) {
    std::cerr << "rq207-gateway: cannot watch for signals\n";
    return 1;
  }

  CardCore core(options.core);
  ModbusFace modbus(core, *options.modbus);
  if (const auto status = modbus.Listen()) return *status;
  std::string units = "units 0, 255";
  for (int slot = 0; slot < core.DeviceCount(); ++slot) {
    units +=
        ", " + std::to_string(slot + 1) + " = device " + std::to_string(core.DeviceIndex(slot));
  }
  // On stdout, for scripts and tests that let the system pick the port.
  std::cout << "rq207-gateway: Modbus TCP on " << modbus.BoundAddress() << " (" << units << ")"
            << (options.modbus->readOnly ? ", read-only" : "") << std::endl;
  modbus.Serve(stopFd);
  Log("stopped");
  close(stopFd);
  return 0;
}
