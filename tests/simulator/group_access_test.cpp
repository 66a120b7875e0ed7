// SPDX-License-Identifier: MIT
// The lab set-up: rq207sim --group serves its devices to the members of a
// group, as the system service does for rq207, and the library's trust
// rules let them in. Seen from an unprivileged user in the group and from
// one outside it, each a forked child that drops root for good.
//
// Needs root (to drop to another user and hand files to a group); the group
// is given by number, so no group is created on the machine.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "RQ207.h"
#include "control.h"
#include "sim_test_support.h"

namespace rq207sim::test {
namespace {

namespace fs = std::filesystem;

// nobody, and a group number it is no member of.
constexpr uid_t kUser = 65534;
constexpr gid_t kUserGroup = 65534;
constexpr gid_t kLabGroup = 4242;

// Runs `body` in a child process as kUser, with `groups` as its only
// supplementary groups; its return value is the child's exit code.
int RunAsUser(const std::vector<gid_t>& groups, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(groups.size(), groups.data()) != 0 ||
        setresgid(kUserGroup, kUserGroup, kUserGroup) != 0 || setresuid(kUser, kUser, kUser) != 0) {
      _exit(100);
    }
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct FileOwnership {
  uid_t user;
  gid_t group;
  mode_t mode;
};

FileOwnership Ownership(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

class GroupAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Others pass through the parent to DIR, as they pass through /run.
    ASSERT_EQ(chmod(runtime_.Path().c_str(), 0711), 0);
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{RQ207SIM_PATH, "--devices", "2", "--group",
                                 std::to_string(kLabGroup)},
        runtime_.Path().string(), runtime_.Path().string() + "/daemon");
    ASSERT_TRUE(PingUntilReady(Dir(), std::chrono::seconds(10)).ok)
        << "daemon did not come up: " << daemon_->Stderr();
  }

  std::string Dir() const { return runtime_.DeviceDir().string(); }

  ScopedRuntimeDir runtime_{DeviceDirectory::kLeaveMissing};
  std::unique_ptr<ChildProcess> daemon_;
};

TEST_F(GroupAccessTest, DevicesAreTheGroupsAndTheControlSocketStaysTheOwners) {
  const struct {
    std::string path;
    gid_t group;
    mode_t mode;
  } expected[] = {
      {Dir(), kLabGroup, 0750},
      {Dir() + "/RQ207Device0", kLabGroup, 0660},
      {Dir() + "/RQ207Device1", kLabGroup, 0660},
      {Dir() + "/" + kControlSocketName, 0, 0600},
  };
  for (const auto& file : expected) {
    const FileOwnership found = Ownership(file.path);
    EXPECT_EQ(found.user, 0u) << file.path;
    EXPECT_EQ(found.group, file.group) << file.path;
    EXPECT_EQ(found.mode, file.mode) << file.path;
  }
}

TEST_F(GroupAccessTest, AMemberUsesTheCardsThroughTheLibrary) {
  const int result = RunAsUser({kLabGroup}, [] {
    const HANDLE device = RQ207_OpenDevice(1);
    if (device == INVALID_HANDLE_VALUE) return 1;
    if (RQ207_outb(device, 0x10, 0x42) != 0) return 2;
    if (RQ207_inb(device, 0x10) != 0x42) return 3;
    return RQ207_CloseDevice(device) == STATUS_OK ? 0 : 4;
  });
  EXPECT_EQ(result, 0);
  // The write reached the daemon's card.
  const auto state =
      nlohmann::json::parse(SendControlCommand(Dir(), "show 1 json").text, nullptr, false);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["latch"][0x10], 0x42);
}

TEST_F(GroupAccessTest, SomeoneOutsideTheGroupCannotOpenADevice) {
  const int result = RunAsUser({}, [] {
    const HANDLE device = RQ207_OpenDevice(0);
    if (device == INVALID_HANDLE_VALUE) return 0;
    RQ207_CloseDevice(device);
    return 1;
  });
  EXPECT_EQ(result, 0) << "a user outside the group opened the device";
}

// A member may not force inputs under someone else's test: rq207sim's
// commands as that user are refused with the reason, and change nothing.
TEST_F(GroupAccessTest, AMemberCannotSteerTheSimulator) {
  ChildProcess member(std::vector<std::string>{
      "/usr/bin/setpriv", "--reuid=" + std::to_string(kUser),
      "--regid=" + std::to_string(kUserGroup), "--groups=" + std::to_string(kLabGroup),
      RQ207SIM_PATH, "set-input", "0", "1", "0x5a"});
  EXPECT_EQ(member.ExitCode(), 1);
  EXPECT_NE(member.Stderr().find("takes commands only from root"), std::string::npos)
      << member.Stderr();
  const auto state =
      nlohmann::json::parse(SendControlCommand(Dir(), "show 0 json").text, nullptr, false);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["forced"][1], false);
}

}  // namespace
}  // namespace rq207sim::test
