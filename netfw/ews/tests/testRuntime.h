// The test runtime's controls (testRuntime.cpp).
#ifndef TEST_RUNTIME_H
#define TEST_RUNTIME_H

#include <stdint.h>

#include <atomic>

// The body length of "/big" and its bytes by offset.
extern uint32_t testRuntimeBigBytes;
uint8_t testRuntimePattern(uint32_t offset);
// Request contexts started and requests answered (or held) so far.
extern std::atomic<int> testRuntimeStarted;
extern std::atomic<int> testRuntimeAnswered;

#endif
