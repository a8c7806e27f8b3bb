/* Trap registration of the printer's traps for a manager (the agent's; not built yet: its
 * stand-in answers -1). */
#ifndef SNMP_TRAP_REG_H
#define SNMP_TRAP_REG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Trap registration of a manager (the trap registration's calls): `command` 5 enable or 6
 * disable, the object named by the var-bind's OBJECT IDENTIFIER value (pmlTrapReg) or by the
 * PML id of a raw reply (passthruTrapReg), the manager's socket address, the channel and the
 * SNMP version. pmlTrapReg: 0 done, 3 a bad object, else failed; passthruTrapReg: 0 done, 1 the
 * trap stays enabled for other managers, -1 failed. */
struct SnmpVb;
int pmlTrapReg(int command, struct SnmpVb *vb, const void *manager, int channel, int version);
int passthruTrapReg(int command, const uint32_t *pmlOid, int count, const void *manager, int channel, int flags);

#ifdef __cplusplus
}
#endif
#endif
