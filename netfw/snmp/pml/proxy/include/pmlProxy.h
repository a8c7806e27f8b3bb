/*
 * The SNMP agent's proxy of the printer's own subtrees: the Host Resources MIB
 * (1.3.6.1.2.1.25), the Printer MIB (1.3.6.1.2.1.43), the private PML subtree ENT.2.3.9.4.2 and
 * the scan subtree ENT.2.3.9.5 become PML gets, get-nexts and sets to the printer; the
 * pass-through leaf ENT.2.3.9.3.1 carries one raw PML request in a Set and answers the raw
 * reply; ENT.2.3.9.4.1.1 and .2 enable and disable a printer trap for the manager.
 *
 * At most three exchanges of the SNMP tasks are in flight: a fourth request answers error
 * status 100. A set reaches the printer in the engine's test step (PML has no undo). The
 * printer's web-server password object (PML 1.3.9.1.1) reads "SET" or "NOT_SET" and is written
 * only by SNMPv3 requests (SNMPv1: noSuchName; SNMPv2c: notWritable).
 */
#ifndef PML_PROXY_H
#define PML_PROXY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the proxy's leaves in the engine's tree: 0, or -1 when one could not be added. */
int pmlProxyInit(void);
/* PML exchanges of the SNMP tasks in progress (0 to 3). */
int pmlProxySlotsInUse(void);

#ifdef __cplusplus
}
#endif
#endif
