/*
 * The network stack's calls beyond sockets, as the card firmware uses them: the stack's start,
 * the host table and host name, interface settings, routes and display, the stack's buffer
 * pools and the SNMP engine's start. On this host the stack is the host's own: there is
 * nothing to bring up.
 *
 * The card's interface "umac0": with a device attached (netDevAttach), a host device of the
 * process's own network namespace is "umac0" in every interface call (settings, routes, the
 * interface request, index and name look-ups, interface lists); its addresses and routes are
 * changed through rtnetlink, and only while the process is in that namespace. Without one
 * (host mode) there is no "umac0" and every call that would change an interface or a route
 * fails, changing nothing. The host table and the host name are the layer's own in either
 * mode: the machine's are never read or changed.
 */
#ifndef NET_LIB_H
#define NET_LIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct in_addr;

/* ---- start: nothing to bring up, 0. */
int usrNetInit(int unused);
int usrFacilitiesInit(void);
/* The stack's control requests on its TCP socket: 0xC0047378 sets the IPv4 protocol state and
 * 0xC0047385 the IPv6 one to the low 16 bits of *value (non-zero: up); 0, or -1 with errno
 * RTOS_EINVAL for another request or no value. Both states start down. zvStackProtoState
 * answers the state of family RTOS_AF_INET (2) or RTOS_AF_INET6 (28): 1 up, 0 down (and 0 for
 * any other family). The socket layer's gate (sockLib.h sockStackGateSet) reads them. */
int zvStackControl(uint32_t request, uint32_t *value);
int zvStackProtoState(int family);

/* ---- host table (32 entries): hostTblInit empties it and clears the host name; hostAdd
 * and hostDelete 0 or -1; hostTblSearchByName finds a name in the table; hostGetByName finds
 * it in the table, else asks the resolver routine the firmware installed
 * (hostLibResolverInstall; none: the table alone). Both return the address as a word in
 * network order, or -1. hostTblSearchByAddr and hostGetByAddr do the same by address (a word
 * in network order): 0 with the name in name (HOST_NAME_SIZE bytes), or -1. The host name is
 * that of sethostname and gethostname (unistd.h), kept here. */
#define HOST_NAME_SIZE 256
int hostTblInit(void);
int hostGetByName(char *name);
int hostGetByAddr(int address, char *name);
int hostTblSearchByName(const char *name);
int hostTblSearchByAddr(int address, char *name);
void hostLibResolverInstall(int (*byName)(const char *name), int (*byAddr)(int address, char *name));
int hostAdd(char *hostName, char *hostAddress);
int hostDelete(char *name, char *address);

/* ---- addresses: the dotted text of an address (at least 16 bytes), "0.0.0.0" when it has none. */
void inet_ntoa_b(struct in_addr address, char *text);

/* ---- the card's device. netDevAttach (by the host, before the firmware starts) makes the
 * host device hostName "umac0": it refuses (-1, errno EPERM) when the process is in the
 * machine's own network namespace (that of pid 1, or when that cannot be told), fails with
 * ENODEV for a missing device; else it removes the device's IPv4 addresses and routes, gives
 * it the hardware address mac (6 bytes, or null to keep its own) and sets it up; 0.
 * netDevDetach forgets the device (its settings stay). netDevHostName gives the host device
 * of a stack name ("umac0"), netDevStackName the stack name of a host device; null when none. */
int netDevAttach(const char *hostName, const uint8_t *mac);
/* Host mode of the virtual printer in the machine's own namespace (zvkhost --host, before the
 * firmware starts): with on set and no device attached, a service bound to the card's "any"
 * address on a port of its own takes only the loopback device's traffic (SO_BINDTODEVICE "lo";
 * where the host refuses that, it binds 127.0.0.1 or ::1). Binds to port 0 stay as they are. */
void netLoopbackOnly(int on);
void netDevDetach(void);
/* The card's interface through its own Ethernet driver: netDevTapCreate (by the host, before
 * the firmware starts, then netDevAttach of that name) makes the TAP device name in the
 * process's namespace; 0, or -1 with errno. netDevTapBind (by the firmware, once the END
 * device is loaded and started) binds the TAP to it through the MUX: frames the driver passes
 * up go into the TAP, frames the kernel sends go to the driver (a frame the driver holds back
 * waits for its restart, at most about 5 s). 0, or -1 (RTOS_ENXIO: no TAP, or bound already).
 * netDevTapReady: whether the host made one; netDevTapDropped: frames lost either way. */
int netDevTapCreate(const char *name);
int netDevTapReady(void);
int netDevTapBind(const char *endName, int unit);
uint32_t netDevTapDropped(void);
const char *netDevHostName(const char *stackName);
const char *netDevStackName(const char *hostName);

/* ---- the stack's ARP input: with a hook set, a task ("tArpInput") reads the ARP frames the
 * attached device receives and, for one whose sender gives the card's own address ("umac0"'s)
 * with a hardware address other than the device's, calls the hook with that hardware address
 * (6 bytes) and the address (network order), at most once a second. Without a device it looks
 * again every 0.25 s. One hook; null ends the task within 0.25 s. 0, or -1 when no task could
 * be started (the hook is then not kept). Host mode attaches no device: the hook never runs. */
typedef void (*ArpConflictHook)(const uint8_t *mac, uint32_t address);
int arpConflictHookSet(ArpConflictHook hook);
/* The stack's IP input for ICMP echo requests: with a hook set, the same task reads the IPv4
 * ICMP echo requests the attached device receives (never the card's own) and calls the hook with
 * the frame from its Ethernet header on (at most its first 128 bytes) and that length, whatever
 * the destination address. One hook; null stops it; 0, or -1 when no task could be started. */
typedef void (*IcmpEchoHook)(const uint8_t *frame, size_t length);
int icmpEchoHookSet(IcmpEchoHook hook);

/* ---- interfaces: ifAddrSet gives "umac0" one IPv4 address (replacing the one it had; the
 * class mask until ifMaskSet, "0.0.0.0" removes it); ifMaskSet takes the mask in host order;
 * 0, or -1 with errno RTOS_ENXIO for another interface or no device, RTOS_EINVAL for a bad
 * value. The interface information request (control 0xc004737c on an AF_INET stream socket)
 * answers non-zero for an interface there is; the display prints "Not available". */
int ifAddrSet(char *interfaceName, char *interfaceAddress);
int ifMaskSet(char *interfaceName, int netMask);
/* The boot configuration of an interface: device and unit name it ("umac", 0: "umac0"); the
 * address and gateway as text, the mask in host order (0: the class mask); a gateway other
 * than "0.0.0.0" becomes the default route. 0, or -1 with errno as ifAddrSet. */
int usrNetBootConfig(const char *device, int unit, const char *address, int mask, const char *gateway);
int netIfInfoRequest(const char *name);
void ifShow(const char *name);

/* The interface request on a socket (ioctl, a NetIfValueRequest): flushes the ARP table of the
 * named interface; value 0 (a new hardware address) gives the attached device the address of
 * the Ethernet driver "umac" unit 0 when it is loaded (without a driver the device keeps the
 * address it was given); with either value the driver then gets its address restart request
 * (0xC0046913). 0, or -1 with RTOS_ENXIO for another interface or no device. */
#define NET_IF_REQ_LAA ((int)0xC004697Au)
typedef struct NetIfValueRequest {
    char name[16];
    int32_t value;
} NetIfValueRequest;
int netDevInterfaceRequest(const char *interfaceName, int value);
/* The port controls on a socket (ioctl, a NetIfValueRequest naming the interface; the value is
 * not read): release (the driver's port check) and hold, passed to the Ethernet driver "umac"
 * unit 0; the driver answers through the link-state key. What the driver returns, or -1 with
 * RTOS_ENXIO for another interface or no driver loaded. */
#define NET_IF_REQ_PORT_RELEASE ((int)0xC00469A2u)
#define NET_IF_REQ_PORT_HOLD ((int)0xC00469A6u)
int netDevPortControl(const char *interfaceName, int code);

/* ---- routes of "umac0": destination "0" is the default route, routeNetAdd adds a network
 * route with the destination's class mask; a gateway that is the interface's own address
 * makes a route on the interface itself. 0, or -1 (nothing changes without a device). */
int routeAdd(char *destination, char *gateway);
int routeNetAdd(char *destination, char *gateway);
int routeDelete(char *destination, char *gateway);

/* ---- buffer pools: the host stack keeps none, so the stack reports none; a driver's pool
 * (endLib.h) is reported by its driver's index. A pool handed in is searched by its table
 * (the cluster pool of exactly size, or with bestFit the smallest larger one; null when
 * none). The displays print nothing. */
typedef struct CL_POOL {
    int clSize;
    int clNum;
    int clNumFree;
    int clUsage;
} CL_POOL;
typedef CL_POOL *CL_POOL_ID;
typedef struct NET_POOL {
    int clLg2Min;
    int clLg2Max;
    CL_POOL *clTbl[32];
    void *pool; /* the buffer library's own (endLib.h) */
} NET_POOL;
typedef NET_POOL *NET_POOL_ID;
CL_POOL_ID netClPoolIdGet(NET_POOL_ID pool, int size, int bestFit);
void netPoolShow(NET_POOL_ID pool);
void netStackSysPoolShow(void);
void netStackDataPoolShow(void);
NET_POOL_ID netStackSysPoolGet(void);
NET_POOL_ID netStackDataPoolGet(void);
/* The buffer pool of network interface driver index, the loaded END objects in the MUX's
 * order (null when it has none). */
NET_POOL_ID netDrvPoolGet(int index);

#ifdef __cplusplus
}
#endif
#endif
