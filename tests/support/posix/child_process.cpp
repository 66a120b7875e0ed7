// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace rq207::testing {
namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A new empty file of our own in the temporary directory, ending in `suffix`.
std::string MakeOutputFile(const std::string& suffix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("rq207-child-XXXXXX" + suffix)).string();
  // The last `suffix.size()` characters are kept as they are, so mkstemps replaces only the six
  // X's just before ".out" or ".err".
  const int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  // When no file can be made, the child's output is discarded and the child still starts.
  if (fd < 0) return "/dev/null";
  // Only the name is kept; the child opens the path again by itself.
  close(fd);
  return pattern;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
    : stdoutPath_(MakeOutputFile(".out")),
      stderrPath_(MakeOutputFile(".err")),
      removeOutput_(true) {
  // No runtime directory and default limits: the child keeps the test's environment, descriptor
  // limit and descriptors.
  Start(argv, nullptr, {});
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& runtimeDir,
                           const std::string& outputPrefix, ChildLimits limits)
    : stdoutPath_(outputPrefix + ".out"), stderrPath_(outputPrefix + ".err") {
  Start(argv, &runtimeDir, limits);
}

void ChildProcess::Start(const std::vector<std::string>& argv, const std::string* runtimeDir,
                         ChildLimits limits) {
  // Everything the child needs is made before the fork: a test may run
  // threads (an in-process simulator), and the child of a threaded process
  // must not allocate.
  std::vector<char*> args;
  // execv takes non-const pointers; the strings still belong to `argv`, and the child's copy of
  // memory keeps them alive up to execv.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  // The parent returns here, as it does when fork fails and pid_ is -1; only the child runs the
  // rest.
  if (pid_ != 0) return;
  // O_TRUNC empties a file left by an earlier run with the same prefix.
  const int out = open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out, 1);
  dup2(err, 2);
  // dup() leaves close-on-exec off, so these survive execv.
  for (int i = 0; i < limits.inheritedDescriptors; ++i) {
    // Each dup takes the lowest free descriptor, so the child starts with exactly this many extra
    // descriptors; exit code 126 tells a failed setup apart from a failed exec (127).
    if (dup(2) < 0) _exit(126);
  }
  if (limits.openFiles > 0) {
    rlimit files{};
    // Reading the current limits first keeps the hard limit unchanged; setrlimit refuses a soft
    // limit above it.
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = limits.openFiles;
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(126);
  }
  if (runtimeDir != nullptr) setenv("XDG_RUNTIME_DIR", runtimeDir->c_str(), 1);
  // execv does not search PATH, so argv[0] must be a path.
  execv(args[0], args.data());
  _exit(127);
}

ChildProcess::~ChildProcess() {
  // Once exitStatus_ is set the child is reaped and its pid may already name another process, so
  // only a child not yet reaped is killed; waitpid then reaps it.
  if (pid_ > 0 && !exitStatus_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (removeOutput_) {
    unlink(stdoutPath_.c_str());
    unlink(stderrPath_.c_str());
  }
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  // A reaped child cannot be waited for again, so the cached status is returned.
  if (exitStatus_) return exitStatus_;
  WaitUntil(
      [&] {
        int status = 0;
        // With WNOHANG waitpid returns 0 while the child runs, so each poll returns at once.
        if (waitpid(pid_, &status, WNOHANG) == pid_) exitStatus_ = status;
        return exitStatus_.has_value();
      },
      timeout);
  return exitStatus_;
}

int ChildProcess::ExitCode(std::chrono::milliseconds timeout) {
  const auto status = Wait(timeout);
  // A child ended by a signal has no exit code and gives -1, as a timeout does.
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

std::string ChildProcess::Stdout() const { return ReadWhole(stdoutPath_); }
std::string ChildProcess::Stderr() const { return ReadWhole(stderrPath_); }

long ChildProcess::CpuTicks() const {
  // Once the child has been reaped this file is gone; nothing is read, no ')' is found and the
  // result is -1.
  const std::string stat = ReadWhole("/proc/" + std::to_string(pid_) + "/stat");
  // The command name in parentheses may hold spaces; fields count from ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Skipping ") " makes the first token field 3, the state; fields 14 and 15 are user and system
  // time in clock ticks.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long utime = -1;
  long stime = -1;
  for (int number = 3; fields >> field; ++number) {
    if (number == 14) utime = std::stol(field);
    if (number == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

}  // namespace rq207::testing
