/* The card's private enterprise subtree: ENT is 1.3.6.1.4.1 followed by this number (32473,
 * the number RFC 5612 sets aside for documentation). */
#ifndef SNMP_ENT_H
#define SNMP_ENT_H

#define SNMP_ENTERPRISE 32473u
/* The arcs of ENT, for OID initialisers: {SNMP_ENT_ARCS, 2, 15, 1, 1}. */
#define SNMP_ENT_ARCS 1, 3, 6, 1, 4, 1, SNMP_ENTERPRISE
#define SNMP_ENT_LENGTH 7

#endif
