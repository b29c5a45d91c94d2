// GoogleTest main for the tests of one process: every test in its own directory.
#include <gtest/gtest.h>

#include "test_directory.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  hydmo::test::UseTestDirectories();
  return RUN_ALL_TESTS();
}
