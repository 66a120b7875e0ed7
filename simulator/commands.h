// SPDX-License-Identifier: MIT
// The control commands of the card simulator, defined once for both control
// programs: `rq207sim` on Linux (which sends them to the daemon's control
// socket) and `rq207sim.exe` on Windows (which sends them to the driver's
// control device). One table gives each command its arguments, their limits
// and its help; the parser checks a command line against it before anything
// is sent, and the texts both programs print are formed here.
//
// Standard C++ only: no sockets, no Win32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rq207_wire.h"

namespace rq207sim {

inline constexpr int kExitDone = 0;
inline constexpr int kExitError = 1;  // refused, or no simulator running
inline constexpr int kExitUsage = 2;  // bad command line

using rq207::wire::kMaxDeviceCount;
inline constexpr std::uint32_t kMaxDelayMs = 60'000;
// ping --wait: an hour is more than any start-up takes, and keeps a typo from
// hanging a script for days.
inline constexpr std::uint32_t kMaxWaitSeconds = 3600;

enum class CommandId {
  kPing,
  kSetInput,
  kReleaseInput,
  kShow,
  kTrace,
  kFailNext,
  kDelay,
  kUnplug,
  kReplug,
  kInstall,
  kRemove,
};

// Where a command exists.
enum Platforms : unsigned { kLinux = 1, kWindows = 2, kBoth = kLinux | kWindows };

// Which field of ParsedCommand a positional argument fills.
enum class Slot { kDevice, kPort, kValue, kCount, kMilliseconds };

struct ArgumentSpec {
  const char* name;  // as shown in usage and errors, e.g. "PORT"
  Slot slot;
  std::uint32_t max;
  const char* meaning;  // for the error text: "must be 0..255" is built from max
};

struct CommandSpec {
  CommandId id;
  const char* name;
  const char* summary;
  std::span<const ArgumentSpec> arguments;
  const char* options;  // shown after the arguments in usage, e.g. "[--all]"
  unsigned platforms;
};

std::span<const CommandSpec> Commands();
const CommandSpec* FindCommand(std::string_view name);

struct ParsedCommand {
  const CommandSpec* entry = nullptr;
  std::uint32_t device = 0;
  std::uint32_t port = 0;
  std::uint32_t value = 0;
  std::uint32_t count = 0;
  std::uint32_t milliseconds = 0;
  std::uint32_t status = rq207::wire::kStatusGeneralFailure;  // fail-next --status
  bool all = false;                                           // show --all
  bool json = false;                                          // show --json (Linux only)
  std::uint32_t devices = 1;                                  // install --devices
  std::string info;                                           // install --info
  bool infoGiven = false;
  bool force = false;             // remove --force: even with handles open
  std::uint32_t waitSeconds = 0;  // ping --wait (Linux only): how long to keep trying
  bool wait = false;
};

// Parses a decimal or 0x-prefixed hexadecimal number no larger than `max`.
bool ParseNumber(std::string_view text, std::uint32_t max, std::uint32_t& value);

// Parses `args` (the command name first) for `platform`. On failure returns
// false with the message to print after "rq207sim: " in `error`; the caller
// exits with kExitUsage.
bool ParseCommand(std::span<const std::string> args, unsigned platform, ParsedCommand& command,
                  std::string& error);

// Parses a control line as the Linux daemon receives it on its control
// socket (the form ControlLine makes: "show 0 all json", "fail-next 0 3 31")
// with the same table and limits as ParseCommand, so that the daemon and its
// command line can never disagree about what is valid. The device number is
// checked against the table's limit only; the daemon checks it against the
// devices it serves.
bool ParseControlLine(std::string_view line, ParsedCommand& command, std::string& error);

// The commands' part of --help for `platform`.
std::string CommandHelp(unsigned platform);

// The control line the Linux daemon takes for a parsed command, e.g.
// "set-input 0 1 5"; show's options become the words "all" and "json",
// fail-next's status its third argument.
std::string ControlLine(const ParsedCommand& command);

// Texts both simulators answer a command with.
std::string Hex8(unsigned value);
std::string NoDeviceText(std::string_view word, std::size_t devices);
std::string ForcedText(std::uint32_t device, std::uint8_t port, std::uint8_t value);
std::string ReleasedText(std::uint32_t device, std::uint8_t port, std::uint8_t input);
std::string FailNextText(std::uint32_t device, std::uint32_t count, std::uint32_t status);
std::string UnpluggedText(std::uint32_t device);
std::string PluggedText(std::uint32_t device);
std::string ServingText(std::size_t devices, std::string_view where);

// A device as `show` prints it.
struct DeviceView {
  std::uint32_t index = 0;
  std::string location;  // socket path on Linux, \\.\RQ207DeviceN on Windows
  bool plugged = true;
  std::string stateNote;  // said after the plug state, e.g. why opens are refused
  bool accepting = true;  // false: plugged in but refusing opens (Linux)
  std::size_t connections = 0;
  std::size_t waiting = 0;  // connections holding a request (Linux)
  const char* connectionNoun = "connection(s)";
  bool hasDelay = true;  // the Windows driver has no delay
  std::uint32_t delayMs = 0;
  std::uint32_t failNext = 0;
  std::uint32_t failStatus = rq207::wire::kStatusGeneralFailure;
  std::string info;
  std::span<const std::uint8_t> latches;  // 256 each
  std::span<const std::uint8_t> inputs;
  std::span<const std::uint8_t> forced;  // non-zero: forced
};
std::string ShowText(const DeviceView& device, bool all);

}  // namespace rq207sim
