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
/* The MUX bindings of the ports, by port index (the handlers' context). */
extern void *pFpCookieArray[1];

/* Creates the port objects (count 1); a second call does nothing. 0, or -1 when a row failed. */
int createFpEnetDmObjects(void);
/* Before a device table row is loaded: the port's start-up objects, then the row's own
 * data-object functions. 0 or -1. */
int zvCreateFpDMKeys(int ports, int kind, int deviceIndex);
/* After the row was loaded: the port's binding recorded (for its control requests). 0 or -1. */
int zvCreateFpCommonDMKeys(void *binding, int ports, int kind, int deviceIndex);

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
