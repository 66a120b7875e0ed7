// What rq207 says when a device socket exists but the device does not open:
// either nothing listens on it any more, or the library refused a server it
// cannot trust. The tool does not repeat the library's rules; its hint must
// be true in both cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim_test_support.h"

namespace rq207cli::test {
namespace {

using rq207::testing::TempDir;
using rq207sim::test::ChildProcess;
using rq207sim::test::WaitUntil;
namespace fs = std::filesystem;

// A socket file nobody listens on, as a killed server leaves behind.
void LeaveStaleSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  close(fd);
}

TEST(OpenHint, SocketThatDoesNotOpenGetsAnHonestHint) {
  struct Case {
    const char* label;
    bool liveSimulator;  // false: a stale socket
    fs::perms extraDirectoryPermissions;
  };
  const std::vector<Case> cases = {
      {"nothing listens", false, fs::perms::none},
      {"served from a directory others may write", true, fs::perms::group_write},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir runtime;
    const std::string directory = runtime.Path().string() + "/rq207";
    const std::string socketPath = directory + "/RQ207Device0";
    std::unique_ptr<ChildProcess> simulator;
    if (c.liveSimulator) {
      simulator =
          std::make_unique<ChildProcess>(std::vector<std::string>{RQ207SIM_PATH, "--devices", "1"},
                                         runtime.Path().string(), runtime.Path().string() + "/sim");
      ASSERT_TRUE(WaitUntil([&] { return fs::exists(socketPath); })) << simulator->Stderr();
    } else {
      fs::create_directory(directory);
      fs::permissions(directory, fs::perms::owner_all);
      LeaveStaleSocket(socketPath);
    }
    fs::permissions(directory, c.extraDirectoryPermissions, fs::perm_options::add);

    ChildProcess tool({RQ207_PATH, "info"}, runtime.Path().string(),
                      runtime.Path().string() + "/tool");
    EXPECT_EQ(tool.ExitCode(), 1);
    EXPECT_EQ(tool.Stderr(),
              "rq207: \\\\.\\RQ207Device0: cannot open the device: no simulator "
              "answers on " +
                  socketPath + ", or it is not served by this user or root\n");
  }
}

}  // namespace
}  // namespace rq207cli::test
