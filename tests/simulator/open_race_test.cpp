// SPDX-License-Identifier: MIT
// Opens racing against what can make the daemon turn a connection away:
// the last device connections, a descriptor limit lowered while it runs, an
// unplug. The daemon runs as a child process; the openers are the public
// library on threads of this process. An open that returns a handle must
// be served: its first call fails only when the device went away after it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RQ207.h"
#include "control.h"
#include "sim_test_support.h"

namespace rq207sim::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Tally {
  std::atomic<int> opened = 0;           // opens that returned a handle
  std::atomic<int> refused = 0;          // opens that failed
  std::atomic<int> firstCallFailed = 0;  // opened, and then the first call failed
  std::atomic<int> unexplained = 0;      // of those, with no unplug after the open began
};

// Counts the unplugs the test has started and completed, so that a failed
// first call can be told to follow one.
struct Unplugs {
  std::atomic<int> started = 0;
  std::atomic<int> completed = 0;
};

class OpenRaceTest : public ::testing::Test {
 protected:
  void StartDaemon(ChildLimits limits = {}) {
    daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{RQ207SIM_PATH},
                                             runtime_.Path().string(),
                                             runtime_.Path().string() + "/daemon", limits);
    ASSERT_TRUE(WaitUntil([&] { return Control("ping"); }))
        << "daemon did not come up: " << daemon_->Stderr();
  }

  bool Control(const std::string& command) {
    return SendControlCommand(runtime_.DeviceDir().string(), command).ok;
  }

  // `threads` openers, each opening device 0, making one call, holding the
  // handle for `hold` and closing it, until `stop` is set.
  void RunOpeners(int threads, std::chrono::milliseconds hold, const std::atomic<bool>& stop,
                  Tally& tally, const Unplugs* unplugs = nullptr) {
    std::vector<std::thread> openers;
    for (int i = 0; i < threads; ++i) {
      openers.emplace_back([&] {
        while (!stop) {
          const int unplugsDone = unplugs ? unplugs->completed.load() : 0;
          const HANDLE device = RQ207_OpenDevice(0);
          if (device == INVALID_HANDLE_VALUE) {
            ++tally.refused;
            continue;
          }
          ++tally.opened;
          if (RQ207_inb(device, 0) < 0) {
            ++tally.firstCallFailed;
            if (!unplugs || unplugs->started.load() <= unplugsDone) ++tally.unexplained;
          }
          std::this_thread::sleep_for(hold);
          RQ207_CloseDevice(device);
        }
      });
    }
    for (auto& opener : openers) opener.join();
  }

  static void Report(const char* race, const Tally& tally) {
    std::cout << race << ": " << tally.opened << " opens succeeded, " << tally.refused
              << " refused, " << tally.firstCallFailed << " first calls failed\n";
  }

  ScopedRuntimeDir runtime_{DeviceDirectory::kLeaveMissing};
  std::unique_ptr<ChildProcess> daemon_;
};

TEST_F(OpenRaceTest, OpenersRacingForTheLastConnectionsAreServedOrRefused) {
  StartDaemon(ChildLimits{.openFiles = 40});
  std::atomic<bool> stop = false;
  Tally tally;
  std::thread openers([&] { RunOpeners(32, 2ms, stop, tally); });
  std::this_thread::sleep_for(3s);
  stop = true;
  openers.join();
  Report("last connections", tally);
  EXPECT_GT(tally.refused, 0) << "the connections never ran out: no race took place";
  EXPECT_GT(tally.opened, 0);
  EXPECT_EQ(tally.firstCallFailed, 0);
}

TEST_F(OpenRaceTest, OpensWhileTheDaemonRunsOutOfDescriptorsAreServedOrRefused) {
  StartDaemon();
  const pid_t pid = daemon_->pid();
  rlimit saved{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &saved), 0);
  std::atomic<bool> stop = false;
  Tally tally;
  std::thread openers([&] { RunOpeners(8, 1ms, stop, tally); });
  for (int round = 0; round < 30; ++round) {
    rlimit exhausted = saved;
    exhausted.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptor(pid));
    prlimit(pid, RLIMIT_NOFILE, &exhausted, nullptr);
    std::this_thread::sleep_for(50ms);
    prlimit(pid, RLIMIT_NOFILE, &saved, nullptr);
    std::this_thread::sleep_for(50ms);
  }
  stop = true;
  openers.join();
  Report("descriptor limit lowered", tally);
  EXPECT_GT(tally.refused, 0) << "no open met the lowered limit: no race took place";
  EXPECT_GT(tally.opened, 0);
  EXPECT_EQ(tally.firstCallFailed, 0);
}

// A limit lowered below the number of descriptors the daemon watches (a
// hole left by a closed connection makes the lowest free descriptor small)
// makes poll refuse the daemon's whole set. The daemon waits it out: the
// handles it holds are served again once the limit is back, and it still
// answers its control socket.
TEST_F(OpenRaceTest, ALimitBelowTheWatchedDescriptorsHoldsTheDaemonUpButKeepsItsClients) {
  StartDaemon();
  const pid_t pid = daemon_->pid();
  std::vector<HANDLE> handles;
  for (int i = 0; i < 40; ++i) {
    handles.push_back(RQ207_OpenDevice(0));
    ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE);
  }
  const int holeAt = LowestFreeDescriptor(pid);
  RQ207_CloseDevice(handles.front());
  handles.erase(handles.begin());
  ASSERT_TRUE(WaitUntil([&] { return LowestFreeDescriptor(pid) < holeAt - 20; }))
      << "the daemon did not close the first connection";
  // The daemon watches at least one entry per connection: more than the
  // limit about to be set.
  ASSERT_LT(LowestFreeDescriptor(pid), static_cast<int>(handles.size()));
  rlimit saved{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptor(pid));
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr), 0);
  std::thread restore([&] {
    std::this_thread::sleep_for(300ms);
    prlimit(pid, RLIMIT_NOFILE, &saved, nullptr);
  });
  // Sent while the limit is low: answered once it is back.
  const int read = RQ207_inb(handles.front(), 0);
  restore.join();
  EXPECT_GE(read, 0) << "a held handle lost its daemon";
  for (HANDLE handle : handles) EXPECT_GE(RQ207_inb(handle, 1), 0);
  EXPECT_TRUE(Control("ping")) << "the daemon stopped: " << daemon_->Stderr();
  for (HANDLE handle : handles) RQ207_CloseDevice(handle);
}

TEST_F(OpenRaceTest, AFirstCallFailsOnlyWhenTheDeviceWentAwayAfterTheOpen) {
  StartDaemon();
  std::atomic<bool> stop = false;
  Tally tally;
  Unplugs unplugs;
  std::thread openers([&] { RunOpeners(8, 0ms, stop, tally, &unplugs); });
  for (int round = 0; round < 100; ++round) {
    std::this_thread::sleep_for(10ms);
    ++unplugs.started;
    ASSERT_TRUE(Control("unplug 0"));
    ++unplugs.completed;
    ASSERT_TRUE(Control("replug 0"));
  }
  stop = true;
  openers.join();
  Report("unplug racing the open", tally);
  EXPECT_GT(tally.opened, 0);
  EXPECT_EQ(tally.unexplained, 0) << "a first call failed with no unplug after its open";
}

}  // namespace
}  // namespace rq207sim::test
