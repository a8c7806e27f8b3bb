/* The datagrams of the printer's management protocol (PML): the codec, the request channel's
 * exchange lock and the SNMP subtrees the printer's objects are mirrored in. */
#ifndef PML_CODEC_H
#define PML_CODEC_H

#include <stdint.h>

#include "snmpEnt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Value types the callers ask for. */
#define PML_TYPE_OBJECT_ID 0
#define PML_TYPE_INTEGER 8
#define PML_TYPE_STRING 16

/* Error codes left in errno by a failing call (-1). */
#define PML_ERR_FAILED (-1)
#define PML_ERR_UNKNOWN_OBJECT (-3)

/* The largest identifier a get-next may return. */
#define PML_MAX_ARCS 64

/* The codec of the printer's management datagrams. It does no input or output and keeps no
 * state: any number of tasks may use it at once. Failures return -1 with errno -1 unless said
 * otherwise. */

/* Request commands (the first byte of a request). */
#define PML_GET 0
#define PML_GET_NEXT 1
#define PML_SET 4
#define PML_ENABLE_TRAP 5
#define PML_DISABLE_TRAP 6
/* The first byte of a trap datagram. */
#define PML_TRAP 7

/* Value types (the upper six bits of an item's first byte). */
#define PML_OBJECT_IDENTIFIER 0x00
#define PML_ENUMERATION 0x04
#define PML_SIGNED_INTEGER 0x08
#define PML_REAL 0x0C
#define PML_STRING 0x10
#define PML_BINARY 0x14
#define PML_ERROR_CODE 0x18
#define PML_NULL_VALUE 0x1C
#define PML_COLLECTION 0x20
#define PML_UNKNOWN_TYPE 0xFF

/* Outcome codes of a reply (its second byte). */
#define PML_OK 0x00
#define PML_OK_LAST 0x01
#define PML_OK_NEAREST 0x02
#define PML_ERR_NO_OBJECT_80 0x80
#define PML_ERR_NO_OBJECT_81 0x81
#define PML_ERR_GENERAL 0x82
#define PML_ERR_UNKNOWN 0x83
#define PML_ERR_ACTION_REFUSED 0x84
#define PML_ERR_VALUE_REFUSED 0x85
#define PML_ERR_END_OF_OBJECTS 0x86
#define PML_ERR_NOT_NOW 0x87
#define PML_ERR_NO_OBJECT_88 0x88

/* The longest item (its length has 10 bits). */
#define PML_MAX_ITEM 1023

/* One request to encode, or one decoded reply or trap object. The caller owns the record and
 * the value buffer; the decoder copies a value into `value` only when it fits in
 * `valueCapacity` bytes (object ids take 4 bytes a component). */
typedef struct PmlRequest {
    uint8_t command;
    uint8_t outcome; /* the channel on a request, the outcome code on a reply */
    uint8_t type;
    uint32_t oid[PML_MAX_ARCS];
    int32_t oidLength;
    void *value; /* 32-bit host-order words for integers and object ids, else bytes */
    int32_t valueLength; /* bytes; 4 for integers; components for object ids */
    int32_t valueCapacity; /* bytes the decoder may write at `value` */
    uint32_t timeout; /* microseconds on a request; the next object's offset in a trap */
} PmlRequest;

/* A PML object id kept for a trap registration. */
#define PML_STORED_ARCS 16
typedef struct PmlStoredOid {
    int32_t length;
    uint32_t oid[PML_STORED_ARCS];
} PmlStoredOid;

/* One exchange at a time on the request channel "pmlRequest.0": a reply goes to whichever
 * read of the channel is pending, so every user holds this lock from opening the channel for
 * its request to closing it after the reply. Not held across anything else. */
void pmlExchangeBegin(void);
/* The same, waiting at most us microseconds for another user's exchange to end: 0 when held,
 * -1 when that exchange went on for longer. */
int pmlExchangeBeginWithin(uint32_t us);
void pmlExchangeEnd(void);
/* At most three printer exchanges of the SNMP tasks (the proxy's and the trap registrations')
 * are in flight: 1 took one, 0 all are taken. Each one taken is given back once. */
int pmlTaskSlotTake(void);
void pmlTaskSlotRelease(void);
int pmlTaskSlotsInUse(void);

/* The datagram of a request; its length, or -1. `size` is at least 3. */
int pmlEncode(const PmlRequest *request, uint8_t *buffer, int size);
/* A reply or a trap: 0 when the datagram was read exactly; for a trap the bytes left after its
 * first object; -1 when invalid. */
int pmlDecode(const uint8_t *datagram, int length, PmlRequest *record);
/* The trap object at the offset in `record->timeout` (0 for a new datagram); 0 or -1. The
 * offset moves to the next object, 0 when none is left; a skipped run of failed objects comes
 * back as type PML_ERROR_CODE. */
int pmlTrapRequestDecode(const uint8_t *datagram, int length, PmlRequest *record);
/* Object-id components in their variable-length form; the bytes written, or -1. */
int pmlOidEncode(const uint32_t *components, int count, uint8_t *buffer, int size);
/* The object-id item at `position` into record->oid; the position after it, or -1. */
int pmlOidDecode(const uint8_t *datagram, int length, int position, PmlRequest *record);
/* The value item at `position` into record->type, value and valueLength; the position after
 * it, or -1. */
int pmlToSnmpTypeAndValueDecode(const uint8_t *datagram, int length, int position, PmlRequest *record);
/* The value bytes of record->type and value; their count, or -1. */
int snmpToPmlValueEncode(PmlRequest *record, uint8_t *buffer, int space);
/* Past the leading failed objects (error-code item, object id, null item) of a trap's object
 * list; the end when the rest cannot be read. */
const uint8_t *pmlDiscardError(const uint8_t *start, int length);
/* 0 when the first n components are equal (also when n <= 0); non-zero when they differ or
 * either pointer is null. */
int cmpOidWithLength(const uint32_t *a, const uint32_t *b, int n);

/* The card maker's enterprise number (the ENT of 1.3.6.1.4.1.ENT) and the prefixes of the
 * four mirrored subtrees: the private PML subtree ENT.2.3.9.4.2 (namespace 1), the Printer MIB
 * 1.3.6.1.2.1.43 (2), the Host Resources MIB 1.3.6.1.2.1.25 (3), the scan subtree ENT.2.3.9.5
 * (4). */
#define PML_ENTERPRISE SNMP_ENTERPRISE
extern const uint32_t pmlProxyOid[12];
extern const uint32_t spmProxyOid[7];
extern const uint32_t hrProxyOid[7];
extern const uint32_t scanProxyOid[11];

/* The SNMP subtrees the printer's objects are mirrored in: the PML namespace number of an SNMP
 * object id, 0 for none. */
int pmlNamespaceOf(const uint32_t *snmpOid, int count);
/* An SNMP object id of namespace `ns` as the request's PML id: SNMP error status 0, 2
 * (noSuchName), 5 (genErr) or 255 (not an instance: a get-next starts with a get). Reads
 * request->command. */
int pmlStripObjectIdAndAddToRequest(const uint32_t *snmpOid, int count, PmlRequest *request, int ns);
/* The same for a trap registration: 0 or 5. */
int pmlStripObjectIdAndAddToStorage(PmlStoredOid *stored, const uint32_t *snmpOid, int count, int ns);
/* The PML id of an SNMP object id in any mirrored subtree: 0, or -1. */
int proxyToPeripheralTrapId(PmlStoredOid *stored, const uint32_t *snmpOid, int count);
/* A PML id (at least 2 components) rewritten in place as its SNMP object id; `oid` holds
 * PML_MAX_ARCS components. 0, or -1. */
int pmlAddSnmpPrefix(uint32_t *oid, int *count);

#ifdef __cplusplus
}
#endif
#endif
