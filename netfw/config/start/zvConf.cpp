// The configuration task "zvconf": turns the extended protocol-state word into the IPv4 and
// IPv6 state objects and waits, with a five-second alarm each, for the protocol tasks to
// acknowledge a change before it applies the next.
#include <fcntl.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include "dmLib.h"
#include "lmLib.h"
#include "msgQLib.h"
#include "nmLib.h"
#include "selectLib.h"
#include "tmAlarmLib.h"
#include "zvStartup.h"
#include "dmKeys09.h"
#include "dmKeys0F.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_CONFIG, LM_LOCATION_CONFIG_TASK, __FILE__, 0};
constexpr uint32_t kMsgTcp = 2;
constexpr uint32_t kMsgIpv6 = 4;
const char kReplyPipe[] = "/pipe/confRply";

struct ConfState {
    uint32_t applied;
    int tcpAcks;
    int ipv6Acks;
    int deferred;
    bool shutdown;
    TmAlarm *tcpAlarm;
    TmAlarm *ipv6Alarm;
    // Each arming's number, carried in its message: a message of an earlier arming (one that
    // fired as the next wait began) ends no wait.
    uint32_t tcpArming;
    uint32_t ipv6Arming;
    int pipe;
};
ConfState g_conf;

void processChange()
{
    uint32_t word = 0;
    if (dmGetUint32(cKeySuProtoStateExt, &word, 0) < 0)
        return;
    if (g_conf.tcpAcks > 0 || g_conf.ipv6Acks > 0) {
        g_conf.deferred++;
        return;
    }
    struct {
        uint32_t bit;
        uint32_t key;
        int *acks;
        TmAlarm *alarm;
        uint32_t message;
        uint32_t *arming;
    } protocols[2] = {
        {SU_PROTO_TCP, cKeySuTCPState, &g_conf.tcpAcks, g_conf.tcpAlarm, kMsgTcp, &g_conf.tcpArming},
        {SU_PROTO_IPV6, cKeySuIPv6State, &g_conf.ipv6Acks, g_conf.ipv6Alarm, kMsgIpv6, &g_conf.ipv6Arming}};
    for (auto &p : protocols) {
        if ((word & p.bit) == (g_conf.applied & p.bit))
            continue;
        int receivers = dmSetUint32(p.key, (word & p.bit) ? 1 : 0, 0);
        if (receivers < 0)
            continue;
        g_conf.applied = (g_conf.applied & ~p.bit) | (word & p.bit);
        *p.acks += receivers;
        if (p.alarm != nullptr) {
            if (++*p.arming == 0)
                *p.arming = 1;
            tmAlarmSet(p.alarm, 5, g_conf.pipe, p.message, *p.arming);
        }
    }
}

void cleanupTCP()
{
    if (g_conf.tcpAcks == 0 && g_conf.ipv6Acks == 0) {
        g_conf.deferred = 0;
        processChange();
    }
}

void acknowledged(int *acks, TmAlarm *alarm)
{
    if (*acks <= 0)
        return;
    if (--*acks == 0) {
        if (alarm != nullptr)
            tmAlarmCancel(alarm);
        cleanupTCP();
    }
}

} // namespace

extern "C" {

int configStart(void) { return zvSpawn("zvconf", 70, 8192, zvConf); }

int zvConf(void)
{
    memset(&g_conf, 0, sizeof g_conf);
    g_conf.tcpAlarm = tmAlarmCreate();
    g_conf.ipv6Alarm = tmAlarmCreate();
    pipeDevCreate(kReplyPipe, 4, 8);
    g_conf.pipe = open(kReplyPipe, O_RDWR, 0);
    if (g_conf.pipe < 0)
        return -1;

    createCfObjects();
    dmGetUint32(cKeySuProtoStateExt, &g_conf.applied, 0);

    int nm = open(NM_DEVICE_NAME, 0, 0);
    if (nm < 0)
        return -1;
    nmAddFilter(nm, cKeySuProtoStateExt);
    nmAddFilter(nm, cKeySuTCPStateAck);
    nmAddFilter(nm, cKeySuIPv6StateAck);
    nmAddFilter(nm, cKeySdShutdownNotice);
    zvShutdownWatch(); // the card's stop waits for its acknowledgement

    int width = (nm > g_conf.pipe ? nm : g_conf.pipe) + 1;
    while (!g_conf.shutdown) {
        SelFdSet set;
        memset(&set, 0, sizeof set);
        set.bits[nm / 32] |= 1u << (nm % 32);
        set.bits[g_conf.pipe / 32] |= 1u << (g_conf.pipe % 32);
        if (select(width, (fd_set *)&set, nullptr, nullptr, nullptr) < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "confTsk: Error in select\n");
            continue;
        }
        if (set.bits[g_conf.pipe / 32] & (1u << (g_conf.pipe % 32))) {
            uint32_t message[2];
            if (read(g_conf.pipe, (char *)message, sizeof message) == (int)sizeof message) {
                if (message[0] == kMsgTcp && message[1] == g_conf.tcpArming) {
                    g_conf.tcpAcks = 0;
                    cleanupTCP();
                } else if (message[0] == kMsgIpv6 && message[1] == g_conf.ipv6Arming) {
                    g_conf.ipv6Acks = 0;
                    cleanupTCP();
                }
            }
        }
        if (set.bits[nm / 32] & (1u << (nm % 32))) {
            NmRecord r;
            if (read(nm, (char *)&r, sizeof r) != (int)sizeof r)
                continue;
            switch (r.key) {
            case cKeySuTCPStateAck: acknowledged(&g_conf.tcpAcks, g_conf.tcpAlarm); break;
            case cKeySuIPv6StateAck: acknowledged(&g_conf.ipv6Acks, g_conf.ipv6Alarm); break;
            case cKeySuProtoStateExt: processChange(); break;
            case cKeySdShutdownNotice:
                // The card goes down: the persistence writer writes what is pending and stops.
                dmFileOpsShutdown();
                dmIncrement(cKeySdShutdownAckCount, 1, 0);
                g_conf.shutdown = true;
                break;
            default: break;
            }
        }
    }
    return close(nm);
}

} // extern "C"
