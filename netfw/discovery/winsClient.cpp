// The WINS client "mirlWINS": registers the host name with the primary (else the secondary)
// WINS server on port 137, refreshes it at half its TTL and answers name queries and
// node-status requests for it.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include <openssl/rand.h>

#include "discoveryLib.h"
#include "discoveryNet.h"
#include "discoveryResponders.h"
#include "dmKeys01.h"
#include "dmKeys4B.h"
#include "dmKeys4D.h"
#include "dmKeys5E.h"
#include "dmLib.h"
#include "lmLib.h"
#include "netcfgBase.h"
#include "pmService.h"
#include "tcpSyslog.h"
#include "tmLib.h"
#include "iosLib.h"
#include "winsPacket.h"

using namespace discovery;

namespace {

constexpr LmSource kLog = {LM_MODULE_WINS, LM_MODULE_WINS, __FILE__, 0};
constexpr uint16_t kPort = 137;
constexpr uint32_t kWarnWins = 97;
constexpr int kSyslogRegistered = 47, kSyslogFailedPrimary = 48, kSyslogFailedSecondary = 49, kSyslogInconsistent = 53;
constexpr uint32_t kWatching = 1537, kNotWatching = 1536;

enum TimerId { kFullTtl = 1, kHalfTtl, kRetransmit, kFifteen, kWack, kTimers };

uint32_t g_pri = 0, g_sec = 0, g_ctrl = 1, g_regCtrl = 1;

struct Wins {
    vantor_resource_t *notification = nullptr;
    vantor_resource_t *socket = nullptr;
    vantor_resource_t *timers[kTimers] = {};
    uint8_t lastName[16] = {}, regName[16] = {};
    bool registered = false, force = false;
    uint32_t ttl = 0;
    uint16_t lastId = 0;
    int server = 1, retries = 0, lastKind = WINS_KIND_REGISTER;
    uint32_t lastAddr = 0, lastServer = 0;
    uint8_t packet[WINS_PACKET_SIZE + 1] = {};
} g_w;

void setWord(uint32_t key, uint32_t v) { qvDataSet(key, QV_DATA_UINT32, &v, 4); }

uint16_t randomId()
{
    uint8_t b[2] = {0, 0};
    if (RAND_bytes(b, sizeof b) != 1)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "WINS: no random transaction id");
    return (uint16_t)(b[0] << 8 | b[1]);
}

void cancelTimers()
{
    for (vantor_resource_t *t : g_w.timers)
        if (t != nullptr)
            qvTimerCancel(t);
}

void addressText(uint32_t a, char out[16])
{
    const uint8_t *b = (const uint8_t *)&a;
    snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

void plainText(const uint8_t plain[16], char out[16])
{
    memcpy(out, plain, 15);
    out[15] = 0;
    for (int i = 14; i >= 0 && out[i] == ' '; i--)
        out[i] = 0;
}

void syslogOr(int number, const char *a1, const char *a2, const char *text)
{
    if (tcpSyslogFormatC(0, number, a1, a2, nullptr, nullptr) != 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "WINS: %s %s %s", text, a1 != nullptr ? a1 : "",
                  a2 != nullptr ? a2 : "");
}

uint32_t serverInUse()
{
    return g_w.server == 2 ? keyAddress(mirlKeyWINSNameServerIdSec) : keyAddress(mirlKeyWINSNameServerIdPri);
}

// nameSendRequestPkt: one registration or refresh to the server in use.
int sendRequest(int kind)
{
    uint32_t ip = keyAddress(mirlKeyTcpConfigIP), pri = keyAddress(mirlKeyWINSNameServerIdPri);
    uint32_t server = serverInUse();
    if (ip == 0 || pri == 0 || server == 0 || (kind != WINS_KIND_REGISTER && kind != WINS_KIND_REFRESH))
        return -1;
    char host[34];
    keyText(mirlKeyTcpConfigSysName, host, sizeof host);
    if (host[0] == 0)
        return -1;
    uint8_t plain[16], wire[WINS_NAME_WIRE];
    winsPlainName(host, 0x00, plain);
    if (!g_w.force && ip == g_w.lastAddr && server == g_w.lastServer && memcmp(plain, g_w.lastName, 16) == 0 &&
        memcmp(plain, g_w.regName, 16) == 0)
        return 0;
    g_w.force = false;
    if (kind == WINS_KIND_REGISTER && g_w.retries == 0) {
        cancelTimers();
        memset(g_w.regName, 0, 16);
    }
    winsEncodeName(plain, wire);
    g_w.lastId = randomId();
    size_t n = winsBuildRequest(kind, g_w.lastId, wire, (const uint8_t *)&ip, g_w.packet);
    struct rtos_sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_len = sizeof to;
    to.sin_family = RTOS_AF_INET;
    to.sin_port = netOrder16(kPort);
    to.sin_addr.s_addr = server;
    if (sendDatagram(g_w.socket, g_w.packet, n, &to) != (int)n)
        return -1;
    memcpy(g_w.lastName, plain, 16);
    g_w.lastAddr = ip;
    g_w.lastServer = server;
    g_w.lastKind = kind;
    timerArm(g_w.timers[kRetransmit], 500);
    return 0;
}

void registerName(bool force)
{
    if (force)
        g_w.force = true;
    if (g_regCtrl != 0)
        sendRequest(WINS_KIND_REGISTER);
}

void handleAnswer(const WinsAnswer &a, uint32_t from)
{
    char name[16], server[16];
    addressText(from, server);
    if (a.kind == WINS_ANSWER_WACK) {
        cancelTimers();
        timerArm(g_w.timers[kWack], (g_w.ttl + a.wackTtl) * 1000);
        return;
    }
    if (a.kind != WINS_ANSWER_REGISTRATION)
        return;
    plainText(g_w.lastName, name);
    if (a.rcode != 0) {
        cancelTimers();
        g_w.registered = false;
        memset(g_w.regName, 0, 16);
        statusWarnX(cKeyTcpStatWarnIPv4, kWarnWins, 0, name);
        syslogOr(g_w.server == 2 ? kSyslogFailedSecondary : kSyslogFailedPrimary, name, server,
                 "registration refused for");
        return;
    }
    g_w.retries = 0;
    qvTimerCancel(g_w.timers[kRetransmit]);
    if (a.ttl < WINS_MIN_TTL)
        return;
    uint32_t ip = keyAddress(mirlKeyTcpConfigIP);
    if (memcmp(a.name, g_w.lastName, 16) != 0 || memcmp(a.address, &ip, 4) != 0)
        syslogOr(kSyslogInconsistent, nullptr, nullptr, "registration inconsistent with the server's record");
    g_w.registered = true;
    memcpy(g_w.regName, g_w.lastName, 16);
    g_w.ttl = a.ttl;
    syslogOr(kSyslogRegistered, name, server, "registered");
    statusClear(cKeyTcpStatWarnIPv4, kWarnWins, 0);
    timerArm(g_w.timers[kHalfTtl], a.ttl / 2 * 1000 + (a.ttl % 2 ? 500 : 0));
    timerArm(g_w.timers[kFullTtl], a.ttl * 1000);
}

bool inSubnet(uint32_t a)
{
    uint32_t ip = keyAddress(mirlKeyTcpConfigIP), mask = keyAddress(mirlKeyTcpConfigSubnetMask);
    return mask != 0 && (a & mask) == (ip & mask);
}

void answerAsk(const WinsAsk &q, const struct rtos_sockaddr_in &from)
{
    bool primary = keyAddress(mirlKeyWINSNameServerIdPri) != 0;
    char host[34];
    keyText(mirlKeyTcpConfigSysName, host, sizeof host);
    uint8_t plain[16], wire[WINS_NAME_WIRE];
    winsPlainName(host, 0x00, plain);
    winsEncodeName(plain, wire);
    uint32_t ip = keyAddress(mirlKeyTcpConfigIP);
    size_t n = 0;
    if (q.kind == WINS_ASK_NODE_STATUS) {
        if (host[0] == 0 || !(primary ? g_w.registered : inSubnet(from.sin_addr.s_addr)))
            return;
        uint8_t mac[6] = {0};
        keyMac(mirlKeyInterfaceMacAddress, mac);
        n = winsBuildNodeStatus(q.id, q.wire, host, primary, mac, g_w.packet);
    } else if (q.kind == WINS_ASK_NAME_QUERY) {
        bool ours = host[0] != 0 && memcmp(q.name, plain, 16) == 0;
        if (ours && !(primary && !g_w.registered))
            n = winsBuildPositive(q.id, wire, g_w.ttl, primary, (const uint8_t *)&ip, g_w.packet);
        else if (primary)
            n = winsBuildNegative(q.id, q.wire, g_w.packet);
    }
    if (n == 0)
        return;
    struct rtos_sockaddr_in to = from;
    if (to.sin_port == 0)
        to.sin_port = netOrder16(kPort);
    sendDatagram(g_w.socket, g_w.packet, n, &to);
}

void readDatagram()
{
    struct rtos_sockaddr_storage from;
    int n = discovery::readDatagram(g_w.socket, g_w.packet, WINS_PACKET_SIZE, &from);
    if (n < 0) {
        lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "WINS: datagram dropped (unreadable or over %d bytes)",
                  WINS_PACKET_SIZE);
        return;
    }
    const struct rtos_sockaddr_in *a = (const struct rtos_sockaddr_in *)&from;
    if (n >= 4 && (g_w.packet[2] & 0x80) != 0) {
        // A response counts only from the server asked, with the id sent.
        WinsAnswer answer;
        if (a->sin_addr.s_addr == g_w.lastServer && g_w.lastServer != 0 &&
            winsParseAnswer(g_w.packet, (size_t)n, g_w.lastId, &answer) == 0)
            handleAnswer(answer, a->sin_addr.s_addr);
        return;
    }
    WinsAsk ask;
    if (winsParseAsk(g_w.packet, (size_t)n, keyAddress(mirlKeyWINSNameServerIdPri) != 0, &ask) == 0)
        answerAsk(ask, *a);
}

void timerExpired(int id)
{
    qvTimerClear(g_w.timers[id]);
    if (g_regCtrl == 0)
        return;
    g_w.lastAddr = g_w.lastServer = 0;
    switch (id) {
    case kHalfTtl:
        g_w.retries = 0;
        sendRequest(WINS_KIND_REFRESH);
        break;
    case kRetransmit:
        if (++g_w.retries < 3) {
            sendRequest(g_w.lastKind);
            break;
        }
        g_w.retries = 0;
        if (g_w.server == 1 && keyAddress(mirlKeyWINSNameServerIdSec) != 0) {
            g_w.server = 2;
            sendRequest(g_w.lastKind);
        } else {
            g_w.server = 1;
            uint8_t r[2] = {0, 0};
            RAND_bytes(r, 2);
            timerArm(g_w.timers[kFifteen], (900 + (uint32_t)(r[0] << 8 | r[1]) % 60) * 1000);
        }
        break;
    case kFifteen:
    case kWack:
        g_w.retries = 0;
        sendRequest(g_w.lastKind);
        break;
    default: break;
    }
}

const uint32_t kRunKeys[] = {mirlKeyWINSNameServerIdPri, mirlKeyTcpConfigSysName, mirlKeyWINSRegCtrl,
                             cKeyTcpStatDhcpLeaseState};

// One change while running: false stops the run.
bool runNotification()
{
    qvEvent_t e;
    if (qvEventRead(g_w.notification, &e) != 0)
        return true;
    switch (e.key) {
    case mirlKeyWINSNameServerIdPri:
        g_w.retries = 0;
        g_w.server = 1;
        registerName(false);
        return true;
    case mirlKeyTcpConfigSysName:
        g_w.retries = 0;
        registerName(false);
        return true;
    case mirlKeyTcpConfigTCPIPState:
        setWord(mirlKeyTcpConfigAppAck, e.value == 1 ? kWatching : kNotWatching);
        if (e.value == 1)
            return true;
        setWord(mirlKeyTcpConfigAppRegister, kNotWatching);
        cancelTimers();
        statusClear(cKeyTcpStatWarnIPv4, kWarnWins, 0);
        return false;
    case mirlKeyWINSCtrl:
        if (e.value != 0)
            return true;
        cancelTimers();
        return false;
    case mirlKeyWINSRegCtrl:
        g_regCtrl = e.value;
        if (e.value == 1)
            registerName(true);
        return true;
    case cKeyTcpStatDhcpLeaseState:
        if (e.value == 1) {
            g_w.retries = 0;
            registerName(false);
        }
        return true;
    default: return true;
    }
}

void releaseRun()
{
    for (uint32_t key : kRunKeys)
        qvEventUnregister(g_w.notification, key);
    for (vantor_resource_t *&t : g_w.timers)
        if (t != nullptr)
            qvTimerClose(&t);
    udpClose(&g_w.socket);
    g_w.registered = false;
    memset(g_w.regName, 0, 16);
    memset(g_w.lastName, 0, 16);
    g_w.lastAddr = g_w.lastServer = 0;
}

// winsMonitorHandle: the service until it stops.
void monitor(qvHandle_t wait)
{
    for (uint32_t key : kRunKeys)
        qvEventRegister(g_w.notification, key);
    g_w.socket = udpOpen(RTOS_AF_INET, kPort, false);
    bool ok = g_w.socket != nullptr;
    for (int id = kFullTtl; ok && id < kTimers; id++)
        ok = qvTimerOpen(&g_w.timers[id]) == 0;
    if (!ok) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "WINS: socket or timer set-up failed");
        releaseRun();
        return;
    }
    g_w.server = 1;
    g_w.retries = 0;
    g_regCtrl = keyWord(mirlKeyWINSRegCtrl, 1);
    registerName(true);
    for (;;) {
        qvHandleClearAllResources(wait);
        qvHandleAddResourceMode(wait, g_w.notification, 1);
        qvHandleAddResourceMode(wait, g_w.socket, 1);
        for (int id = kFullTtl; id < kTimers; id++)
            qvHandleAddResourceMode(wait, g_w.timers[id], 1);
        if (qvBlock(wait, nullptr) != 0) {
            waitFailed();
            continue;
        }
        if (qvHandleQueryResource(wait, g_w.socket, 1) == 1)
            readDatagram();
        for (int id = kFullTtl; id < kTimers; id++)
            if (qvHandleQueryResource(wait, g_w.timers[id], 1) == 1)
                timerExpired(id);
        if (qvHandleQueryResource(wait, g_w.notification, 1) == 1 && !runNotification())
            break;
    }
    releaseRun();
}

// Waits on the notifications until WINS is enabled and the IPv4 stack is up.
void waitForStart(qvHandle_t wait)
{
    setWord(mirlKeyTcpConfigAppRegister, kWatching);
    while (keyWord(mirlKeyWINSCtrl, 1) == 0 || keyWord(mirlKeyTcpConfigTCPIPState) != 1) {
        qvHandleClearAllResources(wait);
        qvHandleAddResourceMode(wait, g_w.notification, 1);
        if (qvBlock(wait, nullptr) != 0) {
            waitFailed();
            continue;
        }
        qvEvent_t e;
        if (qvEventRead(g_w.notification, &e) == 0 && e.key == mirlKeyTcpConfigTCPIPState)
            setWord(mirlKeyTcpConfigAppAck, e.value == 1 ? kWatching : kNotWatching);
    }
}

int acceptAny(void *, tmSessionObject_t *) { return 0; }
int winsModuleTest(int) { return 0; }

} // namespace

extern "C" {

int validate_wins_keys(uint32_t key, const void *value, uint32_t length)
{
    if (key != mirlKeyWINSCtrl && key != mirlKeyWINSRegCtrl) {
        errnoSet((int)S_dm_NO_KEY);
        return -1;
    }
    uint32_t v = 2;
    if (value != nullptr && length >= 4)
        memcpy(&v, value, 4);
    if (v > 1) {
        errnoSet((int)S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

int winsInit(void)
{
    lmcRegister(LM_MODULE_WINS, "WINS ASSET", winsModuleTest, 0);
    for (uint32_t key : {mirlKeyWINSNameServerIdPri, mirlKeyWINSNameServerIdSec}) {
        tmObjectRegistration_t r;
        memset(&r, 0, sizeof r);
        r.key = key;
        r.dataType = QV_DATA_STRUCT;
        r.setHandler = acceptAny;
        int error = 0;
        if (tmRegisterObject(eCfgMgrGeneral, &r, &error) != 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "tmRegisterObject failed (0x%08x)", key);
    }
    for (uint32_t direction : {1u, 0u}) {
        PmService s;
        pmSetSimpleService(&s, "WINS", direction, kPort, kPort, 17, PM_SOURCE_FIRMWARE, 9);
        int rc = pmRegisterService(&s);
        if (rc != 0 && rc != PM_SVC_EXISTS)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "pmRegisterService failed (%d)", rc);
    }
    return 0;
}

int vantor_winsinit(void)
{
    if (dmCreateIpAddr(mirlKeyWINSNameServerIdPri, dmGetDefault, dmSetDefault, nullptr, 0, &g_pri, 1) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Failed to Create mirlKeyWINSNameServerIdPri");
    if (dmCreateIpAddr(mirlKeyWINSNameServerIdSec, dmGetDefault, dmSetDefault, nullptr, 0, &g_sec, 1) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Failed to Create mirlKeyWINSNameServerIdSec");
    return winsInit();
}

int winsMain(int)
{
    memset(g_w.lastName, 0, 16);
    memset(g_w.regName, 0, 16);
    dmCreateUint32(mirlKeyWINSCtrl, dmGetDefault, dmSetDefault, validate_wins_keys, 1, &g_ctrl, 1);
    dmCreateUint32(mirlKeyWINSRegCtrl, dmGetDefault, dmSetDefault, validate_wins_keys, 1, &g_regCtrl, 1);
    qvHandle_t wait = nullptr;
    if (qvEventOpen(&g_w.notification) != 0 || qvHandleCreate(&wait) != 0)
        return -1;
    qvEventRegister(g_w.notification, mirlKeyWINSCtrl);
    qvEventRegister(g_w.notification, mirlKeyTcpConfigTCPIPState);
    for (;;) {
        waitForStart(wait);
        monitor(wait);
    }
}

int vantor_winsactv(void)
{
    int id = 0;
    return qvOSThreadCreate(&id, "mirlWINS", 70, 8192, winsMain, 0) == 0 ? 0 : -1;
}

} // extern "C"
