// The test agent's transports (card firmware code): the request socket on UDP port 161 and
// the trap socket on UDP port 30000, read by the receive loop in "tSnmpd", which hands each
// datagram to the engine; the engine's replies and the traps leave through snmpIoWrite.
// Responses that reach the trap socket (to informs) go to the engine as well.
#include "testAgent.h"

#include <string.h>
#include <unistd.h>

#include "iosLib.h"
#include "selectLib.h"
#include "sockLib.h"
#include "vslSemLib.h"

#include "snmpEngine.h"
#include "snmpIo.h"

namespace {

int g_request = -1;
int g_trap = -1;
SEM_ID g_ready;
int g_readyState; // 1 open, -1 failed
int g_stop;

int openUdp(uint16_t port)
{
    int s = rtosSocket(RTOS_AF_INET, RTOS_SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    struct rtos_sockaddr_in a = {};
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    a.sin_port = (uint16_t)((port >> 8) | (port << 8));
    if (rtosBind(s, (struct rtos_sockaddr *)&a, sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

void announce(int state)
{
    g_readyState = state;
    if (g_ready != nullptr)
        semGive(g_ready);
}

} // namespace

void testAgentStop(void) { __atomic_store_n(&g_stop, 1, __ATOMIC_SEQ_CST); }

int testAgentPrepare(void)
{
    g_readyState = 0;
    g_stop = 0;
    if (g_ready == nullptr)
        g_ready = semBCreate(0, 0);
    return g_ready != nullptr ? 0 : -1;
}

int testAgentWaitReady(int ticks)
{
    if (g_ready == nullptr || semTake(g_ready, ticks) != 0)
        return -1;
    return g_readyState == 1 ? 0 : -1;
}

int snmpIoMain(void)
{
    g_request = openUdp(161);
    g_trap = openUdp(30000);
    if (g_request < 0 || g_trap < 0) {
        snmpIoClose();
        announce(-1);
        return -1;
    }
    announce(1);
    static uint8_t packet[SNMP_MAX_PACKET]; // one receive loop
    while (!__atomic_load_n(&g_stop, __ATOMIC_SEQ_CST)) {
        SelFdSet set = {};
        int socks[2] = {g_request, g_trap};
        int width = 0;
        for (int s : socks) {
            if (s < 0)
                return -1;
            set.bits[s / 32] |= 1u << (s % 32);
            if (s + 1 > width)
                width = s + 1;
        }
        struct timeval wait = {0, 100000}; // looks at the stop request ten times a second
        if (select(width, (fd_set *)&set, nullptr, nullptr, &wait) <= 0)
            continue;
        for (int i = 0; i < 2; i++) {
            int s = socks[i];
            if (!(set.bits[s / 32] & (1u << (s % 32))))
                continue;
            struct rtos_sockaddr_in from = {}, local = {};
            rtos_socklen_t fromLength = sizeof from, localLength = sizeof local;
            int n = rtosRecvfrom(s, packet, sizeof packet, 0, (struct rtos_sockaddr *)&from, &fromLength);
            if (n < 0)
                continue;
            rtosGetsockname(s, (struct rtos_sockaddr *)&local, &localLength);
            int kind = i == 0 ? 1 : 6;
            snmpdPktProcess(n, packet, &from, &local, &kind);
        }
    }
    return 0;
}

int snmpIoWrite(void *cookie, const uint8_t *bytes, int length, const void *destination, const void *)
{
    if (cookie == nullptr || destination == nullptr)
        return -1;
    int kind = *(const int *)cookie;
    int s = kind == 1 ? g_request : kind == 6 ? g_trap : -1;
    if (s < 0)
        return -1;
    return rtosSendto(s, bytes, (size_t)length, 0, (const struct rtos_sockaddr *)destination, 16);
}

void snmpIoClose(void)
{
    if (g_request >= 0)
        close(g_request);
    if (g_trap >= 0)
        close(g_trap);
    g_request = g_trap = -1;
}
