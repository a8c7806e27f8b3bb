/*
 * The Ethernet port's data-manager objects (group 0x0C): the link settings turned into the
 * driver's control requests, the PHY and error counters read from the port's control block,
 * the locally administered address (LAA) and its restart; and the calls the stack's bring-up
 * makes around the device load.
 */
#ifndef FP_ENET_H
#define FP_ENET_H

#include <stdint.h>

#include "dmLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One row of the port objects' table: key, size, handlers, value type (DM_TYPE_*), name. */
typedef struct FpEnetDmKey {
    uint32_t key;
    uint32_t size;
    DmGetFunc get;
    DmSetFunc set;
    DmValidateFunc validate;
    uint32_t type;
    const char *name;
} FpEnetDmKey;

extern const FpEnetDmKey fpEnetDmKeyTbl[];
extern const int fpEnetDmKeyCount;
/* The ports a card can have: the slots of the port registry. */
#define FP_MAX_PORTS 3
/* The MUX bindings of the ports, by port index in the order they were added (the handlers'
 * context: instance i of a per-port key reads the device of slot i). */
extern void *pFpCookieArray[FP_MAX_PORTS];

/* Creates the port objects (count 1); a second call does nothing. 0, or -1 when a row failed. */
int createFpEnetDmObjects(void);
/* Before a device table row is loaded: the port's start-up objects, then the row's own
 * data-object functions. 0 or -1. */
int zvCreateFpDMKeys(int ports, int kind, int deviceIndex);
/* After the row was loaded: the port's binding recorded (for its control requests). 0 or -1. */
int zvCreateFpCommonDMKeys(void *binding, int ports, int kind, int deviceIndex);

/* The port registry, changed under the task lock. Once only (later calls do nothing): the list
 * and the first two slots cleared. */
void initFpDm(void);
/* A port's binding (a device): the boot device heads the list, another goes to its tail, and it
 * takes the next slot. -1 without a device, without memory, or with the slots all taken (a
 * fourth device is refused). */
int addFpCookieListObjs(void *device, const char *bootDevice);
/* The binding at that list position (0 the head), or null. */
void *getFpCookieListObjs(int index);
/* array[0] to array[ports] by list position (so the last holds null). */
void initCookieArray(void **array);
/* A reloaded port's new binding in its slot and list node: 0, or -1 for a slot not added. */
int fpReplaceCookie(int slot, void *device);
/* The devices added. */
int fpPortCount(void);
/* The interface objects, one instance per port of the device table (ports rows); once only.
 * 0, or -1 when a key could not be made. */
int createFpDmObjects(int ports);
/* The network type, the port warning code and the MAC state (count instances), each unless
 * already made. 0 or -1. */
int createFpDmStartupObjects(int count);

/* Interface "umac" unit 0 with the address and mask given as text, gateway "0.0.0.0". */
int setAllIpParms(int unused, const char *address, const char *mask);
/* The factory address into buffer (6 bytes): 0, or -1 when it cannot be read. */
int getFpEnetMACAddress(int unused, uint8_t *buffer);

/* The link configuration word of the components: duplex << 8 | autonegotiation << 12 | speed << 4. */
uint16_t fpLinkConfigWord(uint32_t autoneg, uint32_t speed, uint32_t duplex);

#ifdef __cplusplus
}
#endif
#endif
