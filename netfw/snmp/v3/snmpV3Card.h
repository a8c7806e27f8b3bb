// The SNMPv3 tables' parts among themselves.
#ifndef SNMP_V3_CARD_H
#define SNMP_V3_CARD_H

#include <stdint.h>

// The records' share of snmpV3DmValidate: 0, or -1 when a row breaks its limits.
int snmpV3ValidateRecord(uint32_t key, const void *value, uint32_t length);
// The engine's row check (SnmpV3RowFits): 1 when the row of the table fits its record's row
// (names, tags, the compact subtree and the mask), else 0.
int snmpV3RowFits(int table, const void *row);

#endif
