/* The IPsec manager's data-manager keys of the service tables and the stored records they
 * name (service templates and rules), with the element accessors of the structure keys. */
#ifndef PM_KEYS_H
#define PM_KEYS_H

#include <stddef.h>
#include <stdint.h>

#include "pmPolicy.h"
#include "pmService.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PM_HI_LVL_BUILT_IN 29

/* Creates every key of the IPsec manager with its default and validator, after upgrading the
 * stored policies of older firmware. 0 or -1. */
int pmCreateDmKeys(void);
/* Removes every key pmCreateDmKeys made (a restart of the manager): 0. */
int pmDestroyDmKeys(void);
/* Element index of a structure key: 0, or -1 for a key that is not one of them. */
int setPmArrayStruct(uint32_t key, const void *element, uint32_t index);
int getPmArrayStruct(uint32_t key, void *buffer, uint32_t index);

/* The same for 0x904f0004 in the layout of older firmware (records of 956 bytes whose
 * outbound manual integrity key starts at offset 199): -1 for any other key. */
int setPmOldArrayStruct(uint32_t key, const void *element, uint32_t index);
int getPmOldArrayStruct(uint32_t key, void *buffer, uint32_t index);
/* The previous value of an element of 0x904f0004, 0x904f0007, 0x904f0008 or 0x904f0009. */
int pmGetShadowRecord(uint32_t key, void *buffer, uint32_t index);
/* Readers of 0x904f0004 get each stored pre-shared and manual key masked (a text of '*'); a
 * masked key written back keeps the stored one. The commit replaces the masked keys of a record
 * read for the element index by the stored keys: 0, or -1 for an index out of range. */
int pmUnmaskIpsecPolicy(PmIpsecPolicy *policy, uint32_t index);
/* 1 when a key text is masked: not empty, '*' only. */
int pmKeyMasked(const char *text, size_t size);
/* Upgrades the stored IPsec policies of older firmware (before the keys are created): 0 or -1. */
int pmDeleteOrMigrateOldIpsecPolicy(void);
/* Adds the service to the free entry of the IPsec service table and to the service template
 * at templateIndex, and stores it at regIndex of the registered table: 0 or -1. */
int pmCreateUpdatePolicy(const PmService *service, int templateIndex, int regIndex);
/* 1 when the two records differ in what the audit texts show (0x904f0007, 0x904f0008). */
int pmCustomPolicyModified(uint32_t key, const void *now, const void *stored);

/* Guards the three service tables: each stored element, and a sort. */
extern void *pmServiceSortSem;

/* The card's addresses or interfaces changed: the IPsec manager's handler (connected by the
 * manager at its start) re-reads them; 0 while none is connected. Called by the address managers. */
int pmUpdatePmAfterIpReconfig(void);
void pmConnectIpReconfig(int (*handler)(void));
/* The statistics keys' reader (connected by the IPsec manager at its start): 0 with the value.
 * Until one is connected the keys read 0. */
void pmConnectStatistics(int (*reader)(uint32_t key, uint32_t *value));

/* The built-in high-level services, element by element (index 0 to 28). */
int pmGetHiLvlBuiltIn(PmService *service, int index);

#ifdef __cplusplus
}
#endif
#endif
