// Helpers of the framework tests: captured standard output and assertion stops.
#pragma once

#include "threadSupport.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

inline void startCapture() {
  fflush(stdout);
  testing::internal::CaptureStdout();
}

inline std::string endCapture() {
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Death tests re-run the binary, so that threads of the parent do not matter.
struct ThreadsafeDeathTests : testing::Environment {
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
inline bool useThreadsafeDeathTests() {
  testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);
  return true;
}

// The statement must end in die: its output (sent to standard error) must match the
// pattern and the process must end with the death status at once.
#define EXPECT_DIES(statement, pattern) \
  EXPECT_EXIT(                          \
      {                                 \
        fflush(stdout);                 \
        dup2(2, 1);                     \
        deathSetExitDelay(0);           \
        statement;                      \
      },                                \
      testing::ExitedWithCode(kDeathExitStatus), pattern)
