/* The mDNS core's port to its platform: what the core calls (its clock, randomness, lock and
 * network), which the platform implements (the card's discovery module, netfw_discovery; the
 * core's tests their fake). */
#ifndef MDNS_PLATFORM_H
#define MDNS_PLATFORM_H

#include <stdint.h>

#include "mdnsCore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Ticks of a second of mDNSPlatformTimeNow. */
extern int32_t mDNSPlatformOneSecond;
/* Brings the platform up for the core (mDNS_Init) and takes it down (mDNS_Close). */
MdnsStatus mDNSPlatformInit(MdnsCore *core);
void mDNSPlatformClose(MdnsCore *core);
/* Sends the message [message, end) on the interface to the address and port (network
 * order); 0 or -65537. */
MdnsStatus mDNSPlatformSendUDP(const MdnsCore *core, const void *message, const uint8_t *end, MdnsInterfaceId id,
                               const MdnsAddr *source, const MdnsAddr *destination, uint16_t port);
/* The present time in ticks, modulo 0x7fffffff. */
int32_t mDNSPlatformTimeNow(void);
uint32_t mDNSPlatformRandomSeed(void);
/* The lock around the core's data. */
void mDNSPlatformLock(const MdnsCore *core);
void mDNSPlatformUnlock(const MdnsCore *core);

#ifdef __cplusplus
}
#endif
#endif
