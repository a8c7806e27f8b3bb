/* Inside the transaction manager: what its files share and what its tests reset. */
#ifndef TM_INTERNAL_H
#define TM_INTERNAL_H

#include "tmLib.h"

/* Session numbers and the count of numbered sessions back to 0 (tests). */
void tmSessionsReset(void);
/* Empties both registries (tests; the firmware never unregisters). */
void tmRegistriesClear(void);
/* The attribute library back to "not started" (tests). */
void dataObjAttrLibReset(void);

#endif
