// SPDX-License-Identifier: MIT
// A program run by a test on Windows or under Wine: CreateProcessW, with
// stdout and stderr going to temporary files that can be read while it
// runs. Same common part as the POSIX class of this name
// (tests/support/posix), so tests shared by both systems start programs the
// same way.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "wait_until.h"

namespace rq207::testing {

// How long a test waits for a program by default: Wine starts a process in
// tenths of a second.
inline constexpr std::chrono::milliseconds kProcessDeadline{20'000};

class ChildProcess {
 public:
  // argv[0] is the program's path; all arguments are UTF-8 and reach the
  // program unchanged through its wide command line.
  explicit ChildProcess(const std::vector<std::string>& argv);
  // Ends the program if it still runs, and removes the output files.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Exit code, or -1 when it did not start or end in time.
  int ExitCode(std::chrono::milliseconds timeout = kProcessDeadline);

  // Everything written so far, with the C runtime's "\r\n" read as "\n".
  std::string Stdout() const;
  // The same for stderr; why the program did not start when it did not.
  std::string Stderr() const;

 private:
  std::wstring stdoutPath_;
  std::wstring stderrPath_;
  void* process_ = nullptr;  // the process HANDLE
  std::string startError_;
};

}  // namespace rq207::testing
