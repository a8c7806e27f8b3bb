/* The SNMP agent: what the rest of the card calls of it, among them the printer's management
 * protocol (PML) over the backplane. */
#ifndef SNMP_LIB_H
#define SNMP_LIB_H

#include <stdint.h>

#include "pmlAccess.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The SNMP entry of the FIPS check table: the mask with the agent's own bits added when the
 * session's SNMP settings do not fit FIPS mode. */
int snmpFipsErrorCheck(int mask, void *session);

#ifdef __cplusplus
}
#endif
#endif
