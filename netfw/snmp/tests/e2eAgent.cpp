// The end-to-end test's transport (card firmware code): the request socket on UDP port 161 of
// every address, read by the receive loop in "tSnmpd", which hands each datagram to the engine;
// replies leave through snmpIoWrite, which also ends a configuration session left open. The
// agent's own transports replace this once they exist.
#include "e2eAgent.h"

#include <unistd.h>

#include "selectLib.h"
#include "snmpIo.h"
#include "snmpLeaf.h"
#include "sockLib.h"
#include "vslSemLib.h"

namespace {

int g_socket = -1;
SEM_ID g_ready;
int g_state; // 1 open, -1 failed
int g_stop;

} // namespace

int e2eAgentPrepare(void)
{
    g_state = 0;
    __atomic_store_n(&g_stop, 0, __ATOMIC_SEQ_CST);
    if (g_ready == nullptr)
        g_ready = semBCreate(0, 0);
    return g_ready != nullptr ? 0 : -1;
}

int e2eAgentWaitReady(int ticks)
{
    if (g_ready == nullptr || semTake(g_ready, ticks) != 0)
        return -1;
    return g_state == 1 ? 0 : -1;
}

void e2eAgentStop(void) { __atomic_store_n(&g_stop, 1, __ATOMIC_SEQ_CST); }

int snmpIoMain(void)
{
    g_socket = rtosSocket(RTOS_AF_INET, RTOS_SOCK_DGRAM, 0);
    struct rtos_sockaddr_in a = {};
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    a.sin_port = (uint16_t)((161 >> 8) | (161 << 8));
    if (g_socket < 0 || rtosBind(g_socket, (struct rtos_sockaddr *)&a, sizeof a) != 0) {
        snmpIoClose();
        g_state = -1;
        semGive(g_ready);
        return -1;
    }
    g_state = 1;
    semGive(g_ready);
    static uint8_t packet[SNMP_MAX_PACKET];
    static int kind = 1;
    while (!__atomic_load_n(&g_stop, __ATOMIC_SEQ_CST)) {
        SelFdSet set = {};
        set.bits[g_socket / 32] |= 1u << (g_socket % 32);
        struct timeval wait = {0, 100000}; // looks at the stop request ten times a second
        if (select(g_socket + 1, (fd_set *)&set, nullptr, nullptr, &wait) <= 0)
            continue;
        struct rtos_sockaddr_in from = {}, local = {};
        rtos_socklen_t fromLength = sizeof from, localLength = sizeof local;
        int n = rtosRecvfrom(g_socket, packet, sizeof packet, 0, (struct rtos_sockaddr *)&from, &fromLength);
        if (n < 0)
            continue;
        rtosGetsockname(g_socket, (struct rtos_sockaddr *)&local, &localLength);
        snmpdPktProcess(n, packet, &from, &local, &kind);
    }
    return 0;
}

int snmpIoWrite(void *cookie, const uint8_t *bytes, int length, const void *destination, const void *)
{
    int r = -1;
    if (cookie != nullptr && destination != nullptr && *(const int *)cookie == 1 && g_socket >= 0)
        r = rtosSendto(g_socket, bytes, (size_t)length, 0, (const struct rtos_sockaddr *)destination, 16);
    snmpAbortTmSession();
    return r;
}

void snmpIoClose(void)
{
    if (g_socket >= 0)
        close(g_socket);
    g_socket = -1;
}
