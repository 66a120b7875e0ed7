// SPDX-License-Identifier: MIT
// GoogleTest main for GUI tests on the Qt backend: the Qt application the
// framework's windows need (on the platform QT_QPA_PLATFORM names).
#include <gtest/gtest.h>

#include <QApplication>

#include "afxqt.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no windowing system.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  QApplication application(argc, argv);
  AfxQtInitApplication();
  return RUN_ALL_TESTS();
}
