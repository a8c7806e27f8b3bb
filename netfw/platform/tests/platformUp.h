// The runtime platform brought up once in a test binary, as the launch task does it:
// signal handlers, semaphores, memory, the task library and the watchdog task.
#ifndef PLATFORM_UP_H
#define PLATFORM_UP_H

void vslTestPlatformUp(void);

#endif
