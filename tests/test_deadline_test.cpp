// The deadline the tests of outside services get, seen from a test that hangs.

#include "support/test_deadline.hpp"

#include <gtest/gtest.h>

namespace nimbra::testing {
namespace {

TEST(TestDeadlineDeathTest, AHungTestFailsNamingItselfAndWhatItWaitedOn) {
  // A child of its own, started afresh, so that this process's deadline (if
  // any) is not the one seen.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TestDeadline::install(std::chrono::seconds(1), "the fake service did not answer",
                              [] { std::fputs("tidied\n", stderr); });
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      ::testing::ExitedWithCode(1),
      "TestDeadlineDeathTest.AHungTestFailsNamingItselfAndWhatItWaitedOn did not end within 1 s: the fake service "
      "did not answer\ntidied");
}

}  // namespace
}  // namespace nimbra::testing
