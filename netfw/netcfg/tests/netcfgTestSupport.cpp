// The network configuration's test side: bring-up, sessions, the stepped clock.
#include "netcfgTestSupport.h"

#include <arpa/inet.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "bpData.h"
#include "cardUp.h"
#include "dmKeys0C.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "fpEnet.h"
#include "dmTestStore.h"
#include "ezvHost.h"
#include "mirlModule.h"
#include "qvApi.h"
#include "tmLib.h"
#include "vslWdLib.h"
#include "zvStop.h"
#include "zvkhost.h"
#include "dmKeys4B.h"
#include "dmKeys09.h"
#include "dmKeys0F.h"

namespace {

// The values of the other owners' objects.
struct Others {
    uint32_t ports = 1, bpState = 3, tcpState = 1, tcpProto = 1, ipv6State = 1, protoExt = 0xAA000028u;
    uint32_t tcpAck = 0, ipv6Ack = 0, interfaceState = 3, toggle = 0, shutdown = 0, shutdownAcks = 0;
    uint32_t laaRestart = 34, v6Command[4] = {}, ipsecCommand[4] = {};
    char model[41] = "QV LaserJet MFP";
    char v6Domain[33] = "";
} g_others;

} // namespace

void netcfgUp(bool parameters)
{
    static std::once_flag platform, params;
    std::call_once(platform, [] {
        ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.constructors = true, .store = dmTestStoreClear}));
        tcpStat_init();
    });
    if (parameters)
        std::call_once(params, [] {
            netcfgOtherObjectsUp();
            zvCreateFpDMKeys(1, 3, 0); // the port's start-up objects and port objects
            TcpMgrParamInit();
            dataObjAttrLibInit();
            tcpTransMgrReg();
            tcpTransMgrRegDataObjects();
        });
}

void netcfgOtherObjectsUp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Others &o = g_others;
        dmCreateUint32(cKeyBpNumPorts, dmGetDefault, dmSetDefault, nullptr, o.ports, &o.ports, 1);
        dmCreateUint32(cKeyBpState, dmGetDefault, dmSetDefault, nullptr, o.bpState, &o.bpState, 1);
        dmCreateString(cKeyBpPeripheralModel, dmGetDefault, dmSetDefault, nullptr, o.model, sizeof o.model, o.model, 1);
        dmCreateUint32(cKeySuTCPState, dmGetDefault, dmSetDefault, nullptr, o.tcpState, &o.tcpState, 1);
        dmCreateUint32(cKeySuTCPStateProto, dmGetDefault, dmSetDefault, nullptr, o.tcpProto, &o.tcpProto, 1);
        dmCreateUint32(cKeySuIPv6State, dmGetDefault, dmSetDefault, nullptr, o.ipv6State, &o.ipv6State, 1);
        dmCreateUint32(cKeySuProtoStateExt, dmGetDefault, dmSetDefault, nullptr, o.protoExt, &o.protoExt, 1);
        dmCreateUint32(cKeySuTCPStateAck, dmGetDefault, dmSetDefault, nullptr, 0, &o.tcpAck, 1);
        dmCreateUint32(cKeySuIPv6StateAck, dmGetDefault, dmSetDefault, nullptr, 0, &o.ipv6Ack, 1);
        dmCreateUint32(mirlKeyInterfaceState, dmGetDefault, dmSetDefault, nullptr, o.interfaceState, &o.interfaceState,
                       1);
        dmCreateUint32(mirlKeyFpStateToggle, dmGetDefault, dmSetDefault, nullptr, 0, &o.toggle, 1);
        dmCreateUint32(cKeySdShutdownNotice, dmGetDefault, dmSetDefault, nullptr, 0, &o.shutdown, 1);
        dmCreateUint32(cKeySdShutdownAckCount, dmGetDefault, dmSetDefault, nullptr, 0, &o.shutdownAcks, 1);
        dmCreateUint32(cKeyFpLAARestart, dmGetDefault, dmSetDefault, nullptr, o.laaRestart, &o.laaRestart, 1);
        dmCreateString(mirlKeyTcpConfigIPv6DomainName, dmGetDefault, dmSetDefault, nullptr, "", sizeof o.v6Domain,
                       o.v6Domain, 1);
    });
}

uint32_t ip(const char *t)
{
    struct in_addr a;
    inet_pton(AF_INET, t, &a);
    return a.s_addr;
}

std::string text(uint32_t address)
{
    char out[INET_ADDRSTRLEN];
    struct in_addr a;
    a.s_addr = address;
    inet_ntop(AF_INET, &a, out, sizeof out);
    return out;
}

uint32_t u32(uint32_t key, uint32_t index)
{
    uint32_t v = 0xDEADBEEFu;
    dmGetUint32(key, &v, index);
    return v;
}

uint32_t addr(uint32_t key)
{
    uint32_t v = 0xDEADBEEFu;
    dmGetIpAddr(key, &v, 0);
    return v;
}

// ---------------------------------------------------------------- sessions

Session::Session(uint32_t configurator) : handle(nullptr), handed(false), keepHanded(false)
{
    int error = 0;
    handle = tmOpenSession(configurator, &error);
}

Session::~Session()
{
    int error = 0;
    if (handle != nullptr && handed && !keepHanded)
        tmDestroySession(handle, &error);
    else if (handle != nullptr && !handed)
        tmAbort(handle);
}

int Session::setBytes(uint32_t key, uint32_t type, const void *value, uint32_t length, uint32_t index)
{
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    o.key = key;
    o.type = type;
    o.value = (void *)value;
    o.length = length;
    o.multiBit = index > 0 || key == mirlKeyTcpConfigPrecedence ? 1 : 0;
    o.index = index;
    return tmSet(handle, &o);
}

int Session::setU32(uint32_t key, uint32_t value, uint32_t index)
{
    return setBytes(key, QV_DATA_UINT32, &value, 4, index);
}

int Session::setAddr(uint32_t key, uint32_t value) { return setBytes(key, QV_DATA_STRUCT, &value, 4); }

int Session::setText(uint32_t key, const char *value)
{
    return setBytes(key, QV_DATA_STRING, value, (uint32_t)strlen(value) + 1);
}

uint32_t Session::getU32(uint32_t key, uint32_t index)
{
    uint32_t v = 0xDEADBEEFu;
    tcpMgrSessionGetU32(handle, key, &v, index);
    return v;
}

uint32_t Session::getAddr(uint32_t key)
{
    uint32_t v = 0xDEADBEEFu;
    tcpMgrSessionGetAddr(handle, key, &v);
    return v;
}

std::string Session::getText(uint32_t key)
{
    char buffer[300];
    if (tcpMgrSessionGetText(handle, key, buffer, sizeof buffer) < 0)
        return "<unreadable>";
    return buffer;
}

int Session::commit(int *error, bool *handedOver)
{
    int scratch = 0;
    if (error == nullptr)
        error = &scratch;
    int r = tmCommit(handle, error);
    handed = *error == TM_HANDED_OVER;
    if (handedOver != nullptr)
        *handedOver = handed;
    if (!handed)
        handle = nullptr;
    return r;
}

void Session::saveAndRelease()
{
    if (handle == nullptr)
        return;
    int error = 0;
    tmSaveCommittedSession(handle, &error);
    tmDestroySession(handle, &error);
    handle = nullptr;
}

void Session::abort()
{
    if (handle != nullptr)
        tmAbort(handle);
    handle = nullptr;
}

// ---------------------------------------------------------------- time

bool within(double seconds, const std::function<bool()> &cond)
{
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (cond())
            return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9 > seconds)
            return cond();
        usleep(2000);
    }
}

namespace {

std::atomic<int> g_pokes;
void poked(int) { g_pokes++; }

} // namespace

SteppedClock::SteppedClock()
{
    struct timeval now;
    ezvgettimeofday(&now, nullptr);
    // The middle of a tick, so that a step of whole seconds moves by whole ticks.
    us = ((uint64_t)now.tv_sec * 1000000 + (uint64_t)now.tv_usec) / 10000 * 10000 + 5000;
    zvkhostClockFreeze((uint32_t)(us / 1000000), (uint32_t)(us % 1000000));
    // The watchdog task passes once on the held clock, so that what was started before
    // counts from here.
    step(0);
}

SteppedClock::~SteppedClock() { zvkhostClockRun(); }

void SteppedClock::step(uint32_t seconds)
{
    static WDOG_ID poke = wdCreate();
    int before = g_pokes.load();
    wdStart(poke, 1, poked, 0);
    us += (uint64_t)seconds * 1000000 + (seconds == 0 ? 10000 : 0);
    zvkhostClockFreeze((uint32_t)(us / 1000000), (uint32_t)(us % 1000000));
    within(5, [&] { return g_pokes.load() > before; });
}
