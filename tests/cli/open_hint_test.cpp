// SPDX-License-Identifier: MIT
// What rq207 says when a device does not open although its socket directory
// is there or should be: nothing listens on the socket any more, the
// directory breaks the library's trust rules, it is missing, or it is out of
// the user's reach. The tool does not repeat the library's rules; each hint
// must be true, name the path it looked at and, where the user can act, say
// what to do.
#include <gtest/gtest.h>
#include <unistd.h>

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

enum class Served { kLiveSimulator, kStaleSocket, kNothing };

TEST(OpenHint, EachCauseIsNamedWithThePathItConcerns) {
  struct Case {
    const char* label;
    Served served;
    fs::perms extraDirectoryPermissions;
    bool asNobody;     // run the tool as user nobody, for whom the directory is out of reach
    std::string hint;  // after "cannot open the device: "; DIR is the device directory
  };
  const std::string startOne =
      "start rq207sim (or the system-wide rq207sim service), or set XDG_RUNTIME_DIR to the "
      "directory where one serves";
  const std::string getAccess =
      "join the group rq207 to use the system-wide simulator, or set XDG_RUNTIME_DIR to a "
      "directory of your own and start rq207sim there";
  const std::string untrusted =
      ": the library does not trust a directory that group or others may write; make it 0700";
  const std::vector<Case> cases = {
      {"nothing listens", Served::kStaleSocket, fs::perms::none, false,
       "nothing serves DIR/RQ207Device0 (a simulator that ended left it)"},
      {"served from a directory the group may write", Served::kLiveSimulator,
       fs::perms::group_write, false, "DIR has mode 0720" + untrusted},
      {"served from a directory made 0777", Served::kLiveSimulator, fs::perms::all, false,
       "DIR has mode 0777" + untrusted},
      {"no directory: no simulator", Served::kNothing, fs::perms::none, false,
       "no directory DIR: no simulator serves there; " + startOne},
      {"directory out of reach", Served::kLiveSimulator, fs::perms::none, true,
       "cannot reach DIR: permission denied; " + getAccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.asNobody && geteuid() != 0) continue;  // only root can run it as another user
    TempDir runtime;
    const std::string directory = runtime.Path().string() + "/rq207";
    const std::string socketPath = directory + "/RQ207Device0";
    std::unique_ptr<ChildProcess> simulator;
    if (c.served == Served::kLiveSimulator) {
      simulator =
          std::make_unique<ChildProcess>(std::vector<std::string>{RQ207SIM_PATH, "--devices", "1"},
                                         runtime.Path().string(), runtime.Path().string() + "/sim");
      ASSERT_TRUE(WaitUntil([&] { return fs::exists(socketPath); })) << simulator->Stderr();
    } else if (c.served == Served::kStaleSocket) {
      fs::create_directory(directory);
      fs::permissions(directory, fs::perms::owner_all);
      LeaveStaleSocket(socketPath);
    }
    if (c.served != Served::kNothing) {
      fs::permissions(directory, c.extraDirectoryPermissions, fs::perm_options::add);
    }

    std::vector<std::string> argv = {RQ207_PATH, "info"};
    if (c.asNobody) {
      // The runtime directory is root's and owner-only: nobody cannot search it.
      argv.insert(argv.begin(),
                  {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    ChildProcess tool(argv, runtime.Path().string(), runtime.Path().string() + "/tool");
    std::string hint = c.hint;
    hint.replace(hint.find("DIR"), 3, directory);
    EXPECT_EQ(tool.ExitCode(), 1) << tool.Stderr();
    EXPECT_EQ(tool.Stderr(), "rq207: \\\\.\\RQ207Device0: cannot open the device: " + hint + "\n");
  }
}

}  // namespace
}  // namespace rq207cli::test
