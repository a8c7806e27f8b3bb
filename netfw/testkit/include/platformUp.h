// The runtime platform brought up once in a test binary, as the launch task does it:
// signal handlers, semaphores, memory, the task library and the watchdog task.
#ifndef PLATFORM_UP_H
#define PLATFORM_UP_H

#include <stdint.h>

void vslTestPlatformUp(void);
// The same with a system partition of the given size in host memory instead of the card's
// heap (benchmarks that hold more than the card does).
void vslTestPlatformUpWithHeap(uint32_t bytes);

#endif
