// SPDX-License-Identifier: MIT
// The command table both control programs share: what it accepts, what it
// refuses with which message, and the control line the Linux daemon gets.
// Pure logic; it runs wherever the table is built.
#include "commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rq207sim {
namespace {

// One accepted command: the arguments as typed, the platforms it is valid on, and the exact
// control line expected for the daemon.
struct Accepted {
  const char* label;
  std::vector<std::string> args;
  unsigned platform;
  std::string controlLine;
};

// The control line normalises its arguments. Hex in either case becomes decimal (0X ff gives 255),
// --all becomes the word "all", fail-next gets its default status 31, and --status given first is
// moved after the count.
TEST(CommandTable, AcceptsWellFormedCommandsAndFormsTheirControlLine) {
  const Accepted cases[] = {
      {"decimal", {"set-input", "1", "2", "3"}, kBoth, "set-input 1 2 3"},
      {"hex, either case", {"set-input", "0x3F", "0XfF", "0x00"}, kBoth, "set-input 63 255 0"},
      {"highest device", {"show", "63"}, kBoth, "show 63"},
      {"show --all", {"show", "0", "--all"}, kBoth, "show 0 all"},
      {"fail-next default status", {"fail-next", "0", "3"}, kBoth, "fail-next 0 3 31"},
      {"fail-next --status first",
       {"fail-next", "--status", "0x7A", "0", "4294967295"},
       kBoth,
       "fail-next 0 4294967295 122"},
      {"delay on Linux", {"delay", "1", "60000"}, kLinux, "delay 1 60000"},
      {"trace on Linux", {"trace", "0"}, kLinux, "trace 0"},
      {"ping", {"ping"}, kBoth, "ping"},
      // The wait is the client's: the daemon gets a plain ping.
      {"ping --wait on Linux", {"ping", "--wait", "3600"}, kLinux, "ping"},
  };
  for (const Accepted& c : cases) {
    ParsedCommand command;
    std::string error;
    // ASSERT stops at the first refusal, and the printed label and error name the case.
    ASSERT_TRUE(ParseCommand(c.args, c.platform, command, error)) << c.label << ": " << error;
    EXPECT_EQ(ControlLine(command), c.controlLine) << c.label;
  }
}

// install is Windows-only. "bench card" arrives as one argument, as a shell passes quoted text.
TEST(CommandTable, InstallTakesItsOptions) {
  ParsedCommand command;
  std::string error;
  ASSERT_TRUE(
      ParseCommand(std::vector<std::string>{"install", "--info", "bench card", "--devices", "64"},
                   kWindows, command, error))
      << error;
  EXPECT_EQ(command.devices, 64u);
  EXPECT_EQ(command.info, "bench card");
  // infoGiven is tested separately from info, so an explicitly given text is recorded as given.
  EXPECT_TRUE(command.infoGiven);
}

// One refused command and the complete error text expected for it.
struct Refused {
  const char* label;
  std::vector<std::string> args;
  unsigned platform;
  std::string error;
};

// Errors are compared whole, so a change to any message's wording fails here. Range errors quote
// the bad argument exactly as typed.
TEST(CommandTable, RefusesWithTheReason) {
  const Refused cases[] = {
      {"nothing", {}, kBoth, "a command is needed (see --help)"},
      {"unknown command", {"poke"}, kBoth, "unknown command 'poke' (see --help)"},
      {"port too large",
       {"set-input", "0", "256", "1"},
       kBoth,
       "PORT must be 0..255 (decimal or 0x hex), got '256'"},
      {"value too large",
       {"set-input", "0", "1", "0x100"},
       kBoth,
       "VALUE must be 0..255 (decimal or 0x hex), got '0x100'"},
      {"device past the table's limit",
       {"show", "64"},
       kBoth,
       "DEV must be 0..63 (decimal or 0x hex), got '64'"},
      {"bare 0x", {"show", "0x"}, kBoth, "DEV must be 0..63 (decimal or 0x hex), got '0x'"},
      {"negative", {"show", "-1"}, kBoth, "DEV must be 0..63 (decimal or 0x hex), got '-1'"},
      {"trailing junk", {"show", "1a"}, kBoth, "DEV must be 0..63 (decimal or 0x hex), got '1a'"},
      {"count past 32 bits",
       {"fail-next", "0", "4294967296"},
       kBoth,
       "N must be 0..4294967295 (decimal or 0x hex), got '4294967296'"},
      {"too few",
       {"set-input", "0", "1"},
       kBoth,
       "set-input takes 3 argument(s), got 2 (usage: rq207sim set-input DEV PORT VALUE)"},
      {"too many",
       {"unplug", "0", "1"},
       kBoth,
       "unplug takes 1 argument(s), got 2: unexpected '1' (usage: rq207sim unplug DEV)"},
      {"text with spaces that lost its quotes",
       {"install", "--info", "bench", "card"},
       kWindows,
       "install takes 0 argument(s), got 1: unexpected 'card' (usage: rq207sim install "
       "[--devices N] [--info TEXT])"},
      {"option of another command",
       {"unplug", "0", "--all"},
       kBoth,
       "unknown option '--all' for unplug (usage: rq207sim unplug DEV)"},
      {"status zero",
       {"fail-next", "0", "1", "--status", "0"},
       kBoth,
       "--status must be a non-zero Windows error code 1..65535, got '0'"},
      {"status past 16 bits",
       {"fail-next", "0", "1", "--status", "65536"},
       kBoth,
       "--status must be a non-zero Windows error code 1..65535, got '65536'"},
      {"status without value",
       {"fail-next", "0", "1", "--status"},
       kBoth,
       "--status needs a value (usage: rq207sim fail-next DEV N [--status CODE])"},
      {"delay too long",
       {"delay", "0", "60001"},
       kLinux,
       "MS must be 0..60000 (decimal or 0x hex), got '60001'"},
      {"delay on Windows", {"delay", "0", "5"}, kWindows, "delay is not available on this system"},
      {"install on Linux", {"install"}, kLinux, "install is not available on this system"},
      {"no devices", {"install", "--devices", "0"}, kWindows, "--devices must be 1..64, got '0'"},
      {"wait on Windows",
       {"ping", "--wait", "5"},
       kWindows,
       "ping --wait is not available on this system"},
      {"wait too long",
       {"ping", "--wait", "3601"},
       kLinux,
       "--wait must be 0..3600 seconds, got '3601'"},
      {"wait of another command",
       {"show", "0", "--wait", "5"},
       kLinux,
       "unknown option '--wait' for show (usage: rq207sim show DEV [--all] [--json])"},
  };
  for (const Refused& c : cases) {
    ParsedCommand command;
    std::string error;
    // EXPECT rather than ASSERT, so every case is checked even after one fails.
    EXPECT_FALSE(ParseCommand(c.args, c.platform, command, error)) << c.label;
    EXPECT_EQ(error, c.error) << c.label;
  }
}

// The help text for each platform leaves out the other platform's commands: install only on
// Windows, trace and delay only on Linux.
TEST(CommandTable, HelpListsOnlyThePlatformsCommands) {
  const std::string windows = CommandHelp(kWindows);
  const std::string linux = CommandHelp(kLinux);
  EXPECT_NE(windows.find("install [--devices N] [--info TEXT]"), std::string::npos);
  EXPECT_EQ(windows.find("trace"), std::string::npos);
  EXPECT_NE(linux.find("delay DEV MS"), std::string::npos);
  EXPECT_EQ(linux.find("install"), std::string::npos);
}

// Ports whose latch, input and forced flag are all zero are summarised in one line. Here only port
// 2 (latch and input 0x22) and port 7 (forced input 5) differ, leaving 256 − 2 = 254 others.
TEST(CommandTable, ShowListsThePortsOffTheirDefaults) {
  // One entry per port, 256 in all. A non-zero byte in `forced` marks a forced port.
  std::vector<std::uint8_t> latches(256, 0);
  std::vector<std::uint8_t> inputs(256, 0);
  std::vector<std::uint8_t> forced(256, 0);
  latches[2] = inputs[2] = 0x22;
  inputs[7] = 0x05;
  forced[7] = 1;
  DeviceView view;
  view.index = 1;
  // Escaped in C++, this is the text \\.\RQ207Device1.
  view.location = "\\\\.\\RQ207Device1";
  view.connections = 2;
  view.connectionNoun = "handle(s)";
  view.hasDelay = false;
  view.info = "bench card";
  view.latches = latches;
  view.inputs = inputs;
  view.forced = forced;
  // The fail-next fields are left unset, and the header shows them as "fail-next 0 (status 31)".
  EXPECT_EQ(ShowText(view, false),
            "device 1 (\\\\.\\RQ207Device1): plugged in, 2 handle(s), fail-next 0 (status 31)\n"
            "info: \"bench card\"\n"
            "port  latch  input  forced\n"
            "0x02  0x22   0x22   no\n"
            "0x07  0x00   0x05   yes\n"
            "254 other port(s): latch 0x00, input 0x00 (loopback, not forced)\n");
  // With all set, every port gets a row, 0xff included, and the summary line is gone.
  const std::string all = ShowText(view, true);
  EXPECT_NE(all.find("0xff  0x00   0x00   no\n"), std::string::npos);
  EXPECT_EQ(all.find("other port(s)"), std::string::npos);
}

}  // namespace
}  // namespace rq207sim
