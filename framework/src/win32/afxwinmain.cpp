// SPDX-License-Identifier: MIT
// The program's entry point, as the framework's: a GUI program that hands
// over to the one application object. No command line is read.
#include "afxwin32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  afx::InstallThreadHooks();
  return afx::RunApplication();
}
