/* The SNMPv3 tables of the agent (netfw/snmp/v3): the engine's SNMPv3 tables kept in nine
 * record keys of the data manager, the engine ID and contexts, the built-in rows, the one
 * account of the configurators, key localization and the FIPS check.
 *
 * Start: after the request loop has advanced the engine-boots count it calls
 * snmpV3InitEngineId (the engine ID handed to the engine with the boot count and time 0),
 * snmpV3InitContextTable, then the nine loaders. Each loader installs its record's rows into
 * the engine, nonVolatile, until a row fails (an empty row ends the record). Every call
 * returns 0, or -1 when it installed nothing it should have.
 *
 * Stores: each store routine writes the engine's nonVolatile rows (in the engine's order, up
 * to the record's rows) into its record with one data-manager write; it runs inside the data
 * manager's lock when called from a set routine (the lock is re-entrant for its holder).
 *
 * Threads: the data-manager routines run in the caller's task under the data manager's lock;
 * the loaders in the agent's task. No further lock is taken.
 */
#ifndef SNMP_V3_H
#define SNMP_V3_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int snmpV3InitEngineId(void);
int snmpV3InitContextTable(void);
int snmpV3LoadViews(void);
int snmpV3LoadSecToGroup(void);
int snmpV3LoadAccess(void);
int snmpV3LoadUsmUser(void);
int snmpV3LoadTargetAddr(void);
int snmpV3LoadTargetParams(void);
int snmpV3LoadNotify(void);
int snmpV3LoadNotifyFilterProfile(void);
int snmpV3LoadNotifyFilter(void);

/* The 12-byte engine ID (enterprise number, MAC address, 00 01): 12, or -1 when size is below
 * 12 or the MAC address cannot be read. */
int getLocalEngineId(uint8_t *buffer, int size);

/* Creates the nine record keys (with their built-in defaults) and installs the built-in rows
 * into the engine; the configuration objects call it at start. 0 or -1. */
int snmpV3DmCreateTables(void);

/* Data-manager routines of the account keys (context: the key's variable) and of the records. */
int snmpV3DmGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmValidate(uint32_t key, const void *value, uint32_t length);

/* Row installers: one record row into the engine with the storage type: 0 or -1. */
int snmpV3AddDmUsmUserToTable(const void *row, int storage);
int snmpV3AddDmSecToGroupToTable(const void *row, int storage);
int snmpV3AddDmAccessToTable(const void *row, int storage);
int snmpV3AddDmViewToTable(const void *row, int storage);
int snmpV3AddDmTargetAddrToTable(const void *row, int storage);
int snmpV3AddDmTargetParamsToTable(const void *row, int storage);
int snmpV3AddDmNotifyToTable(const void *row, int storage);
int snmpV3AddDmNotifyFilterToTable(const void *row, int storage);
int snmpV3AddDmNotifyFilterProfileToTable(const void *row, int storage);

/* Store routines: 0 or -1 (the record refused by its validation stays as it was). */
int snmpV3SyncUsmUserTableToDm(void);
int snmpV3SyncSecToGroupTableToDm(void);
int snmpV3SyncAccessTableToDm(void);
int snmpV3SyncViewTableToDm(void);
int snmpV3SyncTargetAddrTableToDm(void);
int snmpV3SyncTargetParamsTableToDm(void);
int snmpV3SyncNotifyTableToDm(void);
int snmpV3SyncNotifyFilterTableToDm(void);
int snmpV3SyncNotifyFilterProfileTableToDm(void);
/* After a change of the engine's user table: stores the users when one is nonVolatile and
 * active, else restores every default. */
int snmpV3SyncUsmUserTableToDmCheck(void);

/* Built-in rows: views "root" (permanent) and the record default "v1access", the access entry
 * "FullAccess", the ten notify entries; the other tables have none. */
int snmpV3InitUsmUserTable(void);
int snmpV3InitSecToGroupTable(void);
int snmpV3InitAccessTable(void);
int snmpV3InitViewTable(void);
int snmpV3InitTargetAddrTable(void);
int snmpV3InitTargetParamsTable(void);
int snmpV3InitNotifyTable(void);
int snmpV3InitNotifyFilterTable(void);
int snmpV3InitNotifyFilterProfileTable(void);

/* Resets: the table's engine rows removed, a zeroed record, the built-in rows, the record
 * loaded and stored again. */
int setSnmpV3DefaultsUsmUser(void);
int setSnmpV3DefaultsSecToGroup(void);
int setSnmpV3DefaultsAccess(void);
int setSnmpV3DefaultsViewTreeFamily(void);
int setSnmpV3DefaultsTargetAddr(void);
int setSnmpV3DefaultsTargetParam(void);
int setSnmpV3DefaultsNotify(void);
int setSnmpV3DefaultsNotifyFilter(void);
int setSnmpV3DefaultsNotifyFilterProfile(void);
/* Every SNMPv3 default, the account cleared (account state 0). */
int setSnmpV3Defaults(void);

/* Row builders: a record row from texts (status active); 0, or -1 when a text does not fit. */
int snmpV3CreateDmUsmUser(void *row, const char *name, const uint8_t *authKey, int authKeyLength,
                          const uint8_t *privKey, int authProtocol, int privProtocol);
int snmpV3CreateDmSecToGroup(void *row, const char *securityName, const char *groupName, int model);
int snmpV3CreateDmAccess(void *row, const char *group, const char *contextPrefix, const char *readView,
                         const char *writeView, const char *notifyView, int contextMatch, int model, int level);
int snmpV3CreateDmView(void *row, const char *name, const uint32_t *subtree, int arcs, uint32_t mask, int type);
int snmpV3CreateDmNotify(void *row, const char *name, const char *tag, int type);

/* The compact OID form of the records: encode into a zero-filled buffer (the bytes written, or
 * -1: more than 32 arcs, or past the buffer size less 3); decode at most 33 arcs (the count, or
 * -1 on a lead byte 0x80 or above 0x84, or a cut arc). */
int snmpV3OidEncode(const uint32_t *arcs, int count, uint8_t *buffer, int size);
int snmpV3OidDecode(const uint8_t *bytes, int length, uint32_t *arcs, int maxArcs);
/* Masks: a 32-bit number into its shortest big-endian bytes (0: none) and back. */
int snmpV3MaskToBytes(uint32_t mask, uint8_t *bytes);
uint32_t snmpV3MaskFromBytes(const uint8_t *bytes, int length);

/* The account: user name, then authentication parameter, then privacy parameter. */
int snmpV3SetAccount(const char *userName, const char *authParameter, const char *privParameter);
int snmpV3InstallAccount(void);

/* RFC 3414 A.2: 16 (MD5) or 20 (SHA-1) bytes into key; an empty pass phrase logs and leaves
 * the key untouched. */
void password_to_key_md5(const uint8_t *password, uint32_t passwordLength, const uint8_t *engineId,
                         uint32_t engineIdLength, uint8_t *key);
void password_to_key_sha(const uint8_t *password, uint32_t passwordLength, const uint8_t *engineId,
                         uint32_t engineIdLength, uint8_t *key);

/* Recomputes the minimum security level of the engine's users (1 to 4; 4 with no user) after
 * a change of the user table, keeps it and returns it. */
int snmpV3SyncMinSecurity(void);
/* The level kept (snmpAgent.h; the versions object reports it) and its setter. */
int snmpV3MinSecurityLevel(void);
void snmpV3MinSecurityLevelSet(int level);

/* The SNMP entry of the FIPS check table (snmpLib.h): bit 0 added when FIPS mode is on in the
 * session and the session sets an algorithm to MD5 or DES, or switches FIPS mode on while an
 * engine user has HMAC-MD5-96 or CBC-DES. */
int snmpFipsErrorCheck(int mask, void *session);

/* Record routines of the data manager (the whole record; the older sizes convert on set). */
int snmpV3DmUsmUserGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmUsmUserSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmSecToGroupGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmSecToGroupSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmAccessGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmAccessSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmViewTreeFamilyGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmViewTreeFamilySet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmTargetAddrGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmTargetAddrSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmTargetParamsGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmTargetParamsSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmNotifyGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmNotifySet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmNotifyFilterGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmNotifyFilterSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmNotifyFilterProfileGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int snmpV3DmNotifyFilterProfileSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);

#ifdef __cplusplus
}
#endif
#endif
