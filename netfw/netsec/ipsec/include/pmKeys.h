/* The IPsec manager's data-manager keys of the service tables and the stored records they
 * name (service templates and rules), with the element accessors of the structure keys. */
#ifndef PM_KEYS_H
#define PM_KEYS_H

#include <stdint.h>

#include "pmService.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PM_INDEX_NONE (-10)
#define PM_TEMPLATE_USED (-9)
#define PM_KIND_FREE 0x10000000u

/* A service template: 64 indices into the IPsec service table. */
typedef struct PmServicePolicy {
    int32_t useMark; /* PM_TEMPLATE_USED, or PM_INDEX_NONE */
    uint32_t kind; /* a template bit, 0x20000000 custom, PM_KIND_FREE */
    char name[80];
    int32_t services[64]; /* PM_INDEX_NONE for an empty slot */
} PmServicePolicy;

/* A configured rule. */
typedef struct PmRule {
    uint32_t action; /* 0 none, 1 IPsec, 2 allow, 3 reject, 4 drop */
    uint32_t state; /* 0 active, 1 inactive, 2 the free rule */
    uint32_t type; /* 1, 2 the default rules, 0x20000000 an administrator's, PM_KIND_FREE */
    uint32_t precedence;
    int32_t addressTemplate;
    int32_t ipsecPolicy;
    int32_t serviceTemplate;
} PmRule;

#define PM_SERVICE_POLICIES 10
#define PM_RULES 12
#define PM_HI_LVL_BUILT_IN 29

/* Creates the keys of the service tables and their records (and the switches). 0 or -1. */
int pmCreateDmKeys(void);
/* Element index of a structure key: 0, or -1 for a key that is not one of them. */
int setPmArrayStruct(uint32_t key, const void *element, uint32_t index);
int getPmArrayStruct(uint32_t key, void *buffer, uint32_t index);

/* Guards the three service tables: each stored element, and a sort. */
extern void *pmServiceSortSem;

/* The free records. */
void pmGetFreeServicePolicy(PmServicePolicy *policy);
void pmGetFreeRule(PmRule *rule);
/* The built-in high-level services, element by element (index 0 to 28). */
int pmGetHiLvlBuiltIn(PmService *service, int index);

#ifdef __cplusplus
}
static_assert(sizeof(PmServicePolicy) == 344, "PmServicePolicy is stored as 344 bytes");
static_assert(sizeof(PmRule) == 28, "PmRule is stored as 28 bytes");
#endif
#endif
