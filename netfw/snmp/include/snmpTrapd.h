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
 *   cKeyBpState and the trap source (cKeyTrap0B): trapSrcConfig.
 * Alerts go out with sendZvTrap. Not served yet: the printer's PML traps, the trap
 * registrations with the printer, informs and the test traps.
 * Every call may come from any task. */
#ifndef SNMP_TRAPD_H
#define SNMP_TRAPD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Spawns "trapd": 0, or -1 ("trapd task spawn failed" logged as fatal). */
int trapdInit(void);
/* Asks the daemon to end (the tests' stop; the card's never ends); it ends within 0.1 s. */
void trapdStop(void);
/* Closes the daemon's "/dev/nm" and deletes the task (the debug shell's). */
void trapdShutdown(void);
/* An alert's SNMPv1 form, unless the agent is switched off (cKeySNMPEnableDisable 0): mask bit
 * value 1 sends it to each row of cKeyTrapDestTableWithPml of kind IPv4 whose owner flags have
 * bit 1 and whose version code is 0, from UDP 30000, with enterprise ENT.2.3.9.1, the card's
 * IPv4 address as agent address (0.0.0.0 when unreadable) and no var-binds; nothing goes out in
 * access mode 3. Bit value 2 (the InetAddress destinations) is not served yet. */
void sendZvTrap(int generic, int specific, int mask);
/* The trap source: 0 and 1 install the status-key filters, 2 and 3 remove them; another value
 * logs "bad trapSource". */
void trapSrcConfig(void);

#ifdef __cplusplus
}
#endif
#endif
