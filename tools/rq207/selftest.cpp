// SPDX-License-Identifier: MIT
// selftest: walking ones and walking zeros on each output channel, read back
// on the same input channel. Needs loopback wiring (a test plug, or the
// simulator's default). Every bit is judged on all sixteen patterns: a bit
// that reads 1 where 0 was written is stuck high, one that reads 0 where 1
// was written is stuck low, one that does both is wrong in both directions
// (inverted, or bridged to another bit).
//
// The card cannot read back its output latches, so each channel's previous
// output is taken from its input before anything is written: with working
// loopback the two are the same. After its patterns each channel gets that
// value back, also when a read fails or Ctrl-C arrives. For bits whose input
// does not follow the output that value is only what the input showed.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "commands.h"
#include "values.h"

namespace rq207cli {

namespace {

using nlohmann::json;

constexpr int kBits = 8;

// Walking ones 0x01..0x80, then walking zeros 0xfe..0x7f.
constexpr std::array<int, 2 * kBits> Patterns() {
  std::array<int, 2 * kBits> patterns{};
  for (int bit = 0; bit < kBits; ++bit) {
    patterns[static_cast<std::size_t>(bit)] = 1 << bit;
    patterns[static_cast<std::size_t>(kBits + bit)] = ~(1 << bit) & 0xFF;
  }
  return patterns;
}
constexpr auto kPatterns = Patterns();

struct BitVerdict {
  bool readsHighWhenLow = false;
  bool readsLowWhenHigh = false;
  bool passed() const { return !readsHighWhenLow && !readsLowWhenHigh; }
  const char* fault() const {
    if (readsHighWhenLow && readsLowWhenHigh) return "wrong both ways";
    if (readsHighWhenLow) return "stuck high";
    if (readsLowWhenHigh) return "stuck low";
    return "pass";
  }
  const char* cell() const {
    if (readsHighWhenLow && readsLowWhenHigh) return "BAD";
    if (readsHighWhenLow) return "HIGH";
    if (readsLowWhenHigh) return "LOW";
    return "ok";
  }
};

struct ChannelRun {
  int channel = 0;
  int previous = 0;       // the input before the test, written back afterwards
  int patternsDone = 0;   // patterns written and read back
  bool touched = false;   // a pattern write was attempted: the output may have moved
  bool restored = false;  // the previous value was written back
  std::array<BitVerdict, kBits> bits{};

  bool complete() const { return patternsDone == static_cast<int>(kPatterns.size()); }
  int failedBits() const {
    int failed = 0;
    for (const auto& bit : bits) failed += bit.passed() ? 0 : 1;
    return failed;
  }
};

void Judge(ChannelRun& run, int written, int read) {
  for (int bit = 0; bit < kBits; ++bit) {
    const bool wrote = (written >> bit) & 1;
    const bool got = (read >> bit) & 1;
    auto& verdict = run.bits[static_cast<std::size_t>(bit)];
    if (!wrote && got) verdict.readsHighWhenLow = true;
    if (wrote && !got) verdict.readsLowWhenHigh = true;
  }
}

// Writes the previous value back; the failure, if that failed.
std::optional<DeviceFailure> Restore(Device& device, ChannelRun& run) {
  try {
    device.Write(run.channel, run.previous, ChannelName(run.channel));
    run.restored = true;
    return std::nullopt;
  } catch (const DeviceError& error) {
    return error.failure();
  }
}

void PrintText(const std::string& path, const std::vector<ChannelRun>& runs, bool interrupted,
               const std::optional<DeviceFailure>& failure, const Output& out) {
  out.Line("self-test of " + path +
           ": walking ones and zeros on each output channel, read back on its input");
  out.Line("channel  bit7 bit6 bit5 bit4 bit3 bit2 bit1 bit0  result");
  int failed = 0;
  int tested = 0;
  std::vector<std::string> failures;
  for (const auto& run : runs) {
    if (run.patternsDone == 0) continue;
    char row[96];
    int used = std::snprintf(row, sizeof row, "%-8d", run.channel);
    for (int bit = kBits - 1; bit >= 0; --bit) {
      used += std::snprintf(row + used, sizeof row - static_cast<std::size_t>(used), " %-4s",
                            run.bits[static_cast<std::size_t>(bit)].cell());
    }
    const char* result = run.failedBits() > 0 ? "FAIL" : run.complete() ? "pass" : "incomplete";
    std::snprintf(row + used, sizeof row - static_cast<std::size_t>(used), "  %s", result);
    out.Line(row);
    failed += run.failedBits();
    tested += kBits;
    // "channel 1: stuck high bit 1; stuck low bits 0 2 3"
    std::string line;
    for (const char* fault : {"stuck high", "stuck low", "wrong both ways"}) {
      std::string bits;
      int count = 0;
      for (int bit = 0; bit < kBits; ++bit) {
        if (std::string_view(run.bits[static_cast<std::size_t>(bit)].fault()) != fault) continue;
        bits.append(" ").append(std::to_string(bit));
        ++count;
      }
      if (count == 0) continue;
      if (!line.empty()) line.append("; ");
      line.append(fault).append(count == 1 ? " bit" : " bits").append(bits);
    }
    if (!line.empty()) failures.push_back(ChannelName(run.channel) + ": " + line);
  }
  if (failed > 0) {
    out.Line("HIGH reads 1 where 0 was written, LOW reads 0 where 1 was written, BAD both");
    for (const auto& line : failures) out.Line("failed " + line);
  }
  std::string restored;
  for (const auto& run : runs) {
    if (!run.restored) continue;
    if (!restored.empty()) restored.append(", ");
    restored.append(ChannelName(run.channel)).append(" = ").append(HexByte(run.previous));
    if (run.failedBits() > 0) restored += " (as read: its failed bits may have been different)";
  }
  if (!restored.empty()) out.Line("outputs restored: " + restored);
  std::string lost;
  for (const auto& run : runs) {
    if (!run.touched || run.restored) continue;
    if (!lost.empty()) lost.append(", ");
    lost.append(ChannelName(run.channel)).append(" was ").append(HexByte(run.previous));
  }
  if (!lost.empty()) out.Line("outputs NOT restored: " + lost);
  if (interrupted) {
    out.Line("self-test INTERRUPTED");
  } else if (failure) {
    out.Line("self-test FAILED: " + failure->action);
  } else if (failed > 0) {
    out.Line("self-test FAILED: " + std::to_string(failed) + " of " + std::to_string(tested) +
             " bits");
  } else {
    out.Line("self-test passed: all " + std::to_string(tested) + " bits");
  }
}

json ToJson(int index, const std::vector<ChannelRun>& runs, bool interrupted, bool passed,
            const std::optional<DeviceFailure>& failure) {
  json channels = json::array();
  json failed = json::array();
  for (const auto& run : runs) {
    json bits = json::array();
    for (int bit = 0; bit < kBits; ++bit) {
      const auto& verdict = run.bits[static_cast<std::size_t>(bit)];
      bits.push_back(verdict.fault());
      if (!verdict.passed()) {
        failed.push_back({{"channel", run.channel}, {"bit", bit}, {"fault", verdict.fault()}});
      }
    }
    channels.push_back({{"channel", run.channel},
                        {"previous", run.previous},
                        {"patterns", run.patternsDone},
                        {"bits", bits},
                        {"passed", run.complete() && run.failedBits() == 0},
                        {"written", run.touched},
                        {"restored", run.restored}});
  }
  json result = {{"device", index},  {"path", DevicePath(index)}, {"channels", channels},
                 {"failed", failed}, {"passed", passed},          {"interrupted", interrupted}};
  if (failure) result["error"] = FailureJson(*failure);
  return result;
}

}  // namespace

int RunSelftest(const SelftestOptions& options, const Output& out) {
  InstallInterruptHandler(kExitFailed);
  if (out.json()) {
    // Stuck in the open when the interrupt's deadline ends the process:
    // the reader still gets a document, saying so.
    SetHardExitWriter([&out, index = options.device] {
      DeviceFailure failure;
      failure.index = index;
      failure.path = DevicePath(index);
      failure.action = "interrupted while opening the device; nothing was written";
      out.End(ToJson(index, {}, true, false, failure));
    });
  }
  std::optional<Device> device;
  std::vector<ChannelRun> runs;
  std::optional<DeviceFailure> failure;
  try {
    device.emplace(options.device);
    // All previous values first, before any output moves.
    for (const int channel : options.channels) {
      ChannelRun run;
      run.channel = channel;
      run.previous = device->Read(channel, ChannelName(channel));
      runs.push_back(run);
    }
  } catch (const DeviceError& error) {
    // An interrupt that cut these reads off is reported as such below.
    if (!Interrupted()) return out.Fail(error.failure());
    failure = error.failure();
  }

  for (auto& run : runs) {
    if (Interrupted() || failure) break;
    try {
      for (const int pattern : kPatterns) {
        if (Interrupted()) break;
        run.touched = true;
        device->Write(run.channel, pattern, ChannelName(run.channel));
        // Interrupted mid-pattern: straight to the restore, so that on a
        // slow card it still ends within the interrupt's grace.
        if (Interrupted()) break;
        Judge(run, pattern, device->Read(run.channel, ChannelName(run.channel)));
        ++run.patternsDone;
      }
    } catch (const DeviceError& error) {
      failure = error.failure();
    }
    // Written back before the next channel, whatever happened.
    if (!run.touched) continue;
    if (auto restoreFailure = Restore(*device, run); restoreFailure && !failure) {
      failure = std::move(restoreFailure);
    }
  }

  const bool interrupted = Interrupted();
  bool passed = !interrupted && !failure;
  for (const auto& run : runs) passed = passed && run.complete() && run.failedBits() == 0;

  if (failure) {
    out.Note(failure->Message() + (InterruptCutOffTheDevice()
                                       ? " (cut off: the device did not answer after the interrupt)"
                                       : ""));
  }
  if (interrupted) out.Note("self-test interrupted");
  if (out.json()) {
    out.End(ToJson(options.device, runs, interrupted, passed, failure));
  } else {
    PrintText(DevicePath(options.device), runs, interrupted, failure, out);
  }
  return passed ? kExitOk : kExitFailed;
}

}  // namespace rq207cli
