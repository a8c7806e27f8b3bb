// Inside the RTOS support libraries: the card's network device and the host table, shared by
// the interface, route and host-table calls.
#ifndef NET_DEV_INTERNAL_H
#define NET_DEV_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

extern "C" {
// The stack's calls on the attached device ("umac0"); 0, or -1 with the stack's errno.
int netDevAddressSet(const char *interfaceName, const char *interfaceAddress);
int netDevMaskSet(const char *interfaceName, uint32_t mask);
int netDevRouteChange(bool add, const char *destination, const char *gateway, bool network);
// Sets the administrative state of a host device (by its index): only the attached device, in
// the namespace it was attached in. 0, or -1 with the stack's errno (RTOS_ENXIO another device
// or no device, RTOS_EIO the kernel refused).
int netDevLinkStateSet(int hostIndex, bool up);
// The address the stack gave "umac0" (network order), 0 when none.
uint32_t netDevAddress(void);
// The MIB-II library's changes, each only on the attached device in the namespace it was
// attached in (else RTOS_ENXIO); addresses and masks in network order. 0, or -1 with the
// stack's errno.
// A route of the main table through the device: added or replaced (a gateway of 0 or the
// card's own address: a direct route), or removed.
int netDevMibRouteSet(bool add, uint32_t destination, uint32_t mask, uint32_t gateway);
// An address translation of the device (ifIndex its host index): static or dynamic, or removed.
int netDevMibNeighbourSet(int hostIndex, uint32_t address, const uint8_t *mac, int macLength, bool add, bool permanent);
// 0 when the library may change the namespace's stack, else -1 with RTOS_ENXIO.
int netDevMibMayChange(void);
// Writes a number into one of the namespace's settings (a path under /proc/sys): 0, or -1.
// The write runs under the host's ordinary policy: the kernel repeats some of these writes until
// it gets its networking lock, and a real-time caller repeating them would keep the lock's
// holder off its processor for good.
int netDevSettingWrite(const char *path, int value);
}

struct M2_INTERFACETBL;
// The counters of a host device that is the TAP of a loaded END device: the driver's own (octets
// and frames of its wire, its errors, its transmit discards; the receive discards and unknown
// protocols stay the kernel's), copied into the row. Whether it is that device.
bool netDevTapCounters(const char *hostName, M2_INTERFACETBL *row);
// Around each network job: frames the TAP's receive routine took from it are held for the
// kernel's stack only until the job ends.
void netDevTapJobBegin();
void netDevTapJobEnd();

// The host table: 0 when added (or already there), -1 when full or the arguments are bad.
int hostTableAdd(const char *name, uint32_t address);
// 0 when removed, -1 when not there.
int hostTableRemove(const char *name, uint32_t address);
// The address of a name (network order), or 0 when the table has none.
uint32_t hostTableFind(const char *name);
// The first name of an address (network order) into name (size bytes with its zero): false
// when the table has none or it does not fit.
bool hostTableName(uint32_t address, char *name, size_t size);
// Whether the firmware installed its resolver's routines (hostLibResolverInstall).
bool hostLibResolverInstalled();
void hostTableClear();

#endif
