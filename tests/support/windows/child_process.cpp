// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <windows.h>

#include <algorithm>

namespace rq207::testing {
namespace {

// The C runtime writes "\r\n" for each "\n" in text mode, as every console
// program does on Windows; tests expect the same texts as on POSIX.
std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Everything written so far to a file the child may still be writing.
std::string ReadWhole(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return WithoutCarriageReturns(text);
}

// `text` (UTF-8) as UTF-16.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// A command line from arguments, each quoted so that CommandLineToArgvW
// (and the C runtime) give them back unchanged.
std::wstring CommandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += L' ';
    line += L'"';
    int backslashes = 0;
    for (const wchar_t c : Wide(arg)) {
      if (c == L'\\') {
        ++backslashes;
        line += L'\\';
        continue;
      }
      if (c == L'"') line.append(static_cast<std::size_t>(backslashes) + 1, L'\\');
      backslashes = 0;
      line += c;
    }
    line.append(static_cast<std::size_t>(backslashes), L'\\');
    line += L'"';
  }
  return line;
}

// A new empty file of our own in the temporary directory; empty when none
// could be made.
std::wstring MakeOutputFile() {
  wchar_t directory[MAX_PATH];
  wchar_t path[MAX_PATH];
  if (GetTempPathW(MAX_PATH, directory) == 0) return {};
  if (GetTempFileNameW(directory, L"rq7", 0, path) == 0) return {};
  return path;
}

std::string DescribeLastError(const char* what) {
  return std::string(what) + " failed: system error " + std::to_string(GetLastError());
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
    : stdoutPath_(MakeOutputFile()), stderrPath_(MakeOutputFile()) {
  if (stdoutPath_.empty() || stderrPath_.empty()) {
    startError_ = DescribeLastError("GetTempFileName");
    return;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const auto openOutput = [&](const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out = openOutput(stdoutPath_);
  HANDLE err = openOutput(stderrPath_);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring line = CommandLine(argv);
  PROCESS_INFORMATION process{};
  const auto start = [&] {
    return CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process);
  };
  bool started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE && start();
  // Wine, on a loaded machine, now and then fails to start a process with
  // ERROR_INTERNAL_ERROR before any of the program has run: the start is
  // tried again, and any other failure is the test's to report.
  for (int retry = 0; !started && retry < 3 && GetLastError() == ERROR_INTERNAL_ERROR; ++retry) {
    Sleep(200);
    started = start();
  }
  if (started) {
    CloseHandle(process.hThread);
    process_ = process.hProcess;
  } else {
    startError_ = DescribeLastError("CreateProcess");
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
}

ChildProcess::~ChildProcess() {
  if (process_ != nullptr) {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_, 99);
      WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
  }
  if (!stdoutPath_.empty()) DeleteFileW(stdoutPath_.c_str());
  if (!stderrPath_.empty()) DeleteFileW(stderrPath_.c_str());
}

int ChildProcess::ExitCode(std::chrono::milliseconds timeout) {
  if (process_ == nullptr) return -1;
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return -1;
  }
  DWORD code = 0;
  return GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
}

std::string ChildProcess::Stdout() const { return ReadWhole(stdoutPath_); }

std::string ChildProcess::Stderr() const {
  return startError_.empty() ? ReadWhole(stderrPath_) : startError_;
}

}  // namespace rq207::testing
