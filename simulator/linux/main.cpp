// SPDX-License-Identifier: MIT
// rq207sim: the simulated RQ207 card daemon and its control commands.
#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "control.h"
#include "directory_advice.h"
#include "server.h"
#include "service_notify.h"

namespace {

using rq207sim::kExitError;
using rq207sim::kExitUsage;

// The running server, for the signal handler; set only while Run() runs.
rq207sim::Server* g_server = nullptr;

// This is a signal handler, so it does nothing but RequestStop, which only writes one byte to the
// wake-up pipe.
void OnStopSignal(int /*signal*/) {
  if (g_server != nullptr) g_server->RequestStop();
}

// Prints a message of one or more lines, each marked as rq207sim's.
void PrintError(const std::string& message) {
  // Advice lines start with '\n', so splitting on newlines gives each its own "rq207sim: " prefix.
  std::istringstream lines(message);
  for (std::string line; std::getline(lines, line);) std::cerr << "rq207sim: " << line << "\n";
}

// The group --group names, by name or by number as chown(1) takes it.
bool ResolveGroup(const std::string& name, gid_t& gid, std::string& error) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  // The name is looked up first, so a group whose name is all digits wins over the numeric
  // reading, as with chown(1).
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    gid = found->gr_gid;
    return true;
  }
  std::uint32_t number = 0;
  // Only plain decimal digits get here. The ceiling 0xFFFFFFFE keeps out (gid_t)-1, which fchown
  // takes as "leave the group unchanged".
  if (name.find_first_not_of("0123456789") == std::string::npos &&
      rq207sim::ParseNumber(name, 0xFFFFFFFEu, number)) {
    gid = static_cast<gid_t>(number);
    return true;
  }
  error = std::string("--group: no group '") + name + "' (the Debian package creates '" +
          rq207sim::kSharedGroup + "'; otherwise: addgroup --system " + name + ")";
  return false;
}

int Serve(const rq207sim::ServerOptions& options) {
  std::string error;
  auto server = rq207sim::Server::Create(options, error);
  if (!server) {
    PrintError(error);
    return kExitError;
  }
  // The pointer is set before the handlers are installed, so any signal they catch finds the
  // server.
  g_server = server.get();
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // With SIGPIPE ignored, a write to a peer that has gone fails with EPIPE instead of ending the
  // daemon.
  std::signal(SIGPIPE, SIG_IGN);
  std::cout << "rq207sim: serving " << options.devices << " device(s) in " << options.directory
            << std::endl;
  // Every socket listens now: a service ordered after this one may start.
  if (!rq207sim::NotifyServiceManager(
          "READY=1\nSTATUS=" +
              rq207sim::ServingText(static_cast<std::size_t>(options.devices), options.directory),
          error)) {
    // A failed notification is only a warning: serving goes on without a service manager.
    PrintError("warning: " + error);
  }
  // Run returns once a stop signal writes to the wake-up pipe, or when poll fails.
  server->Run();
  rq207sim::NotifyServiceManager("STOPPING=1", error);
  g_server = nullptr;
  // Destroying the server closes every connection and unlinks the socket files it bound, before
  // "stopped" is printed.
  server.reset();  // removes the sockets
  std::cout << "rq207sim: stopped" << std::endl;
  return 0;
}

int Control(const rq207sim::ParsedCommand& command) {
  // Commands take no directory option; they look where the daemon serves by default.
  const std::string directory = rq207sim::DefaultRuntimeDirectory();
  // With wait set, the simulator is pinged until it answers or waitSeconds pass; otherwise the
  // single command line is sent.
  const auto reply =
      command.wait ? rq207sim::PingUntilReady(directory, std::chrono::seconds(command.waitSeconds))
                   : rq207sim::SendControlCommand(directory, rq207sim::ControlLine(command));
  if (!reply.ok) {
    PrintError(reply.text);
    return kExitError;
  }
  std::cout << reply.text;
  // The reply is always followed by a newline on the terminal.
  if (!reply.text.empty() && reply.text.back() != '\n') std::cout << "\n";
  return 0;
}

int Trace(std::uint32_t device) {
  std::string error;
  // Trace keeps its own control connection open for the whole stream. The server ends a trace on
  // anything the tracer sends, so this side only receives.
  const int fd = rq207sim::ConnectControl(rq207sim::DefaultRuntimeDirectory(), error);
  if (fd < 0) {
    PrintError(error);
    return kExitError;
  }
  // The first reply accepts or refuses the trace; only after acceptance do trace records follow.
  const auto reply = rq207sim::ExchangeControl(fd, "trace " + std::to_string(device));
  if (!reply.ok) {
    std::cerr << "rq207sim: " << reply.text << "\n";
    close(fd);
    return kExitError;
  }
  std::cerr << "rq207sim: " << reply.text << " (Ctrl-C to stop)\n";
  char line[512];
  for (;;) {
    // The control socket is SOCK_SEQPACKET, so each recv yields one record, printed with its own
    // newline.
    const ssize_t size = recv(fd, line, sizeof line, 0);
    // Zero means the simulator closed the connection, and a negative value means an error. Ctrl-C
    // keeps its default action here and ends the process.
    if (size <= 0) break;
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
      "Without a command: serve devices DIR/" RQ207_DEVICE_NAME
      "0..N-1 in the foreground, where DIR is\n"
      "$XDG_RUNTIME_DIR/rq207 (or /run/rq207). With a command: steer the running simulator.\n"
      "Numbers are decimal or 0x hex. Exit status: 0 done, 1 refused or no simulator running,\n"
      "2 bad arguments.",
      "rq207sim"};
  rq207sim::ServerOptions options;
  // The range check rejects a bad count at parse time, with the usage exit status.
  auto* devicesOption = app.add_option("--devices", options.devices, "Number of devices to serve")
                            ->check(CLI::Range(1, static_cast<int>(rq207sim::kMaxDeviceCount)))
                            ->default_val(1);
  auto* infoOption = app.add_option("--info", options.info,
                                    "Information text of every device (32 characters kept)")
                         ->default_val(std::string(rq207sim::kDefaultInfo));
  std::string groupName;
  auto* groupOption =
      app.add_option("--group", groupName,
                     "Open the devices, not the commands, to this group too (" +
                         std::string(rq207sim::kSharedGroup) + " in the system service)");
  app.set_version_flag("--version", "rq207sim " RQ207_VERSION);
  app.footer(rq207sim::CommandHelp(rq207sim::kLinux));
  // Everything from the first command word on is the command table's; CLI11
  // sees only the serving options before it.
  app.allow_extras();
  // Parsing stops at the first command word; that word and all after it are left in remaining().
  app.prefix_command();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints help or version and returns 0 for them; any real parse error becomes
    // kExitUsage.
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }

  const std::vector<std::string> args = app.remaining();
  if (args.empty()) {
    // The group is resolved only when serving; an unknown group is a usage error.
    if (groupOption->count() > 0) {
      gid_t gid = 0;
      std::string error;
      if (!ResolveGroup(groupName, gid, error)) {
        PrintError(error);
        return kExitUsage;
      }
      options.group = gid;
    }
    return Serve(options);
  }
  // Serving options given to a command would otherwise be dropped silently.
  if (devicesOption->count() > 0 || infoOption->count() > 0 || groupOption->count() > 0) {
    std::cerr << "rq207sim: --devices, --info and --group apply only when serving, not to a "
                 "command\n";
    return kExitUsage;
  }
  rq207sim::ParsedCommand command;
  std::string error;
  if (!rq207sim::ParseCommand(args, rq207sim::kLinux, command, error)) {
    std::cerr << "rq207sim: " << error << "\n";
    return kExitUsage;
  }
  // Trace streams until the connection closes, so it bypasses the one-reply path of Control.
  if (command.entry->id == rq207sim::CommandId::kTrace) return Trace(command.device);
  return Control(command);
}
