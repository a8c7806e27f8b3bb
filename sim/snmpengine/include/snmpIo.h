/* The SNMP engine's port to the agent's transports: what the engine calls of the agent, which
 * implements it (the card's transports, netfw_snmp_io; a test that serves requests in process
 * brings its own). */
#ifndef SNMP_IO_H
#define SNMP_IO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The receive loop, run by "tSnmpd" (snmpdMain). */
int snmpIoMain(void);
/* Sends one message; cookie as given to snmpdPktProcess (snmpdTrapSend passes a pointer to
 * its transport kind). Returns the bytes sent or -1. */
int snmpIoWrite(void *cookie, const uint8_t *bytes, int length, const void *destination, const void *local);
/* Closes the transports once "tSnmpd" is gone (deleted, or its receive loop ended). */
void snmpIoClose(void);

#ifdef __cplusplus
}
#endif
#endif
