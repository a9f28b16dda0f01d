// The main of every test program: no test may reach a proxy or the user's own folders.
#include "support/test_env.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  qm::test::clear_proxy_env();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
