// Test entry: a QApplication on the offscreen platform, then every GoogleTest case.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

// A test program may define this to run on an application object of its own class.
QApplication* MakeTestApplication(int& argc, char** argv) __attribute__((weak));

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::unique_ptr<QApplication> app(MakeTestApplication ? MakeTestApplication(argc, argv)
                                                        : new QApplication(argc, argv));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
