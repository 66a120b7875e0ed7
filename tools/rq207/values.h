// SPDX-License-Identifier: MIT
// Command-line values of the rq207 tool: numbers in decimal, 0x hex or 0b
// binary, range-checked before anything reaches the library. The library
// masks out-of-range arguments (channel 5 reads port 1); the tool refuses
// them instead, naming the argument.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "rq207_wire.h"

namespace rq207cli {

// Exit status of every command.
enum ExitStatus : int {
  kExitOk = 0,      // done; for selftest: every bit passed
  kExitFailed = 1,  // a device call failed, or a bit failed
  kExitUsage = 2,   // bad command line
};

// A command-line value that the tool refuses; the text names the argument.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kLastChannel = 3;
inline constexpr int kLastPort = static_cast<int>(rq207::wire::kPortCount) - 1;
inline constexpr int kLastByte = 255;
inline constexpr int kLastDeviceIndex = 2147483647;

// `text` as a number 0..max: decimal, 0x/0X hex or 0b/0B binary, no sign, no
// blanks. Throws UsageError naming `what` otherwise.
long long ParseNumber(std::string_view text, std::string_view what, long long max);

int ParseChannel(std::string_view text, std::string_view what = "CHANNEL");
int ParsePort(std::string_view text, std::string_view what = "PORT");
int ParseByte(std::string_view text, std::string_view what = "VALUE");
int ParseDeviceIndex(std::string_view text, std::string_view what = "--device");

// Channels given one per argument (watch) or as a comma list (selftest
// --channels); each 0..3 and none twice.
std::vector<int> ParseChannels(const std::vector<std::string>& texts, std::string_view what);
std::vector<int> ParseChannelList(std::string_view commaList, std::string_view what);

}  // namespace rq207cli
