// rq207sim: the simulated RQ207 card daemon and its control commands.
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "control.h"
#include "server.h"

namespace {

constexpr int kExitError = 1;  // the daemon refused, or is not running
constexpr int kExitUsage = 2;  // bad command line

// The running server, for the signal handler; set only while Run() runs.
rq207sim::Server* g_server = nullptr;

// Runs in signal context, so it only calls RequestStop, which is async-signal-safe; with g_server
// null (before Run starts or after it returns) a signal does nothing.
void OnStopSignal(int /*signal*/) {
  if (g_server != nullptr) g_server->RequestStop();
}

// Runs the daemon in the foreground until SIGINT or SIGTERM, then tears it down. The handlers are
// installed only after Create succeeds, so a failed start exits with kExitError and default signal
// handling.
int Serve(const rq207sim::ServerOptions& options) {
  std::string error;
  auto server = rq207sim::Server::Create(options, error);
  if (!server) {
    std::cerr << "rq207sim: " << error << "\n";
    return kExitError;
  }
  g_server = server.get();
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // With SIGPIPE ignored, writing to a peer that has gone reports EPIPE instead of killing the
  // daemon.
  std::signal(SIGPIPE, SIG_IGN);
  std::cout << "rq207sim: serving " << options.devices << " device(s) in " << options.directory
            << std::endl;
  server->Run();
  // Cleared before the reset, so a signal arriving late cannot reach a Server that is being
  // destroyed.
  g_server = nullptr;
  server.reset();  // removes the sockets
  std::cout << "rq207sim: stopped" << std::endl;
  return 0;
}

// Checks a number argument before anything is sent, so that a typo is
// reported even when no daemon runs.
bool CheckNumber(const std::string& text, const char* what, std::uint32_t max) {
  // Only validates: the parsed value is dropped, and the text as typed is what goes to the daemon.
  std::uint32_t value = 0;
  if (rq207sim::ParseNumber(text, max, value)) return true;
  std::cerr << "rq207sim: " << what << " must be 0.." << max << " (decimal or 0x hex), got '"
            << text << "'\n";
  return false;
}

// Sends one command over a fresh control connection and prints the reply text. A newline is added
// when the reply lacks one, so the shell prompt starts on its own line.
int Control(const std::string& command) {
  const auto reply = rq207sim::SendControlCommand(rq207sim::DefaultRuntimeDirectory(), command);
  if (!reply.ok) {
    std::cerr << "rq207sim: " << reply.text << "\n";
    return kExitError;
  }
  std::cout << reply.text;
  if (!reply.text.empty() && reply.text.back() != '\n') std::cout << "\n";
  return 0;
}

// Unlike Control, keeps the connection after the "trace" reply; every later message from it is one
// trace line. No signal handler is set on this path, so Ctrl-C ends the process by default, and
// the daemon then sees the hang-up.
int Trace(const std::string& device) {
  std::string error;
  const int fd = rq207sim::ConnectControl(rq207sim::DefaultRuntimeDirectory(), error);
  if (fd < 0) {
    std::cerr << "rq207sim: " << error << "\n";
    return kExitError;
  }
  const auto reply = rq207sim::ExchangeControl(fd, "trace " + device);
  if (!reply.ok) {
    std::cerr << "rq207sim: " << reply.text << "\n";
    close(fd);
    return kExitError;
  }
  std::cerr << "rq207sim: " << reply.text << " (Ctrl-C to stop)\n";
  char line[512];
  for (;;) {
    const ssize_t size = recv(fd, line, sizeof line, 0);
    // Zero means the daemon closed the connection (for example when it stopped); a negative value
    // is an error. Both end the trace.
    if (size <= 0) break;
    // std::endl flushes, so each line shows at once even when stdout is a pipe.
    std::cout.write(line, size) << std::endl;
  }
  std::cerr << "rq207sim: the simulator closed the trace\n";
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Simulated RQ207 digital I/O card.\n"
      "Without a command: serve devices DIR/RQ207Device0..N-1 in the foreground, where DIR is\n"
      "$XDG_RUNTIME_DIR/rq207 (or /run/rq207). With a command: steer the running simulator.\n"
      "Numbers are decimal or 0x hex. Exit status: 0 done, 1 refused or no simulator running,\n"
      "2 bad arguments.",
      "rq207sim"};
  rq207sim::ServerOptions options;
  auto* devicesOption = app.add_option("--devices", options.devices, "Number of devices to serve")
                            ->check(CLI::Range(1, rq207sim::kMaxDevices))
                            ->default_val(1);
  auto* infoOption = app.add_option("--info", options.info,
                                    "Information text of every device (32 characters kept)")
                         ->default_val(std::string(rq207sim::kDefaultInfo));
  // At most one command; none at all means serve.
  app.require_subcommand(0, 1);

  std::string device;
  std::string port;
  std::string value;
  std::string count;
  // Kept as text, like the other arguments, so it is checked and forwarded exactly as typed.
  std::string status = "31";
  bool all = false;
  bool json = false;
  // Every command except ping requires DEV. They all share `device`, which works because only one
  // command can be parsed.
  const auto addDevice = [&](CLI::App* command) {
    command->add_option("DEV", device, "Device number")->required();
  };

  auto* ping = app.add_subcommand("ping", "Check that the simulator runs and is ready");
  auto* setInput = app.add_subcommand("set-input", "Force the input of a port to VALUE");
  addDevice(setInput);
  setInput->add_option("PORT", port, "Port 0..255")->required();
  setInput->add_option("VALUE", value, "Value 0..255")->required();
  auto* releaseInput =
      app.add_subcommand("release-input", "Let a port's input follow its output latch again");
  addDevice(releaseInput);
  releaseInput->add_option("PORT", port, "Port 0..255")->required();
  auto* show = app.add_subcommand("show", "Show latches, inputs and forced ports of a device");
  addDevice(show);
  show->add_flag("--all", all, "List all 256 ports, not only those off their defaults");
  show->add_flag("--json", json, "Print one JSON document with every port instead of the table");
  auto* trace = app.add_subcommand("trace", "Print each request to a device until Ctrl-C");
  addDevice(trace);
  auto* failNext = app.add_subcommand("fail-next", "Fail the next N requests to a device");
  addDevice(failNext);
  failNext->add_option("N", count, "Number of requests to fail (0 cancels)")->required();
  failNext->add_option("--status", status, "Windows error code to fail with (default 31)");
  auto* delay = app.add_subcommand("delay", "Delay every reply of a device (0 removes)");
  addDevice(delay);
  delay->add_option("MS", value, "Milliseconds 0..60000")->required();
  auto* unplug = app.add_subcommand("unplug", "Close a device's connections and remove its socket");
  addDevice(unplug);
  auto* replug = app.add_subcommand("replug", "Serve an unplugged device again");
  addDevice(replug);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the error. --help returns 0 and stays 0; any parse error becomes
    // kExitUsage.
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }

  if (app.get_subcommands().empty()) return Serve(options);
  // Serving options given to a command would otherwise be dropped silently.
  if (devicesOption->count() > 0 || infoOption->count() > 0) {
    std::cerr << "rq207sim: --devices and --info apply only when serving, not to a command\n";
    return kExitUsage;
  }

  // Bounds DEV by the most devices there can be. The daemon checks again against how many it
  // actually serves.
  const std::uint32_t maxDevice = rq207sim::kMaxDevices - 1;
  // ping takes no DEV, so it skips this check.
  if (!ping->parsed() && !CheckNumber(device, "DEV", maxDevice)) return kExitUsage;
  if (ping->parsed()) return Control("ping");
  if (setInput->parsed()) {
    if (!CheckNumber(port, "PORT", 255) || !CheckNumber(value, "VALUE", 255)) return kExitUsage;
    return Control("set-input " + device + " " + port + " " + value);
  }
  if (releaseInput->parsed()) {
    if (!CheckNumber(port, "PORT", 255)) return kExitUsage;
    return Control("release-input " + device + " " + port);
  }
  if (show->parsed()) {
    return Control("show " + device + (all ? " all" : "") + (json ? " json" : ""));
  }
  if (trace->parsed()) return Trace(device);
  if (failNext->parsed()) {
    // Both numbers are checked first so that a typo in either one is reported. Then the status is
    // parsed again only to reject zero: "--status 0x0" parses to 0 and is refused.
    if (!CheckNumber(count, "N", 0xFFFFFFFFu) || !CheckNumber(status, "--status", 0xFFFFFFFFu)) {
      return kExitUsage;
    }
    std::uint32_t code = 0;
    if (rq207sim::ParseNumber(status, 0xFFFFFFFFu, code) && code == 0) {
      std::cerr << "rq207sim: --status must be a non-zero error code (0 means success)\n";
      return kExitUsage;
    }
    // Sent as typed, for example "fail-next 0 3 0x1f"; the daemon parses the numbers itself.
    return Control("fail-next " + device + " " + count + " " + status);
  }
  if (delay->parsed()) {
    if (!CheckNumber(value, "MS", 60000)) return kExitUsage;
    return Control("delay " + device + " " + value);
  }
  if (unplug->parsed()) return Control("unplug " + device);
  if (replug->parsed()) return Control("replug " + device);
  // Reached only if no known command was parsed.
  return kExitUsage;
}
