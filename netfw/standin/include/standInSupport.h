// What the stand-ins of the subsystems not built yet share (netfw/<dir>/standin/): an idle
// task under a module's task name, and data-manager objects whose values live in memory of
// their own. Each stand-in does the least the card's start and the built modules need of its
// subsystem, and leaves the link once the subsystem's real library lands.
#ifndef STAND_IN_SUPPORT_H
#define STAND_IN_SUPPORT_H

#include <stdint.h>

// A task spawned under the module's name that waits for ever: its id, or -1.
extern "C" int zvStandInTask(const char *name, int priority, int stackSize);

// Objects of the data manager whose values live in memory of their own; the create result.
int zvStandInKeyU(uint32_t key, uint32_t def);
int zvStandInKeyIp(uint32_t key, uint32_t def);
int zvStandInKeyS(uint32_t key, const char *def, uint32_t maxBytes);
int zvStandInKeyB(uint32_t key, const void *def, uint32_t size, uint32_t count);

#endif
