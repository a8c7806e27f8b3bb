// What the discovery responders share over the portability API: the card's interface name,
// UDP sockets on a port with their groups, the datagram read with its bound, timers in
// milliseconds, key reads with a default.
#ifndef DISCOVERY_NET_H
#define DISCOVERY_NET_H

#include <stddef.h>
#include <stdint.h>

#include "qvApi.h"

namespace discovery {

// The card's interface as the stack names it ("umac0").
void interfaceName(char out[40]);

uint16_t netOrder16(uint16_t v);
// a.b.c.d as an IPv4 address in network order.
uint32_t ipv4Of(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

// A UDP socket of the family bound to any address on port, address (and port) reuse on; v6Only
// for IPv6. Null when a step failed (the socket is then closed).
vantor_resource_t *udpOpen(int family, uint16_t port, bool v6Only);
void udpClose(vantor_resource_t **socket);
bool joinV4(vantor_resource_t *socket, uint32_t group, const char *ifName, bool join = true);
bool joinV6(vantor_resource_t *socket, const uint8_t group[16], const char *ifName, bool join = true);

// One datagram into buffer: its length, or -1 when the read failed or the datagram was longer
// than max (the buffer holds max + 1 bytes).
int readDatagram(vantor_resource_t *socket, uint8_t *buffer, int max, struct rtos_sockaddr_storage *from);
int sendDatagram(vantor_resource_t *socket, const void *data, size_t length, const void *to);

// A one-shot timer armed for ms milliseconds (the previous arming cancelled). An expiry is
// taken from the timer (qvTimerClear) only once the wait says it is readable: the take blocks
// on a timer that has not expired.
bool timerArm(vantor_resource_t *timer, uint32_t ms);

uint32_t keyWord(uint32_t key, uint32_t fallback = 0);
uint32_t keyAddress(uint32_t key);
// A text key into out (size bytes, always terminated); false when it cannot be read.
bool keyText(uint32_t key, char *out, size_t size);
// The MAC address of a 32-bit-length-and-8-bytes key (6 bytes); false when unreadable.
bool keyMac(uint32_t key, uint8_t out[6]);

// The two port entries of a UDP service on port: the card as client from that port to any
// port (flags 2049), and the card serving it.
void registerUdpService(const char *name, uint16_t port);

// A failed wait: a short pause so that a loop over it does not spin.
void waitFailed();

} // namespace discovery

#endif
