// The card's runtime platform brought up once in an engine test binary, as the launch task
// does it: signal handlers, semaphores, memory, the task library, the watchdog task, the
// descriptor layer and select.
#ifndef ENGINE_UP_H
#define ENGINE_UP_H

void engineTestPlatformUp(void);

#endif
