// The LLMNR responder "mirlLLMNR": its switch, the two sockets on port 5355 (224.0.0.252 and
// ff02::1:3) and the answers for the host name and the card's own addresses.
#include <stdio.h>
#include <string.h>

#include "discoveryLib.h"
#include "discoveryNet.h"
#include "discoveryResponders.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys4B.h"
#include "dmKeys50.h"
#include "dmKeys5D.h"
#include "dmLib.h"
#include "llmnrPacket.h"
#include "lmLib.h"
#include "mdnsAdvertiser.h"
#include "pmService.h"
#include "tmLib.h"

using namespace discovery;

namespace {

// Runs the responder as one task. Initialisation creates the switch key and opens the notification
// channel, and must come before activation, because the task waits on that channel. g_r holds the
// channel and the two sockets; a null socket means that its family is not served. Changes of
// watched keys open or close sockets, while a datagram is checked, matched against an identity
// read at that moment and answered on the socket it arrived on.
constexpr LmSource kLog = {LM_MODULE_LLMNR, LM_MODULE_LLMNR, __FILE__, 0};
constexpr uint16_t kPort = 5355;
constexpr uint32_t kProtoIPv6Bit = 0x20;
constexpr uint32_t kAutoIpMethod = 128;
const uint8_t kGroupV6[16] = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0x03}; // ff02::1:3

// Storage handed to the data manager for the switch key; it starts at 1, so the responder is on.
uint32_t g_ctrl = 1;

// The sockets are opened and closed only from the task's own functions, so no lock guards them.
// ifName is kept because leaving a group must name the interface that was joined.
struct Responder {
    vantor_resource_t *notification = nullptr;
    vantor_resource_t *v4 = nullptr, *v6 = nullptr;
    char ifName[40] = "";
} g_r;

// Each key here wakes the task. A new key that should open or close a socket also needs a case in
// handleNotification.
const uint32_t kWatched[] = {mirlKeyLLMNRCtrl,        mirlKeyTcpConfigTCPIPState, mirlKeyInterfaceState,
                             mirlKeyTcpConfigSysName, mirlKeyTcpConfigIPv4MCast,  mirlKeyTcpConfigTCPIPv6State};

// Blocks the calling task, so while it waits neither queries nor notifications are handled. It
// returns at once when the IPv6 state is not 1.
bool v6Configured()
{
    if (keyWord(mirlKeyTcpConfigTCPIPv6State) != 1)
        return false;
    // IPv6 on but no address usable yet: waits up to 10 s for one.
    for (int tries = 0; tries < 10; tries++) {
        // Each entry has 24 bytes: the address in the first 16 and its state in byte 20.
        uint8_t table[LLMNR_V6_ENTRIES][24];
        memset(table, 0, sizeof table);
        if (qvDataGet(mirlKeyTcpConfigIPv6Addrs, QV_DATA_STRUCT, table, sizeof table) >= 0)
            for (auto &e : table)
                if (e[20] == 1)
                    return true;
        qvTimeout_t second = {1, 0};
        qvOSThreadDelay(&second);
    }
    return false;
}

// Leaves the group while the socket is still open, then clears g_r.v4, which takes the socket out
// of the task's wait. Does nothing harmful when already closed.
void closeV4()
{
    if (g_r.v4 != nullptr)
        joinV4(g_r.v4, ipv4Of(224, 0, 0, 252), g_r.ifName, false);
    udpClose(&g_r.v4);
}
void closeV6()
{
    if (g_r.v6 != nullptr)
        joinV6(g_r.v6, kGroupV6, g_r.ifName, false);
    udpClose(&g_r.v6);
}

// Reopens from scratch, so it can be called in any state. It reads the stack and multicast keys
// itself, and a caller that finds either at 0 ends up with the socket closed.
void setupV4()
{
    // Must come before interfaceName, which overwrites the name that the old membership has to be
    // left with.
    closeV4();
    if (keyWord(mirlKeyTcpConfigTCPIPState) == 0 || keyWord(mirlKeyTcpConfigIPv4MCast) == 0)
        return;
    interfaceName(g_r.ifName);
    vantor_resource_t *s = udpOpen(RTOS_AF_INET, kPort, false);
    if (s == nullptr)
        return;
    // The first failing step ends the chain. The socket reaches g_r.v4 only after all of them, so
    // the task does not wait on a half-configured one.
    if (qvNetIPSetMulticastHopLimit(s, 255) != 0 || qvNetIPSetUnicastHopLimit(s, 255) != 0 ||
        !joinV4(s, ipv4Of(224, 0, 0, 252), g_r.ifName) || qvNetIPSetMulticastIf(s, g_r.ifName) != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "LLMNR: IPv4 socket set-up failed");
        udpClose(&s);
        return;
    }
    g_r.v4 = s;
}

void setupV6()
{
    // Closing comes first, so a socket from earlier settings is gone even when IPv6 turns out to
    // be off or without an address.
    closeV6();
    if (!v6Configured())
        return;
    interfaceName(g_r.ifName);
    // IPv6 only, so this socket does not take IPv4 traffic and can share port 5355 with the IPv4
    // one.
    vantor_resource_t *s = udpOpen(RTOS_AF_INET6, kPort, true);
    if (s == nullptr)
        return;
    if (qvNetIPv6SetMulticastHopLimit(s, 255) != 0 || qvNetIPv6SetUnicastHopLimit(s, 255) != 0 ||
        !joinV6(s, kGroupV6, g_r.ifName)) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "LLMNR: IPv6 socket set-up failed");
        udpClose(&s);
        return;
    }
    g_r.v6 = s;
}

void setupSockets()
{
    setupV4();
    setupV6();
}

// The identity as it stands now: host name, address, IPv6 items.
void readIdentity(LlmnrIdentity *who)
{
    memset(who, 0, sizeof *who);
    keyText(mirlKeyTcpConfigSysName, who->hostName, sizeof who->hostName);
    // An unreadable address comes back as 0, which llmnrBuildAnswer takes as no IPv4 address.
    uint32_t a = keyAddress(mirlKeyTcpConfigIP);
    memcpy(who->ipv4, &a, 4);
    who->autoIp = keyWord(mirlKeyTcpConfigMethod) == kAutoIpMethod;
    uint8_t table[LLMNR_V6_ENTRIES][24];
    memset(table, 0, sizeof table);
    who->v6TableRead = qvDataGet(mirlKeyTcpConfigIPv6Addrs, QV_DATA_STRUCT, table, sizeof table) >= 0;
    // With the IPv6 bit clear the entries stay zeroed and unusable, so an AAAA question for our
    // name finds no address and gets no reply as long as the table was readable.
    if ((keyWord(cKeySuProtoStateExt) & kProtoIPv6Bit) == 0)
        return;
    for (int i = 0; i < LLMNR_V6_ENTRIES; i++) {
        memcpy(who->v6[i], table[i], 16);
        who->v6Usable[i] = table[i][20] != 0;
    }
}

void serve(vantor_resource_t *s, bool overIPv6)
{
    // The extra byte is what readDatagram needs to notice a datagram over the limit.
    uint8_t request[LLMNR_MAX_REQUEST + 1];
    struct rtos_sockaddr_storage from;
    int n = readDatagram(s, request, LLMNR_MAX_REQUEST, &from);
    if (n < 0) {
        lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "LLMNR: datagram dropped (unreadable or over %d bytes)",
                  LLMNR_MAX_REQUEST);
        return;
    }
    LlmnrSource source = {overIPv6 ? 1 : 0, 0};
    if (overIPv6) {
        const struct rtos_sockaddr_in6 *a = (const struct rtos_sockaddr_in6 *)&from;
        const uint8_t *b = (const uint8_t *)&a->sin6_addr;
        // The prefix of ::ffff:a.b.c.d. A query with such an IPv4-mapped source is dropped here.
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (memcmp(b, mapped, 12) == 0)
            return;
        // Steers which IPv6 address llmnrBuildAnswer puts first.
        source.linkLocal = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
    }
    // llmnrBuildAnswer repeats this check; doing it here spares the allocation and the key reads
    // for datagrams that are not queries.
    if (!llmnrVerifyRequest(request, (size_t)n))
        return;
    uint8_t *answer = (uint8_t *)qvOSMalloc(LLMNR_MAX_ANSWER);
    if (answer == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "malloc failed for response buffer\n");
        return;
    }
    LlmnrIdentity who;
    readIdentity(&who);
    size_t length = llmnrBuildAnswer(request, (size_t)n, &who, &source, answer, LLMNR_MAX_ANSWER);
    // The reply goes to the address and port the query came from, not to the group. Either way the
    // buffer is freed below.
    if (length > 0)
        sendDatagram(s, answer, length, &from);
    qvOSFree(answer);
}

// Only the success of the reads matters: the values are discarded and failures are logged.
void checkInterface()
{
    uint32_t v = 0;
    if (qvDataGet(mirlKeyInterfaceState, QV_DATA_UINT32, &v, 4) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Could not get Interface state for interface with index %d", 0);
    if (qvDataGet(mirlKeyTcpConfigTCPIPState, QV_DATA_UINT32, &v, 4) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Could not get TCPIP state for interface with index %d", 0);
    if (qvDataGet(mirlKeyTcpConfigTCPIPv6State, QV_DATA_UINT32, &v, 4) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Could not get IPv6  state for interface with index %d", 0);
}

void handleNotification()
{
    qvEvent_t e;
    if (qvEventRead(g_r.notification, &e) != 0)
        return;
    // Read at the time of the event, so multicast or a stack coming up while the switch is off
    // opens nothing.
    bool on = keyWord(mirlKeyLLMNRCtrl) != 0;
    switch (e.key) {
    // A non-zero value alone does not open the socket: with the stack state at 0, setupV4 closes
    // and returns.
    case mirlKeyTcpConfigIPv4MCast:
        if (e.value != 0 && on)
            setupV4();
        else
            closeV4();
        break;
    // Switching on tries both families, and each set-up function decides for itself whether its
    // stack is ready.
    case mirlKeyLLMNRCtrl:
        if (e.value != 0)
            setupSockets();
        else {
            closeV4();
            closeV6();
        }
        break;
    case mirlKeyTcpConfigTCPIPState:
        // Stack down: the socket goes, nothing is sent until it is up again.
        if (e.value != 0 && on)
            setupV4();
        else
            closeV4();
        break;
    // Coming up can hold the task for about 10 seconds while v6Configured waits for an address.
    case mirlKeyTcpConfigTCPIPv6State:
        if (e.value != 0 && on)
            setupV6();
        else
            closeV6();
        break;
    case mirlKeyInterfaceState: checkInterface(); break;
    default: break; // the host name is read afresh for every answer
    }
}

} // namespace

extern "C" {

int create_llmnr_qvdata_keys(void)
{
    int rc = dmCreateUint32(mirlKeyLLMNRCtrl, dmGetDefault, dmSetDefault, nullptr, 1, &g_ctrl, 1);
    if (rc < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Failed to Create mirlKeyLLMNRCtrl");
    return rc;
}

// A key that cannot be read prints as 4294967295, which tells it apart from 0 and 1.
int llmnr_test(int)
{
    printf("IPv4 multicast: %u\n", (unsigned)keyWord(mirlKeyTcpConfigIPv4MCast, 0xFFFFFFFF));
    printf("LLMNR: %u\n", (unsigned)keyWord(mirlKeyLLMNRCtrl, 0xFFFFFFFF));
    return 0;
}

int llmnr_init(void)
{
    lmcRegister(LM_MODULE_LLMNR, "LLMNR", llmnr_test, 0);
    tmObjectRegistration_t r;
    memset(&r, 0, sizeof r);
    r.key = mirlKeyLLMNRCtrl;
    r.dataType = 0;
    r.setHandler = validateCtrlSet;
    int error = 0;
    // A failed registration is logged and initialisation goes on. A failed event channel below
    // ends it, since the task would have nothing to learn of changes from.
    if (tmRegisterObject(eCfgMgrGeneral, &r, &error) != 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "tmRegisterObject failed (0x%08x)", mirlKeyLLMNRCtrl);
    registerUdpService("LLMNR", kPort);
    if (qvEventOpen(&g_r.notification) != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "LLMNR: qvEventOpen failed");
        return -1;
    }
    for (uint32_t key : kWatched)
        qvEventRegister(g_r.notification, key);
    return 0;
}

// The key is created first because llmnr_init registers its set handler and its events. A failed
// creation is logged but does not stop the rest.
int vantor_llmnr_init(void)
{
    create_llmnr_qvdata_keys();
    return llmnr_init();
}

// Returns only when the wait handle cannot be created; otherwise it loops for good.
int mirl_llmnr_main(int)
{
    uint32_t v = 0;
    int rc = qvDataGet(mirlKeyTcpConfigIPv4MCast, QV_DATA_UINT32, &v, 4);
    if (rc < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Error in qvDataGet(mirlKeyTcpConfigIPv4MCast), (0x%08x)",
                  (unsigned)rc);
    if ((rc = qvDataGet(mirlKeyLLMNRCtrl, QV_DATA_UINT32, &v, 4)) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Error in qvDataGet(mirlKeyLLMNRCtrl), (0x%08x)", (unsigned)rc);
    checkInterface();
    // Polls once a second until the state is exactly 1, so no socket is opened before the stack is
    // up.
    while (keyWord(mirlKeyTcpConfigTCPIPState) != 1) {
        qvTimeout_t second = {1, 0};
        qvOSThreadDelay(&second);
    }
    if (keyWord(mirlKeyLLMNRCtrl) != 0)
        setupSockets();
    qvHandle_t wait = nullptr;
    if (qvHandleCreate(&wait) != 0)
        return -1;
    for (;;) {
        // The set is rebuilt on every turn because the last notification may have closed a socket
        // or opened a new one.
        qvHandleClearAllResources(wait);
        qvHandleAddResourceMode(wait, g_r.notification, 1);
        if (g_r.v4 != nullptr)
            qvHandleAddResourceMode(wait, g_r.v4, 1);
        if (g_r.v6 != nullptr)
            qvHandleAddResourceMode(wait, g_r.v6, 1);
        if (qvBlock(wait, nullptr) != 0) {
            waitFailed();
            continue;
        }
        // Sockets are served before the notification: its handler may close or replace them, and
        // the readiness just reported would then belong to a socket that is gone.
        if (g_r.v4 != nullptr && qvHandleQueryResource(wait, g_r.v4, 1) == 1)
            serve(g_r.v4, false);
        if (g_r.v6 != nullptr && qvHandleQueryResource(wait, g_r.v6, 1) == 1)
            serve(g_r.v6, true);
        if (qvHandleQueryResource(wait, g_r.notification, 1) == 1)
            handleNotification();
    }
}

// Needs vantor_llmnr_init to have run. Any failure to create the thread is returned as -1.
int vantor_llmnr_actv(void)
{
    int id = 0;
    return qvOSThreadCreate(&id, "mirlLLMNR", 70, 8192, mirl_llmnr_main, 0) == 0 ? 0 : -1;
}

} // extern "C"
