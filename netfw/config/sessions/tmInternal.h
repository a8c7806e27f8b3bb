/* Inside the transaction manager: what its files share, and the resets of its tests
 * (tests/tmReset.cpp, linked by the tests only). */
#ifndef TM_INTERNAL_H
#define TM_INTERNAL_H

#include "tmLib.h"

/* The attribute library's parameters (made at its start). */
extern DataObjAttrLibParams *pDataObjAttrLibParams;

/* Session numbers and the count of numbered sessions back to 0. */
void tmSessionsReset(void);
/* Empties both registries (the firmware never unregisters). */
void tmRegistriesClear(void);
/* The attribute library back to "not started". */
void dataObjAttrLibReset(void);

#endif
