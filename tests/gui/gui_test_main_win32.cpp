// GoogleTest main for GUI tests on the Win32 backend: a Windows GUI program
// whose thread has the framework's hooks (dialog creation, the help key),
// as the framework's own WinMain sets them up.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include "afxwin32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Output that is not a console is buffered: a test that hangs would take
  // its lines with it.
  setvbuf(stdout, nullptr, _IONBF, 0);
  ::testing::InitGoogleTest(&__argc, __argv);
  afx::InstallThreadHooks();
  return RUN_ALL_TESTS();
}
