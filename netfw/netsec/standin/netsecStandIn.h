// The stand-in's service table, for the probe that tests read it through (netsecStandInProbe.h).
#ifndef NETSEC_STAND_IN_H
#define NETSEC_STAND_IN_H

#include "netsecLib.h"

#define PM_STAND_IN_SERVICES 64
extern PmService g_pmStandInServices[PM_STAND_IN_SERVICES];
extern int g_pmStandInServiceCount;

#endif
