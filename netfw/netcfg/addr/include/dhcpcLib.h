/* The DHCPv4 client of the card's interface: the library and its lease, the registration of
 * the options the requests carry, the codec of replies (the parameter record), and what it
 * asks of the DHCP policy above it (DhcpcPolicy, connected by the policy).
 *
 * Errors are -1 (or a null lease) with errno one of DHCPC_E_*. Addresses in records and
 * messages are in network order, numbers in host order. */
#ifndef DHCPC_LIB_H
#define DHCPC_LIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DHCPC_E_NOTINIT 0x6a0001 /* library not initialised or lease not active */
#define DHCPC_E_BADIF 0x6a0002 /* interface or packet-filter device unusable */
#define DHCPC_E_NOSLOT 0x6a0003 /* no free lease slot */
#define DHCPC_E_NOMEM 0x6a0004 /* no memory, or a message size below 576 */
#define DHCPC_E_NOLEASE 0x6a0005 /* lease not in the table */
#define DHCPC_E_NOVALID 0x6a0006 /* no valid lease */
#define DHCPC_E_BADARG 0x6a0007 /* bad tag, length or argument */
#define DHCPC_E_NOROOM 0x6a000a /* option space exhausted */

/* ---- messages */
#define DHCP_MIN_MSG 576
#define DHCP_FIXED 236 /* the fixed fields, up to the magic cookie */
#define DHCP_OPTIONS 240 /* the options, after the cookie */
#define DHCP_SNAME_OFF 44
#define DHCP_SNAME_LEN 64
#define DHCP_FILE_OFF 108
#define DHCP_FILE_LEN 128
#define DHCP_OPTAREA_LEN 312 /* the options area from the cookie on, as the vendor options read it */
#define DHCP_IPUDP 28

enum {
    DHCPDISCOVER = 1,
    DHCPOFFER = 2,
    DHCPREQUEST = 3,
    DHCPDECLINE = 4,
    DHCPACK = 5,
    DHCPNAK = 6,
    DHCPRELEASE = 7,
    DHCPINFORM = 8,
    DHCPFORCERENEW = 9 /* RFC 3203 */
};

/* ---- the parameter record of a decoded reply */
#define DHCP_MSG_BOOTP 1
#define DHCP_MSG_DHCP 2
#define DHCP_STR_MAX 255
typedef struct DhcpAddrList {
    uint32_t count;
    uint32_t address[63];
} DhcpAddrList;
typedef struct DhcpParam {
    uint8_t got[32]; /* one bit per tag, most significant bit of byte 0 = tag 0 */
    uint8_t kind; /* DHCP_MSG_BOOTP, DHCP_MSG_DHCP */
    char serverName[DHCP_STR_MAX + 1];
    char bootFile[DHCP_STR_MAX + 1];
    /* single values by tag: the addresses 1, 16, 28, 32, 54 (network order), the numbers 2, 13,
     * 22, 23, 24, 26, 35, 37, 38, 46, 51, 58, 59 and the flags 19, 20, 27, 29, 30, 31, 34, 36, 39 */
    uint32_t value[256];
    /* strings 12, 14, 15, 17, 18, 40, 47, 56, 64, 66, 67 (dhcpParamString) */
    char text[11][DHCP_STR_MAX + 1];
    /* address lists 3 to 11, 21, 33, 41, 42, 44, 45, 48, 49, 65, 68 to 76 (dhcpParamList); 21 and
     * 33 hold pairs, count addresses */
    DhcpAddrList list[27];
    uint32_t mtuPlateauCount; /* option 25 */
    uint16_t mtuPlateau[127];
    uint32_t vendorLength; /* option 43 */
    uint8_t vendor[255];
    uint32_t leaseStart; /* uptime in seconds */
    uint32_t ciaddr, yiaddr, siaddr, giaddr;
} DhcpParam;

/* 1 when the record holds the option. */
int dhcpParamGot(const DhcpParam *param, int tag);
/* The string of a string tag ("" when absent), null for other tags. */
const char *dhcpParamString(const DhcpParam *param, int tag);
/* The address list of a list tag, null for other tags. */
const DhcpAddrList *dhcpParamList(const DhcpParam *param, int tag);

/* The defaults before a reply is decoded; the got-option set empty. */
void dhcpcDefaultsSet(DhcpParam *param);
/* Decodes a DHCP message of length bytes (from op on) over the record: 0, or non-zero when an
 * option cannot be decoded, the message is shorter than its options' start, or it is a BOOTP
 * reply and BOOTP is not allowed. */
int dhcp_msgtoparam(const uint8_t *message, int length, DhcpParam *param);
/* The option's tag byte within the message (options area, then the overloaded file and sname
 * fields), its value wholly within the length; null when absent. */
const uint8_t *pickup_opt(const uint8_t *message, int length, int tag);
/* The hardware type of an interface type, -1 for unknown types. */
int dhcpConvert(int ifType);
/* The uptime in whole seconds, also into out when given. */
uint32_t dhcpTime(uint32_t *out);
/* Takes over into new every string and list that new lacks from old; old is cleared. */
void merge_param(DhcpParam *old, DhcpParam *fresh);
/* Clears the strings and lists of a record. */
void clean_param(DhcpParam *param);

/* ---- options the requests carry (per lease) */
typedef struct DhcpcOptionSet DhcpcOptionSet;
/* Adds the tag to the parameter request list. */
int dhcpcOptionSet(void *lease, int tag);
/* Empties the parameter request list: 0, or -1 without a lease. */
int dhcpcOptionRequestsClear(void *lease);
/* Registers an option value. */
int dhcpcOptionAdd(void *lease, int tag, int length, const uint8_t *data);
/* Writes the registered options in ascending tag order into buffer (room for the lease's
 * maximum message size) and frees the stored values: the bytes written. */
int dhcpcOptFieldCreate(DhcpcOptionSet *set, uint8_t *buffer);
/* The pending option set of a lease (null when none). */
DhcpcOptionSet *dhcpcLeaseOptionSet(void *lease);
/* Turns the pending set into the lease's option field and frees the set: 0, or -1. */
int dhcpcLeaseOptionsBuild(void *lease);

/* ---- the library and its leases */
/* command 1: an accepted lease (start, length of the IP packet, the packet); 0: is there a
 * cached lease (non-zero: none); 2: the lease is released. */
typedef int (*DhcpcCacheRtn)(int command, uint32_t *leaseStart, int *length, const uint8_t *packet);
typedef struct DhcpcIfData {
    char name[16]; /* the interface's driver name, "umac" */
    int unit;
} DhcpcIfData;

int dhcpcLibInit(int serverPort, int clientPort, int maxLeases, int maxSize, int offerWait, int defaultLease,
                 int minLease);
void *dhcpcInit(const DhcpcIfData *ifData, int selfConfigure);
int dhcpcBind(void *lease, int wait);
int dhcpcVerify(void *lease);
int dhcpcShutdown(void);
int dhcpcEventAdd(int source, int type, void *lease, int fromTimer);
int dhcpcCacheHookAdd(DhcpcCacheRtn routine);
int dhcpcCacheHookDelete(void);
/* 1 while the library is initialised. */
int dhcpcLibInitialised(void);

/* The lease's verify reason (2 or 3), written by the manager before a verify. */
void dhcpcLeaseVerifyReasonSet(void *lease, int reason);
/* The offer wait in seconds (1 to 10). */
void dhcpcLeaseOfferWaitSet(void *lease, uint32_t seconds);
/* The lease's state (DHCPC_* below), its current parameters (null when none), and whether it
 * holds a valid lease. */
int dhcpcLeaseState(void *lease);
const DhcpParam *dhcpcLeaseParams(void *lease);
int dhcpcLeaseValid(void *lease);
/* The interface's hardware address (6 bytes). */
const uint8_t *dhcpcLeaseMac(void *lease);

/* ---- what the client asks of the DHCP policy above it (the TCP/IP manager's, or a test's
 * double): the policy hands its table over when it starts, before a client task runs or a
 * reply is decoded. While a call is not connected it refuses: nothing is registered, no offer
 * qualifies, BOOTP is not allowed, there is no lease to send for, no server and no degraded
 * mode; nothing is withdrawn and no vendor options are read. */
typedef struct DhcpcPolicy {
    /* Registers what every request carries on the lease (and its offer wait): 0, or -1. */
    int (*setOptions)(void *lease);
    /* Turns the registered set into the lease's option field: 0, or -1. */
    int (*updateOptionsField)(void *lease);
    /* Non-zero when fresh is acceptable and preferred to held (null: nothing held). */
    int (*checkOffer)(const DhcpParam *held, const DhcpParam *fresh);
    /* Past the fifth unanswered DISCOVER: when the manager armed degraded mode, disarms it and
     * puts the stored address back into service: 0, or -1 when it was not armed. */
    int (*degradedMode)(void);
    /* The server of the current DHCP configuration (network order): 0, or -1. */
    int (*serverIP)(uint32_t *address);
    /* The servers that sent a NAK: one more, and the list emptied. */
    int (*addNakServer)(uint32_t address);
    int (*clearNakServers)(void);
    /* The lease the manager holds, null when none (the client sends nothing then). */
    void *(*lease)(void);
    /* 0 when the method of the kind (1 BOOTP, else DHCP) is allowed, -1 when not. */
    int (*autoConfigEnabled)(int kind);
    /* Withdraws the automatically configured address: 0, or -1. */
    int (*resetIP)(void);
    /* Reads the card's vendor options of a reply's options area (from the cookie on, length
     * bytes) into the block (null: the policy's own). */
    int (*vendorOptions)(const uint8_t *area, int length, void *block);
    /* The client's shutdown is complete (the state task's last step). */
    void (*shutdownDone)(void);
} DhcpcPolicy;
/* Copied; null disconnects every call (a null member disconnects that call). */
void dhcpcPolicyConnect(const DhcpcPolicy *policy);

enum {
    DHCPC_INIT = 0,
    DHCPC_WAIT_OFFER,
    DHCPC_SELECTING,
    DHCPC_REQUESTING,
    DHCPC_BOUND,
    DHCPC_RENEWING,
    DHCPC_REBINDING,
    DHCPC_INIT_REBOOT,
    DHCPC_VERIFY,
    DHCPC_REBOOTING,
    DHCPC_VERIFYING,
    DHCPC_STATES,
    DHCPC_FAILED = 100
};

#ifdef __cplusplus
}
#endif
#endif
