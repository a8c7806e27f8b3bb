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
 * Alerts go out with sendZvTrap and sendZvAps.
 *
 * The printer's side: once the backplane is up and the printer has identified itself, the
 * daemon opens the trap channel "/dev/vude/pmlTrap.0" (the trap-ready key iTrapReady follows
 * it) and asks the printer, over "/dev/vude/pmlRequest.0", to enable the traps of the card's
 * own objects (the printer alert 1.6.2 and the engine error mask 1.4.1.2.1; disabled instead
 * while the trap source is 1), of the objects the destination rows registered and of the trap
 * manager's registrations. A failed run is retried every 10 s ("/pipe/trapPmlTmPipe"), at most
 * 1000 times in a row; a change of cKeyBpState or of the trap source runs it again. Each trap
 * datagram (at most 512 bytes) is handled by processPmlTrap and answered 0x87 0x00 unless the
 * trap manager's applications answer it.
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
/* One var-bind of a PML trap object: its name (the PML id, then its SNMP name), and an
 * INTEGER (tag 2), OCTET STRING (4) or OBJECT IDENTIFIER (6) value. */
typedef struct TrapVarBind {
    uint32_t nameCount;
    uint32_t name[64];
    uint8_t tag;
    int32_t integer;
    uint32_t oidCount;
    uint32_t oid[64];
    uint32_t length;
    const uint8_t *bytes;
} TrapVarBind;

/* A trap datagram of the printer on its port (channel) with the daemon's running number:
 * 1 when the trap manager's applications took an object (they answer the printer), else 0.
 * Engine error bits give alerts (SNMPv1 and engine-error notifications), the printer alert its
 * SNMPv1 trap (the location as specific number) and the printerV2Alert; every object goes to
 * the trap manager and to the destinations that registered it (sendZvOldPmlTrap). A datagram
 * that does not decode ends there. Nothing is done while the agent is switched off. */
int processPmlTrap(const uint8_t *datagram, int length, int channel, uint32_t id);
/* One registration run with the printer (above): enable 1 enables the card's own objects, 0
 * disables them. */
void pmlTrapInit(int channel, int enable);
/* The printer alert: its SNMPv1 form is sendZvTrap's; this sends the SNMPv2c printerV2Alert
 * (sysUpTime.0, snmpTrapOID.0, prtAlertSeverityLevel, prtAlertGroup, prtAlertGroupIndex,
 * prtAlertLocation, prtAlertCode of instance 1.index) to the rows that sendZvAps serves, and
 * the SNMPv3 form through the engine's "spm-t", "spm-i", "all-t" and "all-i" entries (context
 * "Netvora"); each form filtered as a repeat of its location. */
void sendZvSpm(int index, int severity, int group, int groupIndex, int location, int code);
/* An engine error (ENT.2.4.3.0.3 with ENT.2.3.9.4.2.1.4.1.2.1.0 = the number) the same way; its
 * informs are sent once. */
void sendZvNrdpe(int specific);
/* The SNMPv1 form of an alert with an optional PML var-bind (its name the PML id) and the
 * single-object datagram: without a var-bind as sendZvTrap; with one, to every row that
 * registered the object (version code 0 an SNMPv1 trap with the var-bind under its SNMP name,
 * 1 and 3 the SNMPv2c ENT.2.4.3.0.1), and to each pass-through registration the datagram as
 * ENT.2.3.9.3.1.0 (rows of an SNMPv3 registration get nothing). */
void sendZvOldPmlTrap(int generic, int specific, TrapVarBind *vb, const uint8_t *datagram, int length, int mask);

/* A PML object to one destination (a socket address of the family: 2 IPv4, 28 IPv6, 23 IPX)
 * in its SNMPv3 form, ENT.2.4.3.0.1 with the object under its SNMP name, through "spml-t",
 * "spml-i", "all-t" and "all-i" on the family's path, to the targets of that address and port
 * only. Nothing unless the access mode (cKeySnmpAccess) allows SNMPv3. */
void sendZvSpml(TrapVarBind *vb, const void *destination, int family);
/* The engine's completion routines of the SNMPv3 notifications (SnmpNotifyComplete): the IP
 * path sends a message to an IPv4 target through the IPv4 agent socket, to an IPv6 one
 * through the IPv6 agent socket; the IPX path to an IPX target through the IPX socket. With a
 * cookie (a destination's socket address) only a target of its address and port is served.
 * The error routines do nothing. */
int notify_complete(const void *target, const void *local, struct SnmpPkt *pkt, void *cookie);
int notify_err_complete(const void *target, const void *local, struct SnmpPkt *pkt, void *cookie);
int notify_completeIpx(const void *target, const void *local, struct SnmpPkt *pkt, void *cookie);
int notify_err_completeIpx(const void *target, const void *local, struct SnmpPkt *pkt, void *cookie);

/* The trap source: 0 and 1 install the status-key filters, 2 and 3 remove them; another value
 * logs "bad trapSource". */
void trapSrcConfig(void);

#ifdef __cplusplus
}
#endif
#endif
