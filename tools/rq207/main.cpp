// SPDX-License-Identifier: MIT
// rq207: the RQ207 card from the command line. Parses the command line with
// CLI11, checks every value (values.h) and runs one command (commands.h).
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "output.h"
#include "rq207_wire.h"
#include "utf8_command_line.h"
#include "values.h"

namespace {

using namespace rq207cli;

constexpr const char* kDescription =
    "Reads and writes the RQ207 8-bit digital I/O card through the RQ207 library.\n"
    "Numbers are decimal, 0x hex or 0b binary. Exit status: 0 success (selftest: every bit\n"
    "passed), 1 a device call or a bit failed, 2 usage error.";

// The text of an option that each command parses itself, so that a bad value
// is reported with the argument's name and the tool's own range message.
struct Texts {
  std::string device = "0";
  std::string channel;
  std::string port;
  std::string value;
  std::vector<std::string> channels;
  std::string channelList = "0,1,2,3";
  std::string interval = "10";
  std::string count = "0";
  // Operands beyond what the command takes, kept here rather than handed
  // back to the top level, where CLI11 would read one given after "--" as an
  // option ("get 0 -- --version"). Refused as usage errors.
  std::vector<std::string> extraOperands;
};

// With --json a usage error is written to stdout as one document too, so a
// script reading stdout sees an error, not silence. The flag is looked for
// in the arguments themselves: a parse error may come before CLI11 sets it.
bool JsonRequested(int argc, char** argv, bool parsedFlag) {
  for (int i = 1; i < argc && !parsedFlag; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") break;
    parsedFlag = argument == "--json";
  }
  return parsedFlag;
}

int UsageFailure(const std::string& message, bool json) {
  std::cerr << "rq207: " << message << "\nRun with --help for more information.\n";
  if (json) Output(true).Document({{"error", {{"usage", true}, {"message", message}}}});
  return kExitUsage;
}

// The hidden positional that takes surplus operands (Texts::extraOperands).
constexpr const char* kSurplusOperands = "SURPLUS";

// CLI11's help, without the hidden surplus positional in the usage line.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    // A hidden positional is listed without its name, as " [...]".
    const std::string hidden = " [...]";
    if (const auto at = usage.rfind(hidden); at != std::string::npos)
      usage.erase(at, hidden.size());
    return usage;
  }
};

CLI::App* AddDeviceOption(CLI::App* command, Texts& texts) {
  command->add_option("-d,--device", texts.device,
                      "Device index N (default 0): \\\\.\\" RQ207_DEVICE_NAME "N");
  return command;
}

}  // namespace

int main(int argc, char** argv) {
  // On Windows read wide, so that no best-fit look-alike gets past the
  // argument checks: the tool sees what Linux sees (UTF-8) and refuses the
  // same.
  std::vector<std::string> utf8 = rq207::Utf8Arguments(argc, argv);
  std::vector<char*> utf8Pointers;
  for (auto& argument : utf8) utf8Pointers.push_back(argument.data());
  utf8Pointers.push_back(nullptr);
  argc = static_cast<int>(utf8.size());
  argv = utf8Pointers.data();
  CLI::App app{kDescription, "rq207"};
  app.formatter(std::make_shared<HelpFormatter>());
  bool json = false;
  app.add_flag("--json", json, "Write one JSON document (watch: one object per line)");
  app.set_version_flag("--version", "rq207 " RQ207_VERSION);
  app.require_subcommand(1);

  Texts texts;
  auto* list =
      app.add_subcommand("list", "List every device that opens: index, path, information text");
  auto* info =
      AddDeviceOption(app.add_subcommand("info", "Print the device's information text"), texts);
  auto* get = AddDeviceOption(app.add_subcommand("get", "Read digital input channel 0-3"), texts);
  get->add_option("CHANNEL", texts.channel, "Channel 0-3")->required();
  auto* set = AddDeviceOption(app.add_subcommand("set", "Write digital output channel 0-3"), texts);
  set->add_option("CHANNEL", texts.channel, "Channel 0-3")->required();
  set->add_option("VALUE", texts.value, "Value 0-255")->required();
  auto* inb = AddDeviceOption(app.add_subcommand("inb", "Read byte port 0-255"), texts);
  inb->add_option("PORT", texts.port, "Port 0-255")->required();
  auto* outb = AddDeviceOption(app.add_subcommand("outb", "Write byte port 0-255"), texts);
  outb->add_option("PORT", texts.port, "Port 0-255")->required();
  outb->add_option("VALUE", texts.value, "Value 0-255")->required();
  auto* watch = AddDeviceOption(
      app.add_subcommand("watch", "Print a line whenever an input channel changes; Ctrl-C ends"),
      texts);
  watch->add_option("CHANNEL", texts.channels, "Channels 0-3")->required();
  watch->add_option("--interval", texts.interval,
                    "Milliseconds between polls, 1-3600000 (default 10)");
  watch->add_option("--count", texts.count, "End after K changes (default 0: until Ctrl-C)");
  bool exitOnError = false;
  watch->add_flag("--exit-on-error", exitOnError,
                  "End with status 1 when the device fails instead of waiting for it");
  auto* selftest = AddDeviceOption(
      app.add_subcommand("selftest",
                         "Loopback test of every output bit; restores the outputs afterwards"),
      texts);
  selftest->add_option("--channels", texts.channelList, "Comma list of channels (default 0,1,2,3)");
  for (auto* command : app.get_subcommands({})) {
    command->fallthrough();
    // Hidden: it only catches surplus operands (see Texts::extraOperands).
    command->add_option(kSurplusOperands, texts.extraOperands)->group("");
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    return UsageFailure(error.what(), JsonRequested(argc, argv, json));
  }

  const Output out(json);
  if (json && !watch->parsed() && !selftest->parsed()) {
    // A one-shot command interrupted while it waits for the card still
    // writes its one document (watch and selftest see to their own).
    InstallInterruptHandler(kExitFailed);
    SetHardExitWriter([&out] {
      out.End({{"error",
                {{"interrupted", true},
                 {"message", "interrupted while opening the device; nothing was written"}}}});
    });
  }
  try {
    if (!texts.extraOperands.empty()) {
      throw UsageError("unexpected operand '" + texts.extraOperands.front() + "'");
    }
    const int device = ParseDeviceIndex(texts.device);
    if (list->parsed()) return RunList(out);
    if (info->parsed()) return RunInfo(device, out);
    if (get->parsed()) return RunGet(device, ParseChannel(texts.channel), out);
    // Each argument is checked in command-line order (not in the unspecified
    // order of a call's arguments), so the first wrong one is named.
    if (set->parsed()) {
      const int channel = ParseChannel(texts.channel);
      return RunSet(device, channel, ParseByte(texts.value), out);
    }
    if (inb->parsed()) return RunInb(device, ParsePort(texts.port), out);
    if (outb->parsed()) {
      const int port = ParsePort(texts.port);
      return RunOutb(device, port, ParseByte(texts.value), out);
    }
    if (watch->parsed()) {
      WatchOptions options;
      options.device = device;
      options.channels = ParseChannels(texts.channels, "CHANNEL");
      options.intervalMs = static_cast<int>(ParseNumber(texts.interval, "--interval", 3600000));
      if (options.intervalMs == 0) throw UsageError("--interval must be at least 1 ms");
      options.count = ParseNumber(texts.count, "--count", 1000000000000LL);
      options.exitOnError = exitOnError;
      return RunWatch(options, out);
    }
    if (selftest->parsed()) {
      SelftestOptions options;
      options.device = device;
      options.channels = ParseChannelList(texts.channelList, "--channels");
      return RunSelftest(options, out);
    }
  } catch (const UsageError& error) {
    return UsageFailure(error.what(), json);
  }
  return kExitUsage;
}
