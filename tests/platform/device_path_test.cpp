// SPDX-License-Identifier: MIT
// CreateFileA's mapping of "\\.\NAME" to a socket in the device directory:
// which paths open, which do not, and that no name reaches outside it.
#include <stdlib.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device_fixture.h"

namespace rq207::testing {
namespace {

struct PathCase {
  const char* label;
  std::string path;
  DWORD error;  // ERROR_SUCCESS: the path opens
};

TEST(DevicePath, OpensOnlyPlainNamesInsideTheDeviceDirectory) {
  ScopedRuntimeDir runtime;
  std::filesystem::create_directory(runtime.DeviceDir() / "sub");
  FakeDriver device(runtime.DeviceSocket("dev0"));
  FakeDriver spaced(runtime.DeviceSocket("card 12"));
  // Sockets a traversing name would reach; they must stay out of reach.
  FakeDriver above(runtime.Path() / "dev0");
  FakeDriver nested(runtime.DeviceDir() / "sub" / "dev0");

  const std::string absolute = (runtime.DeviceDir() / "dev0").string();
  const std::vector<PathCase> cases = {
      {"device name", R"(\\.\dev0)", ERROR_SUCCESS},
      {"name with a space", R"(\\.\card 12)", ERROR_SUCCESS},
      {"no device is served", R"(\\.\missing)", ERROR_FILE_NOT_FOUND},
      {"prefix of a served name", R"(\\.\dev)", ERROR_FILE_NOT_FOUND},
      {"empty path", "", ERROR_PATH_NOT_FOUND},
      {"bare name", "dev0", ERROR_PATH_NOT_FOUND},
      {"forward slashes", "//./dev0", ERROR_PATH_NOT_FOUND},
      {"long-path prefix", R"(\\?\dev0)", ERROR_PATH_NOT_FOUND},
      {"prefix without backslash", R"(\\.dev0)", ERROR_PATH_NOT_FOUND},
      {"absolute socket path", absolute, ERROR_PATH_NOT_FOUND},
      {"empty name", R"(\\.\)", ERROR_INVALID_NAME},
      {"dot", R"(\\.\.)", ERROR_INVALID_NAME},
      {"dot dot", R"(\\.\..)", ERROR_INVALID_NAME},
      {"parent traversal", R"(\\.\../dev0)", ERROR_INVALID_NAME},
      {"subdirectory", R"(\\.\sub/dev0)", ERROR_INVALID_NAME},
      {"absolute name", R"(\\.\)" + absolute, ERROR_INVALID_NAME},
      {"trailing slash", R"(\\.\dev0/)", ERROR_INVALID_NAME},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": \"" + c.path + "\"");
    SetLastError(0xDEAD);
    const HANDLE handle = OpenDevicePath(c.path.c_str());
    if (c.error == ERROR_SUCCESS) {
      ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "last error " << GetLastError();
      EXPECT_EQ(CloseHandle(handle), TRUE);
    } else {
      EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  EXPECT_EQ(above.Connections(), 0);
  EXPECT_EQ(nested.Connections(), 0);
}

TEST(DevicePath, NullPathAndOtherDispositionsOpenNothing) {
  ScopedRuntimeDir runtime;
  FakeDriver device(runtime.DeviceSocket("dev0"));
  EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  constexpr DWORD kCreateAlways = 2;
  EXPECT_EQ(CreateFileA(R"(\\.\dev0)", GENERIC_READ, 0, nullptr, kCreateAlways, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A socket path must fit sockaddr_un.sun_path with its terminator. The name
// one byte too long shares its start with a served name, so cutting it off
// would open the wrong device.
TEST(DevicePath, OverlongNameFailsInsteadOfBeingCutOff) {
  ScopedRuntimeDir runtime;
  const std::string directory = runtime.DeviceDir().string() + "/";
  const std::size_t longest_path = sizeof(sockaddr_un{}.sun_path) - 1;
  ASSERT_LT(directory.size(), longest_path);
  const std::string longest_name(longest_path - directory.size(), 'n');
  FakeDriver device(runtime.DeviceSocket(longest_name));

  const HANDLE fits = OpenDevicePath((R"(\\.\)" + longest_name).c_str());
  ASSERT_NE(fits, INVALID_HANDLE_VALUE) << "last error " << GetLastError();
  EXPECT_EQ(CloseHandle(fits), TRUE);

  for (const std::size_t extra : {std::size_t{1}, std::size_t{5000}}) {
    SCOPED_TRACE(extra);
    const std::string name = longest_name + std::string(extra, 'n');
    EXPECT_EQ(OpenDevicePath((R"(\\.\)" + name).c_str()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  }
  EXPECT_TRUE(device.WaitForConnections(1));
  EXPECT_EQ(device.Connections(), 1);
}

// Restores (or removes) an environment variable when it goes out of scope.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const char* name) : name_(name) {
    if (const char* value = getenv(name)) previous_ = value;
  }
  ~ScopedEnvironment() {
    if (previous_)
      setenv(name_, previous_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// Without a usable XDG_RUNTIME_DIR (unset, empty, or relative, which the
// XDG rules say to ignore) the device directory is /run/rq207. The test
// serves a uniquely named device there, so it needs write access to /run;
// it creates /run/rq207 only if missing (owner-only, whatever the umask:
// the library refuses a device directory others may write) and removes what
// it made, also when an assertion ends the test early.
TEST(DevicePath, UnsetEmptyOrRelativeRuntimeDirMeansRunRq207) {
  const std::filesystem::path run_directory = "/run/rq207";
  std::error_code error;
  const bool created = std::filesystem::create_directory(run_directory, error);
  struct RemoveIfCreated {
    const std::filesystem::path& path;
    bool created;
    ~RemoveIfCreated() {
      std::error_code ignored;
      if (created) std::filesystem::remove(path, ignored);
    }
  } cleanup{run_directory, created};
  if (created)
    std::filesystem::permissions(run_directory, std::filesystem::perms::owner_all, error);
  if (error || access(run_directory.c_str(), W_OK) != 0)
    GTEST_SKIP() << "no write access to " << run_directory;
  const std::string name = "rq207-test-" + std::to_string(getpid());

  ScopedRuntimeDir runtime;  // serves the same name, so a wrong choice is visible
  FakeDriver private_device(runtime.DeviceSocket(name));
  {
    FakeDriver system_device(run_directory / name);
    ScopedEnvironment restore("XDG_RUNTIME_DIR");
    // From the runtime directory's parent, its bare name reaches the private
    // device's directory as a relative path.
    const std::filesystem::path working_directory = std::filesystem::current_path();
    struct RestoreWorkingDirectory {
      const std::filesystem::path& path;
      ~RestoreWorkingDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(path, ignored);
      }
    } back{working_directory};
    std::filesystem::current_path(runtime.Path().parent_path());
    const std::string relative = runtime.Path().filename().string();
    const struct {
      const char* label;
      const char* value;  // nullptr: unset
    } cases[] = {{"unset", nullptr}, {"empty", ""}, {"relative", relative.c_str()}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      if (c.value == nullptr)
        unsetenv("XDG_RUNTIME_DIR");
      else
        setenv("XDG_RUNTIME_DIR", c.value, 1);
      const HANDLE handle = OpenDevicePath((R"(\\.\)" + name).c_str());
      ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "last error " << GetLastError();
      EXPECT_EQ(CloseHandle(handle), TRUE);
    }
    EXPECT_TRUE(system_device.WaitForConnections(3));
  }
  EXPECT_EQ(private_device.Connections(), 0);
}

}  // namespace
}  // namespace rq207::testing
