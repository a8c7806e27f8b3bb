/* Leaves backed by the configuration store: the entry points a MIB leaf's method routine calls
 * to serve one var-bind from a data-manager key, the error answers, the agent's one
 * configuration session, the deferred background set, byte helpers and the var-bind list copy
 * of the notification sender. Every routine runs in the worker task of the request.
 *
 * Steps: SNMP_STEP_GET 1, NEXT 2, TEST 3, SET 4, UNDO 5.
 * Kinds: 1 INTEGER, 2 Counter32, 3 TimeTicks (unsigned 32-bit keys), 4 IpAddress, 5 text
 * (string key, written with its terminating zero), 6 bytes (structure key), 7 bytes (Unicode).
 * Modes: 1 the agent's configuration session (test and set record with tmSet, undo does
 * nothing; snmpHookPostSet commits), 2 straight into the data manager (test validates, set
 * writes, undo writes the saved old value).
 * Special 3: the backplane's back-channel CRC-parsing switch stands in place of a key.
 * Extra: the value index of a multi-valued key, passed to the data manager and to tmSet.
 *
 * The leaf entry points return 0 on success (for get and next the engine has its answer; for
 * test, set and undo the caller answers good) and -1 after they gave the error answer. The
 * old-value buffer is the copy undo writes back: normally vb->priv, reserved in the test step
 * by snmpAllocatePrivate. */
#ifndef SNMP_LEAF_H
#define SNMP_LEAF_H

#include <stdint.h>

#include "snmpEngine.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SNMP_STEP_GET 1
#define SNMP_STEP_NEXT 2
#define SNMP_STEP_TEST 3
#define SNMP_STEP_SET 4
#define SNMP_STEP_UNDO 5

#define SNMP_KIND_INTEGER 1
#define SNMP_KIND_COUNTER 2
#define SNMP_KIND_TIMETICKS 3
#define SNMP_KIND_IPADDRESS 4
#define SNMP_KIND_TEXT 5
#define SNMP_KIND_STRUCT 6
#define SNMP_KIND_UNICODE 7

#define SNMP_MODE_SESSION 1
#define SNMP_MODE_DIRECT 2

#define SNMP_SPECIAL_CRC_PARSING 3

int snmpProcessIntLeaf(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, uint32_t *value, uint32_t *oldValue,
                       SnmpLeafRoutine undo, int kind, void *session, int mode, int special, uint32_t extra);
/* length: the size of value and oldValue in bytes (the key's maximum size). */
int snmpProcessStrLeaf(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, uint8_t *value, uint8_t *oldValue,
                       uint32_t length, SnmpLeafRoutine undo, int kind, void *session, int mode, int special,
                       uint32_t extra);
/* Addresses in network order as they lie in memory. */
int snmpProcessIpLeaf(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, uint32_t *value, uint32_t *oldValue,
                      SnmpLeafRoutine undo, void *session, int mode, int special, uint32_t extra);
/* Get and next answer the value; any other step returns -1 without answering. */
int snmpProcessConstIntLeaf(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t value, int kind, uint32_t extra);
int snmpProcessConstStrLeaf(int step, SnmpPkt *pkt, SnmpVb *vb, const char *text, uint32_t length, int kind,
                            uint32_t extra);

/* The parts the entry points run: getVal reads the current value (get and next into value,
 * test into oldValue), handleGetOrNext converts and answers, handleSets writes. length: the
 * text or structure length in and out (kinds 5 to 7). Each returns 0, or -1 after the error
 * answer. */
int getVal(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, int kind, void *value, void *oldValue, uint32_t *length,
           int special, uint32_t extra);
int handleGetOrNext(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, int kind, void *value, uint32_t length,
                    int special, uint32_t extra);
int handleSets(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, int kind, void *oldValue, uint32_t length,
               SnmpLeafRoutine undo, void *session, int mode, int special, uint32_t extra);

/* Error answers: from the data manager's errno in the calling task, and from a configuration
 * status code. */
void snmpSendDmError(SnmpPkt *pkt, SnmpVb *vb, int step);
void snmpSendTcpTransError(SnmpPkt *pkt, SnmpVb *vb, int step, uint32_t code);

/* In the test step only: vb->priv of 4 bytes (kinds 1 to 4) or size bytes (kinds 5 to 7),
 * zeroed, released by snmpVbPrivFree. 0, or -1 when there is no memory. Other steps and
 * kinds: 0, nothing done. */
int snmpAllocatePrivate(int step, SnmpVb *vb, int kind, uint32_t size);

/* The agent's configuration session (SNMP configurator, read-write), one per agent, held by
 * the task that opened it. */
extern void *pSnmpTmContext;
extern int snmpTmSessionInUse;
extern int snmpTmTaskId;
/* 0 when the calling task holds the session or opened it now; -1 when it cannot be opened
 * (another read-write session is open). */
int snmpStartTmSession(void);
/* Aborts the session when the calling task holds it: tmAbort's result (-1 for any result below
 * -1); 0 when there was nothing to abort. */
int snmpAbortTmSession(void);

/* Hands a set to a task "snmpBgTask" that applies it one second later (after the reply left):
 * kind 1, mode 2 and step 4 write *valueWord into key at index extra. 0, or -1. */
int snmpProcessLeafSetInBg(int step, int kind, uint32_t key, SnmpVb *vb, int mode, uint32_t extra, uint32_t valueWord);

/* The 32-bit word of bytes 2 to 5, network order kept (the IPv4 address of a socket address). */
uint32_t snmpConvertIpToInt(const uint8_t *bytes);
/* The integer stored least significant byte first: size 1 unsigned, 2 signed, 4; else 0. */
int32_t snmpSetByteOrder(const uint8_t *bytes, int size);

/* Copies the source var-binds in order (without the first two, sysUpTime.0 and snmpTrapOID.0,
 * when keepAll is 0) into a new list *target (VBList_Free releases it): 1 when all were copied
 * or there was nothing to copy (an empty list); 0 and *target null after a failed bind or a
 * var-bind of a type that is not copied. */
int copyVarBindList(SnmpVbList **target, const SnmpVbList *source, int keepAll);

#ifdef __cplusplus
}
#endif
#endif
