// What the key creation and the upgrade of older stored policies share.
#ifndef PM_KEYS_INTERNAL_H
#define PM_KEYS_INTERNAL_H

#include <stdint.h>

#include "pmPolicy.h"
#include "pmService.h"

// Creates 0x904f0004 over the current records: 0 or -1.
int pmCreateIpsecPolicyKey(const PmIpsecPolicy *def);
// One stored record of the older IPsec policy layout (956 bytes) in the current layout.
void pmConvertOldIpsecPolicy(const uint8_t *old, PmIpsecPolicy *policy);
// While set, converted IPsec policies are stored as they are (the commit checks them).
bool pmMigrating();
// The upgrade of the stored services (every start), with the last service templates of kind 8
// and of kind 0x10 or 2 (-1 for none).
void pmUpgradeStoredServices(int kind8, int kindPrint);
// The action of the first default rule of the loaded table, 0 for none.
int pmDefaultRuleActionDirect();
const PmServicePolicy *pmStoredServicePolicies();
const PmService *pmStoredIpsecServices();

#endif
