// SPDX-License-Identifier: MIT
// GoogleTest main with the Qt application object the serial component's
// event delivery needs.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
