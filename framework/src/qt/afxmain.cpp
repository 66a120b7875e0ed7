// SPDX-License-Identifier: MIT
// The program's entry point, as the framework's: it creates the Qt
// application and hands over to the one application object.
#include <QApplication>

#include "afxcoreimpl.h"
#include "afxqt.h"

int main(int argc, char* argv[]) {
  // The program reads no command line: Qt sees the program name only.
  static int qtArgc = argc > 0 ? 1 : 0;
  static char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  QApplication application(qtArgc, qtArgv);
  AfxQtInitApplication();
  return afx::RunApplication();
}
