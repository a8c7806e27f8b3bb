// Test hooks of the persistence stand-in (dmPersStandIn.cpp): the in-memory image.
#ifndef DM_PERS_STAND_IN_H
#define DM_PERS_STAND_IN_H
#include <stddef.h>
void dmPersImageClear(void);
size_t dmPersImageSize(void);
#endif
