/* The SNMP agent: what the rest of the card calls of it, among them the printer's management
 * protocol (PML) over the backplane. */
#ifndef SNMP_LIB_H
#define SNMP_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the agent's own objects (the communities, the system contact and location, the
 * trap destination table cKeyTrapDestTableWithPml and its count cKeyTrapDestNum, the authentication-trap switch
 * cKeySnmpEnableAuthenTraps) and starts the agent task "tCTMD"; 0, or -1. */
int CTM(void);

/* One PML get or set to the printer (object id as 32-bit arcs, arc count, PML value type,
 * value, size, time-out in microseconds, channel flag). Get: the value length (above 0), -2
 * when the value does not fit, or -1. Set: 0 or -1. */
int pmlAccessGet(const uint32_t *components, int count, int type, void *buffer, int size, uint32_t timeout, int flag);
int pmlAccessSet(const uint32_t *components, int count, int type, const void *value, int length, uint32_t timeout,
                 int flag);

#ifdef __cplusplus
}
#endif
#endif
