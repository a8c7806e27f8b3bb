// For tests of a card that runs the network access security's stand-in: the IPsec and
// firewall service table as the start registered it (netfw_netsec_standin_probe).
#ifndef NETSEC_STAND_IN_PROBE_H
#define NETSEC_STAND_IN_PROBE_H

#include "netsecLib.h"

// The table and the number of its entries.
int pmStandInServices(const PmService **table);

#endif
