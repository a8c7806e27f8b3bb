/* The trap daemon "trapd" (priority 70, stack 15360), started once by the agent's task.
 *
 * It waits until the card's start-up has finished (cKeySuInitComplete 1), waits 3 s more and,
 * when the start type (cKeySuStartType) is 1, 2 or 4, sends the cold-start alert. Then it
 * serves "/dev/nm" changes:
 *   cKeyFpMacState 6: link up (generic 3);
 *   cKeyAuthTrapEvent non-zero: written back to 0, and when snmpEnableAuthenTraps is 1 an
 *     authentication failure (generic 4);
 *   the printer's condition keys: an alert of the condition's number (generic 6); an
 *     intervention-needed change names the first condition that changed since the last one
 *     (40050 when none did); a fatal error 40051;
 *   cKeyTrapTest and cKeyInetTrapDestTest: a test trap of the number written, to the IPv4
 *     and to the InetAddress destinations respectively;
 *   cKeyBpState and the trap source (cKeyTrapSource): trapSrcConfig.
 * Alerts go out with sendZvTrap and sendZvAps. Not served yet: the printer's PML traps, the
 * trap registrations with the printer and the informs' resends.
 * Every call may come from any task. */
#ifndef SNMP_TRAPD_H
#define SNMP_TRAPD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Spawns "trapd": 0, or -1 ("trapd task spawn failed" logged as fatal). */
int trapdInit(void);
/* Asks the daemon to end (the tests' stop; the card's never ends); it ends within 0.1 s. */
void trapdStop(void);
/* Closes the daemon's "/dev/nm" and deletes the task (the debug shell's). */
void trapdShutdown(void);
/* An alert's SNMPv1 form, unless the agent is switched off (cKeySNMPEnableDisable 0) or the
 * filter suppresses the specific number as a repeat: the number is written to cKeyTrapExport,
 * then mask bit value 2 sends it to each active InetAddress row whose style has bit value 2,
 * bit value 1 to each IPv4 row of cKeyTrapDestTableWithPml whose owner flags have bit value 2,
 * in both cases of version code 0, addresses as for sendZvAps; from UDP 30000, with enterprise
 * ENT.2.3.9.1, the card's IPv4 address as agent address (0.0.0.0 when unreadable) and no
 * var-binds. Nothing goes out in access mode 3. */
void sendZvTrap(int generic, int specific, int mask);
/* An alert's SNMPv2c form, unless the agent is switched off: an SNMPv2-Trap (version code 1) or
 * an InformRequest (3, sent once) from UDP 30000 with sysUpTime.0 and snmpTrapOID.0 (coldStart
 * for 0, linkUp for 3, authenticationFailure for 4; else ENT.2.4.3.0.2 and the printer status
 * object ENT.2.3.9.1.1.2.<column>.0 with the condition's value, or for a test trap's number n
 * column n and value n). Mask bit value 2: the active InetAddress rows (literal addresses, or a
 * host name resolved under the resolution settings, its failure kept in the row's error value),
 * bit value 1: the IPv4 rows (by their FQDN row's name when they have one; an address and port
 * that an InetAddress row of type 1 holds is left to that row). Repeats within the filter
 * window are suppressed; nothing goes out in access mode 3 or when the card's IPv4 address
 * cannot be read. */
void sendZvAps(int specific, int mask);
/* The pending SNMPv2c informs (at most 13): each is resent after T, 3T, 6T ... ticks of 10 ms
 * (R resends; T and R the inform time-out and retry count of its IPv4 row, table 1, or the
 * InetAddress base time-out and retry count, table 2, read at every use) until a Response with
 * its request id arrives (informReply, called by the engine for every Response). One alarm
 * writes into informTmFd when the earliest is due; checkInforms, run by the trap daemon then,
 * resends the due ones. informInit empties the list and makes the pipe "/pipe/informPipe":
 * 0, or -1 when it cannot be opened. */
extern int informTmFd;
int informInit(void);
/* What the resends use of the transports above this library (netfw_snmp_io): the engine's
 * output routine (snmpIoWrite). The trap daemon's start connects the card's, a test its own.
 * While none is connected a resend is not sent (it counts as an attempt all the same). */
typedef struct InformConnections {
    int (*write)(void *cookie, const uint8_t *bytes, int length, const void *destination, const void *local);
} InformConnections;
/* Copied; null disconnects. */
void informConnect(const InformConnections *connections);
/* kind: the transport of the first send (2, 6 or 7); destination 16 bytes (28 for kind 7); the
 * packet is copied. A full list logs "save informs: MAX_INFORM_LIST_CNT exceeded" and keeps
 * nothing. */
void saveInform(int32_t requestId, int kind, const void *destination, const uint8_t *packet, uint32_t length, int row,
                int table);
void informReply(int32_t requestId);
void checkInforms(void);
/* The number of pending informs (tests). */
int informPending(void);
/* The trap source: 0 and 1 install the status-key filters, 2 and 3 remove them; another value
 * logs "bad trapSource". */
void trapSrcConfig(void);

#ifdef __cplusplus
}
#endif
#endif
