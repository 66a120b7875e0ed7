// SPDX-License-Identifier: MIT
// watch: polls input channels through the library and prints a line for
// every change. Each poll is one read request per channel and allocates
// nothing; text is formatted into fixed buffers, and only the JSON lines and
// the reports of a lost or returning device allocate. A device that goes away
// is reported once, reopened every interval and reported again when it
// answers, unless --exit-on-error.
#include <array>
#include <chrono>
#include <cstdio>

#include "commands.h"
#include "values.h"

namespace rq207cli {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxChannels = kLastChannel + 1;
constexpr int kUnknown = -1;

class Watcher {
 public:
  Watcher(const WatchOptions& options, const Output& out) : options_(options), out_(out) {
    last_.fill(kUnknown);
  }
  ~Watcher() { CloseInterruptibleHandle(handle_); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  int Run() {
    auto next = Clock::now();
    const auto interval = std::chrono::milliseconds(options_.intervalMs);
    while (!Interrupted()) {
      if (handle_ == INVALID_HANDLE_VALUE) {
        handle_ = RQ207_OpenDevice(options_.device);
        SetInterruptibleHandle(handle_);
        if (handle_ == INVALID_HANDLE_VALUE && !lost_ && !Interrupted()) {
          if (options_.exitOnError) {
            return out_.Fail(CaptureFailure(options_.device, "cannot open the device", true));
          }
          ReportLost(CaptureFailure(options_.device, "cannot open the device", true));
        }
      }
      if (handle_ != INVALID_HANDLE_VALUE) {
        switch (Poll()) {
          case PollResult::kDone:
            return kExitOk;
          case PollResult::kFailed:
            if (options_.exitOnError) return kExitFailed;
            break;
          case PollResult::kRead:
            break;
        }
      }
      // Keep the rhythm of the interval; after a poll that overran it, start
      // afresh rather than catch up with a burst.
      next += interval;
      const auto now = Clock::now();
      if (next < now) next = now;
      SleepUntil(next);
    }
    return kExitOk;
  }

 private:
  enum class PollResult { kRead, kFailed, kDone };

  PollResult Poll() {
    for (const int channel : options_.channels) {
      const int value = RQ207_inb(handle_, channel);
      if (value < 0) {
        const DeviceFailure failure = CaptureFailure(
            options_.device, "reading channel " + std::to_string(channel) + " failed", false);
        CloseInterruptibleHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        // A read that an interrupt cut off is the end of the watch, not a
        // lost device.
        if (Interrupted()) return PollResult::kDone;
        if (options_.exitOnError) {
          out_.Fail(failure);
        } else if (!lost_) {
          ReportLost(failure);
        }
        return PollResult::kFailed;
      }
      // Reported before any change it brings, and before --count may end
      // the watch on that change.
      if (lost_) ReportBack();
      int& last = last_[static_cast<std::size_t>(channel)];
      if (last == kUnknown) {
        ReportInitial(channel, value);
      } else if (value != last) {
        ReportChange(channel, last, value);
        ++changes_;
      }
      last = value;
      if (options_.count > 0 && changes_ >= options_.count) return PollResult::kDone;
    }
    return PollResult::kRead;
  }

  void ReportInitial(int channel, int value) {
    if (out_.json()) {
      char time[kTimeStampSize];
      UtcTimeStamp(time);
      out_.Document({{"time", time}, {"event", "initial"}, {"channel", channel}, {"value", value}});
      return;
    }
    char time[kTimeStampSize];
    LocalTimeOfDay(time);
    std::printf("%s  channel %d  0x%02x\n", time, channel, value);
    std::fflush(stdout);
  }

  void ReportChange(int channel, int old, int value) {
    const int changed = old ^ value;
    if (out_.json()) {
      char time[kTimeStampSize];
      UtcTimeStamp(time);
      nlohmann::json bits = nlohmann::json::array();
      for (int bit = 0; bit < 8; ++bit) {
        if ((changed >> bit) & 1) bits.push_back(bit);
      }
      out_.Document({{"time", time},
                     {"event", "change"},
                     {"channel", channel},
                     {"old", old},
                     {"new", value},
                     {"changed", bits}});
      return;
    }
    // "+n" for a bit that went high, "-n" for one that went low.
    char bits[8 * 4 + 1] = {};
    std::size_t used = 0;
    for (int bit = 7; bit >= 0; --bit) {
      if ((changed >> bit) & 1) {
        used += static_cast<std::size_t>(std::snprintf(bits + used, sizeof bits - used, " %c%d",
                                                       ((value >> bit) & 1) ? '+' : '-', bit));
      }
    }
    char time[kTimeStampSize];
    LocalTimeOfDay(time);
    std::printf("%s  channel %d  0x%02x -> 0x%02x  bits%s\n", time, channel, old, value, bits);
    std::fflush(stdout);
  }

  void ReportLost(const DeviceFailure& failure) {
    lost_ = true;
    char time[kTimeStampSize];
    LocalTimeOfDay(time);
    out_.Note(std::string(time) + " " + failure.Message() + "; retrying every " +
              std::to_string(options_.intervalMs) + " ms");
    if (out_.json()) {
      UtcTimeStamp(time);
      out_.Document({{"time", time}, {"event", "lost"}, {"error", FailureJson(failure)}});
    }
  }

  void ReportBack() {
    lost_ = false;
    const std::string path = DevicePath(options_.device);
    char time[kTimeStampSize];
    LocalTimeOfDay(time);
    out_.Note(std::string(time) + " " + path + ": the device answers again");
    if (out_.json()) {
      UtcTimeStamp(time);
      out_.Document(
          {{"time", time}, {"event", "back"}, {"device", options_.device}, {"path", path}});
    }
  }

  const WatchOptions& options_;
  const Output& out_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::array<int, kMaxChannels> last_{};
  long long changes_ = 0;
  bool lost_ = false;  // a loss is reported and the device has not answered since
};

}  // namespace

namespace {

// The last line of a watch with --json: why it ended ("count", "error" or
// "interrupted").
nlohmann::json EndEvent(const char* reason) {
  char time[kTimeStampSize];
  UtcTimeStamp(time);
  return {{"time", time}, {"event", "end"}, {"reason", reason}};
}

}  // namespace

int RunWatch(const WatchOptions& options, const Output& out) {
  InstallInterruptHandler(kExitOk);
  if (out.json()) {
    out.Lines();
    SetHardExitWriter([&out] { out.End(EndEvent("interrupted")); });
  }
  const int status = Watcher(options, out).Run();
  if (out.json()) {
    out.End(EndEvent(Interrupted() ? "interrupted" : status == kExitOk ? "count" : "error"));
  }
  return status;
}

}  // namespace rq207cli
