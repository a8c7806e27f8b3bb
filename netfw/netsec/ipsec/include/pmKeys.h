/* The IPsec manager's data-manager keys of the service tables and the stored records they
 * name (service templates and rules), with the element accessors of the structure keys. */
#ifndef PM_KEYS_H
#define PM_KEYS_H

#include <stdint.h>

#include "pmPolicy.h"
#include "pmService.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PM_HI_LVL_BUILT_IN 29

/* Creates the keys of the service tables and their records (and the switches). 0 or -1. */
int pmCreateDmKeys(void);
/* Removes every key pmCreateDmKeys made (a restart of the manager): 0. */
int pmDestroyDmKeys(void);
/* Element index of a structure key: 0, or -1 for a key that is not one of them. */
int setPmArrayStruct(uint32_t key, const void *element, uint32_t index);
int getPmArrayStruct(uint32_t key, void *buffer, uint32_t index);

/* Guards the three service tables: each stored element, and a sort. */
extern void *pmServiceSortSem;

/* The built-in high-level services, element by element (index 0 to 28). */
int pmGetHiLvlBuiltIn(PmService *service, int index);

#ifdef __cplusplus
}
#endif
#endif
