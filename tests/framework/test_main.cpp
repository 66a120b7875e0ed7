// GoogleTest main with the Qt application the framework's windows need.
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
