// SPDX-License-Identifier: MIT
#include "commands.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <sstream>

namespace rq207sim {
namespace {

// Separators between the words of a control line; \r and \n cover a line that still carries its
// line end.
constexpr std::string_view kBlanks = " \t\r\n";
// N takes the whole 32-bit range, up to 4294967295.
constexpr std::uint32_t kAnyNumber = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxErrorCode = 0xFFFF;  // Windows error codes are 16-bit
// Where show --json exists: only the Linux daemon forms the document.
constexpr unsigned kJsonPlatforms = kLinux;
// Where ping --wait exists: the Linux daemon is started by scripts and
// service managers and may not listen yet; the Windows driver is up once
// `install` returns.
constexpr unsigned kWaitPlatforms = kLinux;

// Each max is inclusive: devices 0..63 since kMaxDeviceCount is 64, ports and values 0..255. The
// first string names the argument in the usage line and in range errors.
constexpr ArgumentSpec kDevice{"DEV", Slot::kDevice, kMaxDeviceCount - 1, "device number"};
constexpr ArgumentSpec kPort{"PORT", Slot::kPort, rq207::wire::kPortCount - 1, "port"};
constexpr ArgumentSpec kValue{"VALUE", Slot::kValue, 255, "value"};
constexpr ArgumentSpec kCount{"N", Slot::kCount, kAnyNumber, "count of requests"};
constexpr ArgumentSpec kMilliseconds{"MS", Slot::kMilliseconds, kMaxDelayMs, "milliseconds"};

// Argument lists in the order their words come: ParseCommand parses the i-th positional word into
// the i-th spec's slot.
constexpr std::array<ArgumentSpec, 1> kDeviceOnly{kDevice};
constexpr std::array<ArgumentSpec, 3> kDevicePortValue{kDevice, kPort, kValue};
constexpr std::array<ArgumentSpec, 2> kDevicePort{kDevice, kPort};
constexpr std::array<ArgumentSpec, 2> kDeviceCount{kDevice, kCount};
constexpr std::array<ArgumentSpec, 2> kDeviceMilliseconds{kDevice, kMilliseconds};

// Per command: id, name, summary, positional arguments, options text and the platforms it exists
// on. The options text is more than help: ParseCommand accepts an option only if it occurs in this
// string, so a new option must be written here too.
const std::array<CommandSpec, 11> kCommandTable{{
    {CommandId::kPing,
     "ping",
     "Check that the simulator runs and is ready (--wait: until it is)",
     {},
     "[--wait SECONDS]",
     kBoth},
    {CommandId::kSetInput, "set-input", "Force the input of a port to VALUE", kDevicePortValue, "",
     kBoth},
    {CommandId::kReleaseInput, "release-input", "Let a port's input follow its output latch again",
     kDevicePort, "", kBoth},
    {CommandId::kShow, "show", "Show latches, inputs and forced ports of a device", kDeviceOnly,
     "[--all] [--json]", kBoth},
    {CommandId::kTrace, "trace", "Print each request to a device until Ctrl-C", kDeviceOnly, "",
     kLinux},
    {CommandId::kFailNext, "fail-next", "Fail the next N requests to a device (0 cancels)",
     kDeviceCount, "[--status CODE]", kBoth},
    {CommandId::kDelay, "delay", "Delay every reply of a device (0 removes)", kDeviceMilliseconds,
     "", kLinux},
    {CommandId::kUnplug, "unplug", "Make a device unopenable and fail its open handles",
     kDeviceOnly, "", kBoth},
    {CommandId::kReplug, "replug", "Serve an unplugged device again, with its state", kDeviceOnly,
     "", kBoth},
    {CommandId::kInstall,
     "install",
     "Install and start the simulator driver (starts one installed but stopped)",
     {},
     "[--devices N] [--info TEXT]",
     kWindows},
    {CommandId::kRemove,
     "remove",
     "Stop and delete the simulator driver (refused while handles are open)",
     {},
     "[--force]",
     kWindows},
}};

// For example rq207sim show DEV [--all] [--json]; CommandHelp cuts the program name off again.
std::string Usage(const CommandSpec& entry) {
  std::string usage = std::string("rq207sim ") + entry.name;
  for (const auto& argument : entry.arguments) usage += std::string(" ") + argument.name;
  if (entry.options[0] != '\0') usage += std::string(" ") + entry.options;
  return usage;
}

std::uint32_t* SlotField(ParsedCommand& command, Slot slot) {
  switch (slot) {
    case Slot::kDevice:
      return &command.device;
    case Slot::kPort:
      return &command.port;
    case Slot::kValue:
      return &command.value;
    case Slot::kCount:
      return &command.count;
    case Slot::kMilliseconds:
      return &command.milliseconds;
  }
  return &command.value;
}

// For a port given as 300 the text ends: must be 0..255 (decimal or 0x hex), got '300'.
std::string RangeError(const char* what, std::uint32_t max, std::string_view text) {
  return std::string(what) + " must be 0.." + std::to_string(max) + " (decimal or 0x hex), got '" +
         std::string(text) + "'";
}

}  // namespace

std::span<const CommandSpec> Commands() { return kCommandTable; }

// Exact, case-sensitive match with no platform check; each caller refuses commands its platform
// lacks.
const CommandSpec* FindCommand(std::string_view name) {
  for (const auto& entry : kCommandTable) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// Parsed into 64 bits so that a value above the 32-bit range fails the max check instead of
// wrapping. 0x1F gives 31; a bare 0x has only two characters, stays decimal and fails at the x; a
// sign, blank or trailing character fails because the parse must reach the text's end.
bool ParseNumber(std::string_view text, std::uint32_t max, std::uint32_t& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  std::uint64_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, base);
  if (error != std::errc() || end != text.data() + text.size() || parsed > max) return false;
  value = static_cast<std::uint32_t>(parsed);
  return true;
}

// Order of checks: known command, platform, each word as option or positional, the positional
// count, then each number against its range. The first failure fills `error` and returns false;
// `command` may then be half filled.
bool ParseCommand(std::span<const std::string> args, unsigned platform, ParsedCommand& command,
                  std::string& error) {
  if (args.empty()) {
    error = "a command is needed (see --help)";
    return false;
  }
  const CommandSpec* entry = FindCommand(args[0]);
  if (entry == nullptr) {
    error = "unknown command '" + args[0] + "' (see --help)";
    return false;
  }
  if ((entry->platforms & platform) == 0) {
    error = std::string(entry->name) + " is not available on this system";
    return false;
  }
  // Reset so that nothing from an earlier parse into the same object survives.
  command = ParsedCommand{};
  command.entry = entry;
  std::vector<std::string_view> positional;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Consumes the next word and advances i, so an option's value is never taken as a positional;
    // an option given as the last word is an error.
    const auto optionValue = [&](std::string& value) {
      if (i + 1 >= args.size()) {
        error = word + " needs a value (usage: " + Usage(*entry) + ")";
        return false;
      }
      value = args[++i];
      return true;
    };
    // A substring search of the options text: --all counts only for show and --status only for
    // fail-next; for other commands the word falls through to the checks below.
    const auto takes = [&](const char* option) {
      return word == option && std::string_view(entry->options).find(option) != std::string::npos;
    };
    std::string text;
    if (takes("--all")) {
      command.all = true;
    } else if (takes("--json")) {
      if ((kJsonPlatforms & platform) == 0) {
        error = std::string(entry->name) + " --json is not available on this system";
        return false;
      }
      command.json = true;
    } else if (takes("--status")) {
      if (!optionValue(text)) return false;
      // 0 is refused because it is the success status.
      if (!ParseNumber(text, kMaxErrorCode, command.status) || command.status == 0) {
        error = "--status must be a non-zero Windows error code 1.." +
                std::to_string(kMaxErrorCode) + ", got '" + text + "'";
        return false;
      }
    } else if (takes("--devices")) {
      if (!optionValue(text)) return false;
      if (!ParseNumber(text, kMaxDeviceCount, command.devices) || command.devices == 0) {
        error = "--devices must be 1.." + std::to_string(kMaxDeviceCount) + ", got '" + text + "'";
        return false;
      }
    } else if (takes("--wait")) {
      if ((kWaitPlatforms & platform) == 0) {
        error = std::string(entry->name) + " --wait is not available on this system";
        return false;
      }
      if (!optionValue(text)) return false;
      // Unlike --devices, 0 is accepted here.
      if (!ParseNumber(text, kMaxWaitSeconds, command.waitSeconds)) {
        error =
            "--wait must be 0.." + std::to_string(kMaxWaitSeconds) + " seconds, got '" + text + "'";
        return false;
      }
      command.wait = true;
    } else if (takes("--force")) {
      command.force = true;
    } else if (takes("--info")) {
      if (!optionValue(command.info)) return false;
      command.infoGiven = true;
    } else if (word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9')) {
      error =
          "unknown option '" + word + "' for " + entry->name + " (usage: " + Usage(*entry) + ")";
      return false;
    } else {
      positional.push_back(word);
    }
  }
  if (positional.size() != entry->arguments.size()) {
    // The first word too many is named: often half of a text with spaces
    // that lost its quotes (--info bench card).
    const std::string extra =
        positional.size() > entry->arguments.size()
            ? ": unexpected '" + std::string(positional[entry->arguments.size()]) + "'"
            : "";
    error = std::string(entry->name) + " takes " + std::to_string(entry->arguments.size()) +
            " argument(s), got " + std::to_string(positional.size()) + extra +
            " (usage: " + Usage(*entry) + ")";
    return false;
  }
  for (std::size_t i = 0; i < positional.size(); ++i) {
    const ArgumentSpec& argument = entry->arguments[i];
    if (!ParseNumber(positional[i], argument.max, *SlotField(command, argument.slot))) {
      error = RangeError(argument.name, argument.max, positional[i]);
      return false;
    }
  }
  return true;
}

// Accepts only commands the Linux daemon has. Words after the positional ones become options: show
// 3 all json turns into show 3 --all --json, fail-next 2 5 31 into fail-next 2 5 --status 31, and
// ParseCommand then checks every number.
bool ParseControlLine(std::string_view line, ParsedCommand& command, std::string& error) {
  std::vector<std::string> words;
  for (std::size_t start = line.find_first_not_of(kBlanks); start != std::string_view::npos;) {
    // find_first_of gives npos for the last word; min turns that into the line's end.
    const std::size_t end = std::min(line.find_first_of(kBlanks, start), line.size());
    words.emplace_back(line.substr(start, end - start));
    start = line.find_first_not_of(kBlanks, end);
  }
  if (words.empty()) {
    error = "empty command";
    return false;
  }
  const CommandSpec* entry = FindCommand(words[0]);
  if (entry == nullptr || (entry->platforms & kLinux) == 0) {
    error = "unknown command '" + words[0] + "' (see rq207sim --help)";
    return false;
  }
  // The words after the arguments: show's options, fail-next's status. They
  // become the command line's options, which ParseCommand then checks.
  std::string syntax = entry->name;
  for (const auto& argument : entry->arguments) syntax += std::string(" ") + argument.name;
  std::vector<std::string> args(
      words.begin(), words.begin() + std::min(words.size(), 1 + entry->arguments.size()));
  // Words past the command and its arguments. A line with too few words leaves args short, so
  // wellFormed is already false.
  const std::size_t extra = words.size() - args.size();
  bool wellFormed = args.size() == 1 + entry->arguments.size();
  if (entry->id == CommandId::kShow) {
    syntax += " [all] [json]";
    for (std::size_t i = args.size(); i < words.size(); ++i) {
      const std::string option = "--" + words[i];
      const bool known = words[i] == "all" || words[i] == "json";
      // Unknown words and repeats, such as show 0 all all, end in the usage error.
      if (!known || std::find(args.begin(), args.end(), option) != args.end()) wellFormed = false;
      args.push_back(option);
    }
  } else if (entry->id == CommandId::kFailNext) {
    syntax += " [STATUS]";
    // Only one status word fits: fail-next 2 5 31 7 is refused.
    if (extra > 1) wellFormed = false;
    if (extra == 1) {
      args.push_back("--status");
      args.push_back(words.back());
    }
  } else if (extra > 0) {
    wellFormed = false;
  }
  if (!wellFormed) {
    error = "usage: " + syntax;
    return false;
  }
  return ParseCommand(args, kLinux, command, error);
}

// One line per command the platform has, without the program name, padded to 40 columns, or two
// spaces past the usage when that is longer. ping [--wait SECONDS] has 21 characters, so 19 spaces
// follow before its summary.
std::string CommandHelp(unsigned platform) {
  std::string help = "Commands:\n";
  for (const auto& entry : kCommandTable) {
    if ((entry.platforms & platform) == 0) continue;
    // sizeof counts the literal's terminator, hence the - 1: 9 characters are cut.
    std::string usage = Usage(entry).substr(sizeof "rq207sim " - 1);
    usage.resize(std::max<std::size_t>(usage.size() + 2, 40), ' ');
    help += "  " + usage + entry.summary + "\n";
  }
  return help;
}

// Writes a parsed command back as a line ParseControlLine reads: arguments in decimal, show's
// flags as the words all and json, and fail-next's status always as the trailing word.
std::string ControlLine(const ParsedCommand& command) {
  std::string line = command.entry->name;
  for (const auto& argument : command.entry->arguments) {
    line += " " + std::to_string(*SlotField(const_cast<ParsedCommand&>(command), argument.slot));
  }
  if (command.entry->id == CommandId::kShow && command.all) line += " all";
  if (command.entry->id == CommandId::kShow && command.json) line += " json";
  if (command.entry->id == CommandId::kFailNext) line += " " + std::to_string(command.status);
  return line;
}

// Masked to one byte, so the text is at most four characters plus its terminator; 0x1ab gives
// 0xab.
std::string Hex8(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value & 0xFFu);
  return text;
}

// With 4 devices the range reads 0..3.
std::string NoDeviceText(std::string_view word, std::size_t devices) {
  return "no device '" + std::string(word) + "': this simulator serves devices 0.." +
         std::to_string(devices - 1);
}

std::string ForcedText(std::uint32_t device, std::uint8_t port, std::uint8_t value) {
  return "device " + std::to_string(device) + " port " + Hex8(port) + ": input forced to " +
         Hex8(value);
}

std::string ReleasedText(std::uint32_t device, std::uint8_t port, std::uint8_t input) {
  return "device " + std::to_string(device) + " port " + Hex8(port) +
         ": input follows the latch again (" + Hex8(input) + ")";
}

std::string FailNextText(std::uint32_t device, std::uint32_t count, std::uint32_t status) {
  return "device " + std::to_string(device) + ": the next " + std::to_string(count) +
         " request(s) fail with status " + std::to_string(status);
}

std::string UnpluggedText(std::uint32_t device) {
  return "device " + std::to_string(device) + " unplugged";
}

std::string PluggedText(std::uint32_t device) {
  return "device " + std::to_string(device) + " plugged in";
}

std::string ServingText(std::size_t devices, std::string_view where) {
  return "rq207sim is serving " + std::to_string(devices) + " device(s) in " + std::string(where);
}

// A header line, the info line, then one row per port. Without `all`, a port whose latch is 0 and
// which is not forced is left out and only counted, and the closing line reports that count.
std::string ShowText(const DeviceView& device, bool all) {
  std::ostringstream out;
  out << "device " << device.index << " (" << device.location
      << "): " << (device.plugged ? "plugged in" : "unplugged") << device.stateNote << ", "
      << device.connections << " " << device.connectionNoun << ", ";
  if (device.hasDelay) out << "delay " << device.delayMs << " ms, ";
  out << "fail-next " << device.failNext << " (status " << device.failStatus << ")\n";
  out << "info: \"" << device.info << "\"\n";
  out << "port  latch  input  forced\n";
  std::size_t hidden = 0;
  for (std::size_t port = 0; port < device.latches.size(); ++port) {
    const bool forced = device.forced[port] != 0;
    if (device.latches[port] == 0 && !forced && !all) {
      ++hidden;
      continue;
    }
    out << Hex8(static_cast<unsigned>(port)) << "  " << Hex8(device.latches[port]) << "   "
        << Hex8(device.inputs[port]) << "   " << (forced ? "yes" : "no") << "\n";
  }
  if (hidden > 0) {
    out << hidden << " other port(s): latch 0x00, input 0x00 (loopback, not forced)\n";
  }
  return out.str();
}

}  // namespace rq207sim
