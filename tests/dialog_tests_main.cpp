// The dialog tests need a QApplication: offscreen unless told otherwise (QT_QPA_PLATFORM=xcb
// under Xvfb shows the desktop's look).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
