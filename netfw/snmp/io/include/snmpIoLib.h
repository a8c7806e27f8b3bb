/* The agent's transports and request loop: the request sockets (UDP 161 on IPv4 and IPv6) and
 * the trap sockets (UDP 30000), the receive loop of "tSnmpd" (snmpIoMain, entered from the
 * engine's snmpdMain), the four workers "snmpw0".."snmpw3", the engine's output routine
 * snmpIoWrite and snmpIoClose (the three the engine's port snmpIo.h declares), and the
 * reactions to "/dev/nm" changes.
 *
 * Transport kinds (SnmpTransport below, the engine's transport cookie): 1 IPv4, 2 IPX, 3 AppleTalk, 4 link level,
 * 5 IPv6, 6 IPv4 traps, 7 IPv6 traps. The IPX socket is 0x900F; the AppleTalk socket DDP
 * socket 8; the link-level socket takes 802.2 frames to the card's MAC address
 * (cKeyFpMacAddress) with SAP 0xF8, where a message led by QV_CANONICAL_HEADER loses it and its
 * reply gets it back.
 *
 * The receive loop serves every ready descriptor each pass, in the order IPv4, IPv6, IPX,
 * AppleTalk, link level, "/dev/nm"; a datagram of more than 2048 bytes is dropped. While the
 * agent is switched off (cKeySNMPEnableDisable 0) only 127.0.0.1 port 161 is served. */
#ifndef SNMP_IO_LIB_H
#define SNMP_IO_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int snmpSocket, snmpNovellSocket, snmpAppleSocket, snmpLlcSocket, snmpSocketV6;
extern int snmpTrapSocketv4, snmpTrapSocketv6;
extern uint32_t snmpIpCounter, snmpNovellCounter, snmpAppleCounter, snmpLlcCounter, snmpSendOKCounter,
    snmpSendErrorCounter;
extern uint32_t snmpV3EngineBoots;
extern int fhNM;
extern const uint8_t QV_CANONICAL_HEADER[7];

/* mode 1 IPv4, 2 IPv6, 4 both (request and trap sockets); 0 or -1. */
int snmpIoInit(int mode);
/* mode 1 or 4: the IPv4 request socket on 127.0.0.1 port 161 only; 0 or -1. */
int snmpLoopbackSockInit(int mode);
/* One socket each, with the request socket's buffers; 0 or -1 (closed, failure logged). */
int snmpNovellIoInit(void);
int snmpAppleIoInit(void);
int snmpLlcIoInit(void);
/* 120 adds, 121 removes the protocol-state filters; -1 when all five failed or for another
 * command. */
int snmpRegNotification(int command);
/* 1 when bytes 3 to 6 of the packet are those of QV_CANONICAL_HEADER. */
int headerComparison(const uint8_t *packet);
int snmpRlmtInit(void);
/* The receive loop returns within a tenth of a second (tests: "tSnmpd" then ends by itself
 * and is not deleted while it waits in select). */
void snmpIoStop(void);

#ifdef __cplusplus
}

/* The transport kinds, as the engine's transport cookie carries them (an int). */
enum class SnmpTransport : int32_t {
    Ipv4 = 1,
    Ipx = 2,
    AppleTalk = 3,
    LinkLevel = 4,
    Ipv6 = 5,
    Ipv4Trap = 6,
    Ipv6Trap = 7,
};
#endif
#endif
