// SPDX-License-Identifier: MIT
// Private temporary directories for tests and benchmarks.
//
//   TempDir           a fresh directory of our own, removed with everything in
//                     it on destruction;
//   ScopedRuntimeDir  a TempDir that XDG_RUNTIME_DIR points at while it lives,
//                     with the "rq207" device directory inside (mode 0700) or
//                     left for a simulator to create.
//
// Typical use:
//   ScopedRuntimeDir runtime;                    // library and fake driver
//   FakeDriver driver(runtime.DeviceSocket("RQ207Device0"));
//
//   ScopedRuntimeDir runtime(DeviceDirectory::kLeaveMissing);
//   options.directory = runtime.DeviceDir();     // the simulator makes it
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rq207::testing {

// mkdtemp under the system temporary directory, so the directory is new,
// ours and mode 0700. Throws std::system_error when none could be made: no
// test runs in a directory it does not own.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "rq207-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

enum class DeviceDirectory {
  kCreate,        // make "rq207" now, owner-only whatever the umask
  kLeaveMissing,  // for a simulator under test to create, or for nobody
};

// Points XDG_RUNTIME_DIR at a fresh TempDir. On destruction the previous
// value comes back (or the variable is unset again) and the tree is removed.
class ScopedRuntimeDir {
 public:
  explicit ScopedRuntimeDir(DeviceDirectory device_directory = DeviceDirectory::kCreate,
                            std::string_view prefix = "rq207-test");
  ~ScopedRuntimeDir();
  ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
  ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;

  const std::filesystem::path& Path() const { return dir_.Path(); }
  std::filesystem::path DeviceDir() const { return Path() / "rq207"; }
  // Where the device "\\.\name" is served.
  std::filesystem::path DeviceSocket(std::string_view name) const { return DeviceDir() / name; }

 private:
  TempDir dir_;
  std::optional<std::string> previous_;
};

}  // namespace rq207::testing
