// SPDX-License-Identifier: MIT
// GoogleTest main for GUI tests on the Win32 backend: a Windows GUI program
// whose thread has the framework's hooks (dialog creation, the help key),
// as the framework's own WinMain sets them up.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <string>

#include "afxwin32.h"

namespace {

// How long one test may run before the program gives up on it.
constexpr DWORD kTestLimitMs = 60000;

// Ends the program when one test runs past kTestLimitMs, naming the test
// and the windows it left up: a wait that never returns (a loop that
// dispatches no timer, a blocked call) then fails at once instead of
// holding the run until ctest's timeout.
class TestWatchdog : public ::testing::EmptyTestEventListener {
 public:
  TestWatchdog() : testThread_(GetCurrentThreadId()) {
    CloseHandle(CreateThread(nullptr, 0, &TestWatchdog::Watch, this, 0, nullptr));
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    {
      std::lock_guard<std::mutex> lock(nameMutex_);
      name_ = std::string(info.test_suite_name()) + "." + info.name();
    }
    deadline_ = GetTickCount64() + kTestLimitMs;
  }
  void OnTestEnd(const ::testing::TestInfo&) override { deadline_ = 0; }

 private:
  // Checks the running test's deadline every second.
  static DWORD WINAPI Watch(LPVOID self) {
    auto* watchdog = static_cast<TestWatchdog*>(self);
    for (;;) {
      Sleep(1000);
      const ULONGLONG deadline = watchdog->deadline_;
      if (deadline != 0 && GetTickCount64() > deadline) watchdog->GiveUp();
    }
  }

  void GiveUp() {
    {
      std::lock_guard<std::mutex> lock(nameMutex_);
      fprintf(stderr, "test watchdog: %s still runs after %lu ms; windows up:\n", name_.c_str(),
              static_cast<unsigned long>(kTestLimitMs));
    }
    EnumThreadWindows(testThread_, PrintVisibleWindow, 0);
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
  }

  // A real CALLBACK function: on 32-bit Windows a lambda is not __stdcall.
  static BOOL CALLBACK PrintVisibleWindow(HWND window, LPARAM) {
    if (IsWindowVisible(window)) {
      wchar_t text[256] = {};
      GetWindowTextW(window, text, 256);
      fprintf(stderr, "  \"%s\"%s\n", afx::Utf8(text).c_str(),
              IsWindowEnabled(window) ? "" : " (disabled)");
    }
    return TRUE;
  }

  const DWORD testThread_;
  std::atomic<ULONGLONG> deadline_{0};
  std::mutex nameMutex_;
  std::string name_;
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Output that is not a console is buffered: a test that hangs would take
  // its lines with it.
  setvbuf(stdout, nullptr, _IONBF, 0);
  ::testing::InitGoogleTest(&__argc, __argv);
  afx::InstallThreadHooks();
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestWatchdog);
  return RUN_ALL_TESTS();
}
