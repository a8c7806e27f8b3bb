// The stand-in's service table for tests (netsecStandInProbe.h).
#include "netsecStandInProbe.h"

#include "netsecStandIn.h"

int pmStandInServices(const PmService **table)
{
    *table = g_pmStandInServices;
    return g_pmStandInServiceCount;
}
