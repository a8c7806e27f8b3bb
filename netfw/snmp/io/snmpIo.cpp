// The agent's transports and request loop: the IP request and trap sockets, the receive loop
// of "tSnmpd" that hands each request to one of four workers, the output routine of the engine,
// and the reactions to the configuration changes that switch the agent or a protocol family.
#include "snmpIoLib.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dmKeys0A.h"
#include "dmKeys43.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "msgQLib.h"
#include "nmLib.h"
#include "pmlProxy.h"
#include "selectLib.h"
#include "snmpAgent.h"
#include "snmpAgentShared.h"
#include "snmpIo.h"
#include "snmpLeaf.h"
#include "snmpMib2.h"
#include "snmpPrivMib.h"
#include "snmpTrapDest.h"
#include "snmpTrapd.h"
#include "snmpV3.h"
#include "sockLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "zvStop.h"
#include "dmKeys09.h"
#include "dmKeys0C.h"

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};

int snmpSocket = -1, snmpNovellSocket = -1, snmpAppleSocket = -1, snmpLlcSocket = -1, snmpSocketV6 = -1;
int snmpTrapSocketv4 = -1, snmpTrapSocketv6 = -1;
uint32_t snmpIpCounter, snmpNovellCounter, snmpAppleCounter, snmpLlcCounter, snmpSendOKCounter, snmpSendErrorCounter;
uint32_t snmpV3EngineBoots;
int fhNM = -1;

const uint8_t QV_CANONICAL_HEADER[7] = {0x00, 0x00, 0x00, 0x16, 0x5A, 0x16, 0x5A};

namespace {

constexpr uint16_t kRequestPort = 161, kTrapPort = 30000;
constexpr uint32_t kMacAddressKey = cKeyFpMacAddress; // cKeyFpMacAddress
constexpr uint32_t kLaaRestartKey = cKeyFpLAARestart; // cKeyFpLAARestart
constexpr uint32_t kNovState = cKeySuNOVState, kDlcState = cKeySuDLCState, kAtkState = cKeySuATKState;
constexpr uint32_t kTcpAck = cKeySuTCPStateAck, kIpv6Ack = cKeySuIPv6StateAck, kNovAck = cKeySuNOVStateAck,
                   kAtkAck = cKeySuATKStateAck, kDlcAck = cKeySuDLCStateAck;
constexpr uint8_t kLlcMark = 13;
constexpr uint8_t kLlcSap = 0xF8;
constexpr uint16_t kNovellSocket = 0x900F;

struct RlmtReq {
    int32_t length;
    uint8_t packet[SNMP_MAX_PACKET];
    uint8_t sender[16];
    uint8_t local[16];
    uint8_t sender6[28];
    uint8_t local6[28];
    int32_t kind; // the engine's transport cookie: a SnmpTransport
};

SEM_ID snmpEnDisSem;
SEM_ID snmpRlmtReqSem;
SEM_ID snmpRlmtAckSem;
RlmtReq rlmtReq;
int g_linkLocalScope; // 0 until looked up
volatile int g_stop;
// The loop's stop pipe: snmpIoStop (tests) writes it, so that the loop's select waits for ever as
// the card's does, with no time-out armed on each call.
constexpr const char *kStopPipe = "/pipe/snmpIoStop";
int g_stopPipe = -1;

struct Protocol {
    uint32_t key;
    const char *name;
};
const Protocol kProtocols[] = {
    {cKeySuTCPState, "cKeySuTCPState"}, {cKeySuIPv6State, "cKeySuIPv6State"}, {kNovState, "cKeySuNOVState"},
    {kAtkState, "cKeySuATKState"},      {kDlcState, "cKeySuDLCState"},
};

uint16_t netPort(uint16_t port) { return (uint16_t)(port >> 8 | port << 8); }

bool isV6(SnmpTransport kind) { return kind == SnmpTransport::Ipv6 || kind == SnmpTransport::Ipv6Trap; }

// The local address of each transport's socket, asked of the socket once: it is bound once, so
// every datagram it takes has the same. Forgotten when the socket is closed.
struct LocalName {
    int socket; // -1: none asked yet
    uint8_t bytes[28];
};
LocalName g_localNames[8] = {{-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}};

void closeSocket(int *s)
{
    if (*s >= 0) {
        for (LocalName &name : g_localNames)
            if (name.socket == *s)
                name.socket = -1;
        close(*s);
    }
    *s = -1;
}

// The local address of the socket of one transport into local (28 bytes; zero when the socket
// cannot tell it).
void localName(int s, SnmpTransport kind, uint8_t *local)
{
    memset(local, 0, 28);
    unsigned index = static_cast<unsigned>(kind);
    if (index >= sizeof g_localNames / sizeof g_localNames[0])
        return;
    LocalName &name = g_localNames[index];
    if (name.socket != s) {
        memset(name.bytes, 0, sizeof name.bytes);
        rtos_socklen_t length = isV6(kind) ? 28 : 16;
        if (rtosGetsockname(s, (struct rtos_sockaddr *)name.bytes, &length) != 0)
            return;
        name.socket = s;
    }
    memcpy(local, name.bytes, 28);
}

bool bind4(int s, uint32_t address, uint16_t port)
{
    struct rtos_sockaddr_in a = {};
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    a.sin_port = netPort(port);
    a.sin_addr.s_addr = address;
    return rtosBind(s, (struct rtos_sockaddr *)&a, sizeof a) == 0;
}

bool bind6(int s, uint16_t port)
{
    struct rtos_sockaddr_in6 a = {};
    a.sin6_len = sizeof a;
    a.sin6_family = RTOS_AF_INET6;
    a.sin6_port = netPort(port);
    return rtosBind(s, (struct rtos_sockaddr *)&a, sizeof a) == 0;
}

bool bufferSize(int s, int option, int size)
{
    return rtosSetsockopt(s, RTOS_SOL_SOCKET, option, &size, sizeof size) == 0;
}

// IPv6 sockets carry IPv6 only: the IPv4 ones have their own port 161 and 30000.
void v6Only(int s)
{
    int on = 1;
    rtosSetsockopt(s, RTOS_IPPROTO_IPV6, RTOS_IPV6_V6ONLY, &on, sizeof on);
}

// The IPv4 part of snmpIoInit; false when a socket could not be made or bound.
bool openIpv4(int *running)
{
    snmpSocket = rtosSocket(RTOS_AF_INET, RTOS_SOCK_DGRAM, 0);
    if (snmpSocket < 0) {
        snmpdLog(1, "Unable to open socket\n");
        return false;
    }
    if (!bufferSize(snmpSocket, RTOS_SO_SNDBUF, 8192)) {
        snmpdLog(2, "setsockopt failed\n");
        closeSocket(&snmpSocket);
        return false;
    }
    *running *= 2;
    bufferSize(snmpSocket, RTOS_SO_RCVBUF, *running);
    if (!bind4(snmpSocket, 0, kRequestPort)) {
        snmpdLog(1, "Can't bind server socket\n");
        closeSocket(&snmpSocket);
        return false;
    }
    snmpTrapSocketv4 = rtosSocket(RTOS_AF_INET, RTOS_SOCK_DGRAM, 0);
    if (snmpTrapSocketv4 < 0) {
        snmpdLog(1, "Unable to open IPv4 socket for sending out traps\n");
        return false;
    }
    if (!bufferSize(snmpTrapSocketv4, RTOS_SO_SNDBUF, *running)) {
        snmpdLog(2, "setsockopt call for SNMP IPv4 Trap socket failed\n");
        closeSocket(&snmpTrapSocketv4);
        return true; // the IPv6 part still runs
    }
    if (!bind4(snmpTrapSocketv4, 0, kTrapPort)) {
        snmpdLog(1, "Cannot bind SNMP IPv4 Trap Client Socket\n");
        closeSocket(&snmpTrapSocketv4);
        return false;
    }
    return true;
}

bool openIpv6(int *running)
{
    snmpSocketV6 = rtosSocket(RTOS_AF_INET6, RTOS_SOCK_DGRAM, 0);
    if (snmpSocketV6 < 0) {
        snmpdLog(1, "Unable to open IPV6 socket\n");
        return false;
    }
    v6Only(snmpSocketV6);
    *running *= 2;
    bufferSize(snmpSocketV6, RTOS_SO_RCVBUF, *running);
    if (!bind6(snmpSocketV6, kRequestPort)) {
        snmpdLog(1, "Can't bind IPV6 server socket\n");
        closeSocket(&snmpSocketV6);
        return false;
    }
    snmpTrapSocketv6 = rtosSocket(RTOS_AF_INET6, RTOS_SOCK_DGRAM, 0);
    if (snmpTrapSocketv6 < 0) {
        snmpdLog(1, "Unable to open IPv6 socket for sending out traps\n");
        return true;
    }
    v6Only(snmpTrapSocketv6);
    if (!bufferSize(snmpTrapSocketv6, RTOS_SO_SNDBUF, *running)) {
        snmpdLog(2, "setsockopt call for SNMP IPv6 Trap socket failed\n");
        closeSocket(&snmpTrapSocketv6);
        return true;
    }
    if (!bind6(snmpTrapSocketv6, kTrapPort)) {
        snmpdLog(1, "Cannot bind SNMP IPv6 Trap Client Socket\n");
        closeSocket(&snmpTrapSocketv6);
    }
    return true;
}

// Opens one socket of the IPX, AppleTalk or link-level family with the request socket's
// buffers and binds it: 0, or with the handle -1 and the failure logged -1 (not opened) or -2
// (not bound).
int openFamily(int *handle, int family, const struct rtos_sockaddr *address, rtos_socklen_t length,
               const char *openFailure, const char *bindFailure)
{
    closeSocket(handle);
    *handle = rtosSocket(family, RTOS_SOCK_DGRAM, 0);
    if (*handle < 0) {
        snmpdLog(1, "%s", openFailure);
        *handle = -1;
        return -1;
    }
    if (!bufferSize(*handle, RTOS_SO_SNDBUF, 8192)) {
        snmpdLog(2, "setsockopt failed\n");
        closeSocket(handle);
        return -1;
    }
    bufferSize(*handle, RTOS_SO_RCVBUF, 16384);
    if (rtosBind(*handle, address, length) != 0) {
        snmpdLog(1, "%s", bindFailure);
        closeSocket(handle);
        return -2;
    }
    return 0;
}

void closeIpv4()
{
    closeSocket(&snmpSocket);
    closeSocket(&snmpTrapSocketv4);
}

void closeIpv6()
{
    closeSocket(&snmpSocketV6);
    closeSocket(&snmpTrapSocketv6);
}

void closeAll()
{
    closeIpv4();
    closeIpv6();
    closeSocket(&snmpNovellSocket);
    closeSocket(&snmpAppleSocket);
    closeSocket(&snmpLlcSocket);
}

// The index of the first interface that is not the loopback, looked up once.
int linkLocalScope()
{
    if (g_linkLocalScope == 0) {
        char name[32];
        for (unsigned i = 1; i < 256; i++) {
            if (rtosIf_indextoname(i, name) == nullptr)
                continue;
            if (strcmp(name, "lo") != 0 && strcmp(name, "lo0") != 0) {
                g_linkLocalScope = (int)i;
                break;
            }
        }
    }
    return g_linkLocalScope;
}

int snmpRlmtProcess(int, int, int, int, int, int, int, int, int, int)
{
    static_assert(sizeof(RlmtReq) < 4096, "one request record");
    RlmtReq *copy = (RlmtReq *)snmpdMemoryAlloc(sizeof(RlmtReq));
    if (copy == nullptr)
        return -1;
    for (;;) {
        semTake(snmpRlmtReqSem, -1);
        memcpy(copy, &rlmtReq, sizeof rlmtReq);
        semGive(snmpRlmtAckSem);
        bool v6 = isV6(static_cast<SnmpTransport>(copy->kind));
        snmpdPktProcess(copy->length, copy->packet, v6 ? copy->sender6 : copy->sender, v6 ? copy->local6 : copy->local,
                        &copy->kind);
    }
}

int readNumber(uint32_t key, uint32_t *value) { return dmGetUint32(key, value, 0); }

void acknowledge(uint32_t key) { dmIncrement(key, 1, 0); }

// Disabled: requests from the card itself only.
void disable()
{
    snmpRegNotification(121);
    semGive(snmpEnDisSem);
    taskDelay(sysClkRateGet() / 10);
    semTake(snmpEnDisSem, -1);
    closeAll();
    semGive(snmpEnDisSem);
    snmpLoopbackSockInit(1);
    semTake(snmpEnDisSem, -1);
}

// Enabled again: every transport its protocol state allows; false when nothing could be opened
// or registered.
bool reopen()
{
    closeIpv4();
    closeIpv6();
    bool registered = snmpRegNotification(120) == 0;
    semGive(snmpEnDisSem);
    bool v4 = snmpIoInit(1) == 0;
    bool v6 = snmpIoInit(2) == 0;
    bool nov = snmpNovellSocket >= 0 || snmpNovellIoInit() == 0;
    bool atk = snmpAppleSocket >= 0 || snmpAppleIoInit() == 0;
    bool llc = snmpLlcSocket >= 0;
    if (!llc) {
        taskDelay(3 * sysClkRateGet());
        llc = snmpLlcIoInit() == 0;
    }
    semTake(snmpEnDisSem, -1);
    return registered || v4 || v6 || nov || atk || llc;
}

// One change record; returns false when the loop is to end.
bool onChange(const NmRecord &change)
{
    semTake(snmpEnDisSem, -1);
    bool go = true;
    uint32_t value = change.value;
    if (change.key == cKeySuTCPState) {
        closeIpv4();
        if (value == 1) {
            semGive(snmpEnDisSem);
            snmpIoInit(1);
            semTake(snmpEnDisSem, -1);
        }
        acknowledge(kTcpAck);
    } else if (change.key == cKeySuIPv6State) {
        closeIpv6();
        if (value == 1) {
            semGive(snmpEnDisSem);
            snmpIoInit(2);
            semTake(snmpEnDisSem, -1);
        }
        acknowledge(kIpv6Ack);
    } else if (change.key == kNovState || change.key == kAtkState || change.key == kDlcState) {
        int *s = change.key == kNovState   ? &snmpNovellSocket
                 : change.key == kAtkState ? &snmpAppleSocket
                                           : &snmpLlcSocket;
        closeSocket(s);
        if (value == 1) {
            semGive(snmpEnDisSem);
            if (change.key == kNovState)
                snmpNovellIoInit();
            else if (change.key == kAtkState)
                snmpAppleIoInit();
            else
                snmpLlcIoInit();
            semTake(snmpEnDisSem, -1);
        }
        acknowledge(change.key == kNovState ? kNovAck : change.key == kAtkState ? kAtkAck : kDlcAck);
    } else if (change.key == cKeySnmpLaaChanging) {
        semGive(snmpEnDisSem);
        taskDelay(sysClkRateGet());
        semTake(snmpEnDisSem, -1);
        uint8_t mac[6];
        if (dmGetStruct(cKeySnmpLaaChanging, mac, sizeof mac, 0) == 6)
            dmSetStruct(kMacAddressKey, mac, sizeof mac, 0);
    } else if (change.key == mirlKeyFipsMode) {
        uint32_t algorithm = 0, account = 4;
        if (value == 1) {
            algorithm = 3;
        } else {
            if (readNumber(cKeySnmpV3AccountState, &account) < 0)
                account = 4;
            algorithm = account == 0 ? 2 : 0;
        }
        if (algorithm != 0) {
            dmSetUint32(cKeySnmpV3AuthAlgorithm, algorithm, 0);
            dmSetUint32(cKeySnmpV3PrivAlgorithm, algorithm, 0);
        }
    } else if (change.key == cKeySNMPEnableDisable || change.key == kLaaRestartKey ||
               change.key == mirlKeyTcpConfigTCPIPState || change.key == kMacAddressKey) {
        uint32_t enabled = 0;
        if (readNumber(cKeySNMPEnableDisable, &enabled) >= 0) {
            if (change.key == mirlKeyTcpConfigTCPIPState && (value == 0 || enabled == 0)) {
                // nothing to do
            } else if (change.key == kMacAddressKey || enabled != 1) {
                disable();
            } else if (!reopen()) {
                lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                          "SNMP unable to create any sockets or register for notification");
                lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__,
                          "SNMP unable to create any sockets or register for notification");
                go = false;
            }
        }
    } else {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "SNMP received notification on an unknown key");
    }
    semGive(snmpEnDisSem);
    return go;
}

// Receives one datagram of a socket into the request record and hands it to a worker.
void serve(int s, SnmpTransport kind)
{
    static uint8_t packet[SNMP_MAX_PACKET + 1]; // one receive loop; one byte more tells a longer one
    static const char *const kFailures[] = {nullptr,
                                            "recvfrom snmpTCPSocket failed errno=%x",
                                            "recvfrom snmpNovellSocket failed errno=%x",
                                            "recvfrom snmpAppleSocket failed errno=%x",
                                            "recvfrom snmpLlcSocket failed errno=%x",
                                            "recvfrom snmpV6TCPSocket failed errno=%x",
                                            "recvfrom snmpTrapSocketv4 failed errno=%x",
                                            "recvfrom snmpTrapSocketv6 failed errno=%x"};
    bool v6 = isV6(kind);
    uint8_t from[28] = {}, local[28] = {};
    rtos_socklen_t fromLength = v6 ? 28 : 16;
    int n = rtosRecvfrom(s, packet, sizeof packet, 0, (struct rtos_sockaddr *)from, &fromLength);
    if (n < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, kFailures[static_cast<int>(kind)], errnoGet());
        return;
    }
    if (n > SNMP_MAX_PACKET) {
        snmpdLog(2, "datagram of more than %d bytes dropped\n", SNMP_MAX_PACKET);
        return;
    }
    localName(s, kind, local);
    switch (kind) {
    case SnmpTransport::Ipv4:
    case SnmpTransport::Ipv6:
    case SnmpTransport::Ipv4Trap:
    case SnmpTransport::Ipv6Trap:
        __atomic_fetch_add(&snmpIpCounter, 1, __ATOMIC_RELAXED);
        snmpdLog(3, "Received packet Ip...\n");
        break;
    case SnmpTransport::Ipx:
        __atomic_fetch_add(&snmpNovellCounter, 1, __ATOMIC_RELAXED);
        snmpdLog(3, "Received packet Novell...\n");
        break;
    case SnmpTransport::AppleTalk:
        __atomic_fetch_add(&snmpAppleCounter, 1, __ATOMIC_RELAXED);
        snmpdLog(3, "Received packet Apple...\n");
        break;
    default:
        __atomic_fetch_add(&snmpLlcCounter, 1, __ATOMIC_RELAXED);
        snmpdLog(3, "Received packet Llc...\n");
        break;
    }
    rlmtReq.length = n;
    memcpy(rlmtReq.packet, packet, (size_t)n);
    if (v6) {
        memcpy(rlmtReq.sender6, from, 28);
        memcpy(rlmtReq.local6, local, 28);
    } else {
        memcpy(rlmtReq.sender, from, 16);
        memcpy(rlmtReq.local, local, 16);
        if (kind == SnmpTransport::LinkLevel && n > 7 && headerComparison(rlmtReq.packet)) {
            rlmtReq.length = n - 7;
            memmove(rlmtReq.packet, rlmtReq.packet + 7, (size_t)(n - 7));
            rlmtReq.local[15] = kLlcMark;
        }
    }
    rlmtReq.kind = static_cast<int32_t>(kind);
    semGive(snmpRlmtReqSem);
    semTake(snmpRlmtAckSem, -1);
}

void addFilter(uint32_t key, const char *failure)
{
    if (fhNM < 0 || ioctl(fhNM, FIONMADDFILTER, (int)key) != 0) {
        if (failure != nullptr)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s", failure);
    }
}

} // namespace

extern "C" {

int headerComparison(const uint8_t *packet) { return memcmp(packet + 3, QV_CANONICAL_HEADER + 3, 4) == 0 ? 1 : 0; }

int snmpIoInit(int mode)
{
    semTake(snmpEnDisSem, -1);
    int running = 8192, result = 0;
    if (mode == 1 || mode == 4) {
        if (!openIpv4(&running)) {
            result = -1;
            mode = 0; // a failed IPv4 part ends the call before IPv6
        }
    }
    if (mode == 2 || mode == 4) {
        if (!openIpv6(&running))
            result = -1;
    }
    semGive(snmpEnDisSem);
    return result;
}

int snmpLoopbackSockInit(int mode)
{
    if (mode != 1 && mode != 4)
        return -1;
    semTake(snmpEnDisSem, -1);
    int result = 0;
    snmpSocket = rtosSocket(RTOS_AF_INET, RTOS_SOCK_DGRAM, 0);
    if (snmpSocket < 0) {
        snmpdLog(1, "Unable to open socket\n");
        result = -1;
    } else if (!bind4(snmpSocket, 0x0100007Fu, kRequestPort)) { // 127.0.0.1, network order
        snmpdLog(1, "Can't bind server socket\n");
        closeSocket(&snmpSocket);
        result = -1;
    }
    semGive(snmpEnDisSem);
    return result;
}

int snmpNovellIoInit(void)
{
    semTake(snmpEnDisSem, -1);
    struct rtos_sockaddr_ipx a = {};
    a.sipx_len = sizeof a;
    a.sipx_family = RTOS_AF_IPX;
    a.sipx_port = netPort(kNovellSocket);
    int result = openFamily(&snmpNovellSocket, RTOS_AF_IPX, (const struct rtos_sockaddr *)&a, sizeof a,
                            "Unable to open Novell socket\n", "Can't bind Novell server socket\n");
    if (result == -2)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "SNMP unable to bind to Novell Socket");
    semGive(snmpEnDisSem);
    return result == 0 ? 0 : -1;
}

int snmpAppleIoInit(void)
{
    semTake(snmpEnDisSem, -1);
    // the agent's AppleTalk address: 20 bytes, DDP socket 8
    uint8_t a[20] = {};
    a[0] = 4;
    a[1] = RTOS_AF_APPLETALK;
    a[7] = 8;
    int result = openFamily(&snmpAppleSocket, RTOS_AF_APPLETALK, (const struct rtos_sockaddr *)a, sizeof a,
                            "Can't open SNMP Apple socket\n", "Can't open SNMP Apple socket\n");
    semGive(snmpEnDisSem);
    return result == 0 ? 0 : -1;
}

int snmpLlcIoInit(void)
{
    semTake(snmpEnDisSem, -1);
    struct rtos_sockaddr_llc a = {};
    a.sllc_len = sizeof a;
    a.sllc_family = RTOS_AF_LLC;
    a.sllc_sap = kLlcSap;
    int result = -1;
    if (dmGetStruct(kMacAddressKey, a.sllc_mac, sizeof a.sllc_mac, 0) != (int)sizeof a.sllc_mac) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "dmGetStruct failed for cKeyFpMacAddress");
        closeSocket(&snmpLlcSocket);
    } else {
        result = openFamily(&snmpLlcSocket, RTOS_AF_LLC, (const struct rtos_sockaddr *)&a, sizeof a,
                            "Can't open SNMP Llc socket\n", "Can't open SNMP Llc socket\n");
    }
    semGive(snmpEnDisSem);
    return result == 0 ? 0 : -1;
}

int snmpRegNotification(int command)
{
    if (command != FIONMADDFILTER && command != FIONMDELFILTER)
        return -1;
    int failed = 0;
    for (const Protocol &p : kProtocols) {
        if (fhNM < 0 || ioctl(fhNM, command, (int)p.key) != 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Unable to register for notification on %s", p.name);
            failed++;
        }
    }
    return failed == 5 ? -1 : 0;
}

int snmpRlmtInit(void)
{
    snmpRlmtReqSem = semBCreate(0, 0);
    if (snmpRlmtReqSem == nullptr)
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "semBCreate(snmpRlmtReqSem) failed");
    snmpRlmtAckSem = semBCreate(0, 0);
    if (snmpRlmtAckSem == nullptr)
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "semBCreate(snmpRlmtAckSem) failed");
    int result = 0;
    for (int i = 0; i < 4; i++) {
        char name[16];
        snprintf(name, sizeof name, "snmpw%d", i);
        if (taskSpawn(name, 70, 0, 14000, snmpRlmtProcess, i, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1) {
            lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "worker taskCreate failed");
            result = -1;
        }
    }
    return result;
}

int snmpIoWrite(void *cookie, const uint8_t *bytes, int length, const void *destination, const void *local)
{
    if (cookie == nullptr || destination == nullptr || bytes == nullptr || length < 0)
        return -1;
    SnmpTransport kind = static_cast<SnmpTransport>(*(const int *)cookie);
    semTake(snmpEnDisSem, -1);
    int s;
    switch (kind) {
    case SnmpTransport::Ipv4: s = snmpSocket; break;
    case SnmpTransport::Ipx: s = snmpNovellSocket; break;
    case SnmpTransport::AppleTalk: s = snmpAppleSocket; break;
    case SnmpTransport::LinkLevel: s = snmpLlcSocket; break;
    case SnmpTransport::Ipv6: s = snmpSocketV6; break;
    case SnmpTransport::Ipv4Trap: s = snmpTrapSocketv4; break;
    case SnmpTransport::Ipv6Trap: s = snmpTrapSocketv6; break;
    default: s = -1; break;
    }
    int sent = -1;
    if (s >= 0) {
        if (kind == SnmpTransport::LinkLevel && local != nullptr && ((const uint8_t *)local)[15] == kLlcMark) {
            static uint8_t framed[2048];
            // the header and the message fit the 2048-byte frame buffer, or nothing is sent
            if (length + 7 <= (int)sizeof framed) {
                memcpy(framed, QV_CANONICAL_HEADER, 7);
                memcpy(framed + 7, bytes, (size_t)length);
                sent = rtosSendto(s, framed, (size_t)length + 7, 0, (const struct rtos_sockaddr *)destination, 16);
            }
        } else if (isV6(kind)) {
            struct rtos_sockaddr_in6 to;
            memcpy(&to, destination, sizeof to);
            if (to.sin6_addr.s6_bytes[0] == 0xFE && (to.sin6_addr.s6_bytes[1] & 0xC0) == 0x80)
                to.sin6_scope_id = (uint32_t)linkLocalScope();
            sent = rtosSendto(s, bytes, (size_t)length, 0, (const struct rtos_sockaddr *)&to, sizeof to);
        } else {
            sent = rtosSendto(s, bytes, (size_t)length, 0, (const struct rtos_sockaddr *)destination, 16);
        }
        if (sent >= 0) {
            __atomic_fetch_add(&snmpSendOKCounter, 1, __ATOMIC_RELAXED);
            snmpdLog(3, "Packet transmitted...\n");
        } else {
            snmpdLog(3, "Packet not transmitted...\n");
            __atomic_fetch_add(&snmpSendErrorCounter, 1, __ATOMIC_RELAXED);
        }
    }
    semGive(snmpEnDisSem);
    snmpAbortTmSession(); // a request whose sets were not committed leaves no session behind
    return sent;
}

void snmpIoClose(void)
{
    if (snmpEnDisSem != nullptr)
        semTake(snmpEnDisSem, -1);
    closeAll();
    if (snmpEnDisSem != nullptr)
        semGive(snmpEnDisSem);
}

void snmpIoStop(void)
{
    g_stop = 1;
    if (g_stopPipe >= 0)
        write(g_stopPipe, "s", 1);
    trapdStop();
}

int snmpIoMain(void)
{
    snmpSocket = snmpNovellSocket = snmpAppleSocket = snmpLlcSocket = snmpSocketV6 = -1;
    snmpTrapSocketv4 = snmpTrapSocketv6 = -1;
    for (LocalName &name : g_localNames)
        name.socket = -1;
    g_stop = 0;
    snmpEnDisSem = semMCreate(0);
    if (snmpEnDisSem == nullptr)
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Cannot allocate an enable/disable sync semaphore");
    if (snmpDmInit() == 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "snmpDmInit failed");
    snmpdValidateInstall(snmpIoCommunityValidate, snmpIoAddressValidate);
    snmpdPostSetInstall(snmpHookPostSet);
    snmpAccessInit();
    snmpMib2SystemGroupInit();
    snmpMib2InterfacesGroupInit();
    snmpMib2LayerGroupsInit();
    snmpMib2LayerTablesInit();
    snmpMib2AtportTableInit();
    snmpPaeMibInit();
    snmpTrapDestMibInit();
    snmpInetTrapMibInit();
    snmpMib2SnmpGroupInit();
    snmpPrivStatusInit();
    snmpPrivCrcInit();
    snmpPrivControlInit();
    snmpPrivIeeeInit();
    snmpPrivConfigInit();
    snmpPrivTcpInit();
    snmpPrivPortMonitorInit();
    snmpPrivSecurityInit();
    pmlProxyInit();
    fhNM = open(NM_DEVICE_NAME, 0, 0);
    if (fhNM < 0)
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "Unable to open a file to Notification Manager");
    bool enableFilter = fhNM >= 0 && ioctl(fhNM, FIONMADDFILTER, (int)cKeySNMPEnableDisable) == 0;
    uint32_t enabled = 1;
    if (dmGetUint32(cKeySNMPEnableDisable, &enabled, 0) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "dmGet on cKeySNMPEnableDisable Failed");
        enabled = 1;
    }
    addFilter(mirlKeyFipsMode, nullptr);
    addFilter(cKeySnmpLaaChanging, nullptr);
    addFilter(kMacAddressKey, "Unable to register for notification on cKeyFpMacAddress");
    addFilter(kLaaRestartKey, "Unable to register for notification on cKeyFpLAARestart");
    addFilter(mirlKeyTcpConfigTCPIPState, "Unable to register for notification on mirlKeyTcpConfigTCPIPState");
    if (enabled == 0) {
        snmpLoopbackSockInit(1);
    } else {
        bool registered = snmpRegNotification(120) == 0;
        bool v4 = snmpIoInit(1) == 0;
        uint32_t ipv6 = 0;
        bool v6 = dmGetUint32(cKeySuIPv6State, &ipv6, 0) >= 0 && ipv6 == 1 && snmpIoInit(2) == 0;
        if (!registered && !enableFilter && !v4 && !v6) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                      "SNMP unable to create any sockets or register for notification");
            return -1;
        }
    }
    snmpRlmtInit();
    trapdInit();
    // SNMPv3: the engine-boots count, then the engine ID, contexts and stored tables
    uint32_t boots = 0;
    if (dmGetUint32(cKeySnmpV3EngineBoots, &boots, 0) >= 0) {
        if (boots < 2147483647u)
            boots++;
        if (dmSetUint32(cKeySnmpV3EngineBoots, boots, 0) < 0)
            boots = 1;
    } else {
        boots = 1;
    }
    snmpV3EngineBoots = boots;
    snmpV3InitEngineId();
    snmpdV3MibRegister();
    snmpV3InitContextTable();
    snmpV3LoadViews();
    snmpV3LoadSecToGroup();
    snmpV3LoadAccess();
    snmpV3LoadUsmUser();
    snmpV3LoadTargetAddr();
    snmpV3LoadTargetParams();
    snmpV3LoadNotify();
    snmpV3LoadNotifyFilterProfile();
    snmpV3LoadNotifyFilter();
    snmpdInitFinish(snmpPrivRelease);
    snmpdInformReplyInstall(informReply);
    registerDataObjectsWithTM();
    if (g_stopPipe < 0) {
        pipeDevCreate(kStopPipe, 4, 1);
        g_stopPipe = open(kStopPipe, O_RDWR, 0);
    }
    for (int left = 4; g_stopPipe >= 0 && left > 0; left--) { // what an earlier run's stop left
        SelFdSet set = {};
        set.bits[g_stopPipe / 32] |= 1u << (g_stopPipe % 32);
        struct timeval none = {0, 0};
        char byte;
        if (select(g_stopPipe + 1, (fd_set *)&set, nullptr, nullptr, &none) <= 0 || read(g_stopPipe, &byte, 1) <= 0)
            break;
    }
    snmpdLog(3, "Waiting for input...\n");

    for (;;) {
        SelFdSet set = {};
        // the trap sockets bring the Responses to the card's informs
        int fds[9] = {snmpSocket,       snmpSocketV6,  snmpNovellSocket,
                      snmpAppleSocket,  snmpLlcSocket, snmpTrapSocketv4,
                      snmpTrapSocketv6, fhNM,          g_stopPipe};
        int width = 0;
        for (int fd : fds) {
            if (fd < 0)
                continue;
            set.bits[fd / 32] |= 1u << (fd % 32);
            if (fd + 1 > width)
                width = fd + 1;
        }
        int ready = select(width, (fd_set *)&set, nullptr, nullptr, nullptr);
        if (g_stop)
            return 0;
        if (ready <= 0)
            continue;
        // every ready descriptor in this order, so that no family starves another
        static const SnmpTransport kinds[7] = {
            SnmpTransport::Ipv4,      SnmpTransport::Ipv6,     SnmpTransport::Ipx,     SnmpTransport::AppleTalk,
            SnmpTransport::LinkLevel, SnmpTransport::Ipv4Trap, SnmpTransport::Ipv6Trap};
        bool served = false;
        for (int i = 0; i < 8; i++) { // the stop pipe is only there to end the wait
            int fd = fds[i];
            if (fd < 0 || !(set.bits[fd / 32] & (1u << (fd % 32))))
                continue;
            served = true;
            if (i < 7) {
                serve(fd, kinds[i]);
                continue;
            }
            NmRecord change;
            if (read(fhNM, &change, sizeof change) == (int)sizeof change && !onChange(change))
                return -1;
        }
        if (!served)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "SNMP received notification on an unknown file descriptor");
    }
}

} // extern "C"
