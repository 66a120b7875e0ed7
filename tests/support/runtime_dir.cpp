// SPDX-License-Identifier: MIT
#include "runtime_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace rq207::testing {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) ThrowErrno("mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  // A test may have closed the directory to its owner; open it again so
  // everything inside can go.
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

ScopedRuntimeDir::ScopedRuntimeDir(DeviceDirectory device_directory, std::string_view prefix)
    : dir_(prefix) {
  if (device_directory == DeviceDirectory::kCreate) {
    // mkdir takes the umask's bits away (0277 would even leave the owner
    // without write), so chmod sets exactly 0700 afterwards. The library and
    // the simulator refuse a device directory that group or others may write.
    const std::string device_dir = DeviceDir().string();
    if (mkdir(device_dir.c_str(), 0700) != 0) ThrowErrno("mkdir " + device_dir);
    if (chmod(device_dir.c_str(), 0700) != 0) ThrowErrno("chmod " + device_dir);
  }
  if (const char* previous = getenv("XDG_RUNTIME_DIR")) previous_ = previous;
  setenv("XDG_RUNTIME_DIR", Path().c_str(), 1);
}

ScopedRuntimeDir::~ScopedRuntimeDir() {
  if (previous_)
    setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace rq207::testing
