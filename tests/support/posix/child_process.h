// SPDX-License-Identifier: MIT
// A program run by a test on POSIX: fork and exec, with stdout and stderr
// going to files that can be read while it runs. The Windows build has a
// class of the same name and the same common part (tests/support/windows),
// so tests shared by both systems start programs the same way.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "wait_until.h"

namespace rq207::testing {

// How long a test waits for a program by default.
inline constexpr std::chrono::milliseconds kProcessDeadline{10'000};

// What a child process starts with besides its arguments.
struct ChildLimits {
  rlim_t openFiles = 0;          // soft RLIMIT_NOFILE; 0 keeps the test's own
  int inheritedDescriptors = 0;  // open descriptors it inherits beyond stdio
};

class ChildProcess {
 public:
  // argv[0] is the program's path. The environment is the test's own; the
  // output goes to temporary files removed with this object.
  explicit ChildProcess(const std::vector<std::string>& argv);
  // With XDG_RUNTIME_DIR set to `runtimeDir`, the output in
  // `outputPrefix`.out and .err (left in place), and `limits` applied.
  ChildProcess(const std::vector<std::string>& argv, const std::string& runtimeDir,
               const std::string& outputPrefix, ChildLimits limits = {});
  // Kills the program if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The raw wait status once the process has ended, or nothing on timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout = kProcessDeadline);

  // Exit code, or -1 when it did not exit normally in time.
  int ExitCode(std::chrono::milliseconds timeout = kProcessDeadline);

  // Everything written so far.
  std::string Stdout() const;
  std::string Stderr() const;

  // User plus system CPU time used so far, in clock ticks; -1 when unknown.
  long CpuTicks() const;

 private:
  void Start(const std::vector<std::string>& argv, const std::string* runtimeDir,
             ChildLimits limits);

  pid_t pid_ = -1;
  std::string stdoutPath_;
  std::string stderrPath_;
  bool removeOutput_ = false;
  std::optional<int> exitStatus_;
};

}  // namespace rq207::testing
