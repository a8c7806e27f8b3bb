/*
 * Backs data manager keys with static memory, brings the card up once, and gives the tests
 * polling, shell and child process helpers plus a small mDNS advertiser. The advertiser's task
 * runs the core in a loop and shares the one DriverState behind g_d with the Driver methods, which
 * run on the test's thread. Driver's add and remove leave a request there and poll until the task
 * has cleared it, so services are registered and deregistered on the task alone. Driver::start has
 * to come before the other Driver calls except running, which also answers without it.
 */
#include "discoveryTestSupport.h"

#include <signal.h>
#include <string.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "bpData.h"
#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys0C.h"
#include "dmKeys47.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "dmTestStore.h"
#include "ezvHost.h"
#include "iosLib.h"
#include "mirlModule.h"
#include "qvApi.h"
#include "dmKeys0B.h"
#include "dmKeys4B.h"

namespace {

// Storage behind the keys that words() creates. The data manager is handed pointers into it, so it
// has to live as long as the process.
struct Others {
    uint32_t interfaceState = 0, tcpState = 0, ipv6State = 0, jobStream = 0, multicast = 0, ack = 0, appRegister = 0,
             ipv6Ack = 0, ipv6Register = 0, ports = 1, unit = 0, address = 0, mask = 0, ipp = 1, p9100 = 1, lpd = 0,
             ftp = 0, telnet = 1, web = 1, fax = 0, power = 0, periphClass = 0;
    char model[41] = "";
    char sysName[256] = "";
    char location[256] = "";
    char contact[256] = "";
    char device[33] = "umac";
    uint8_t mac[12] = {6, 0, 0, 0, 0x02, 0x5A, 0x56, 0xA1, 0xB2, 0xC3}; // as the card keeps it (UdrMacAddress)
    uint8_t hw[6] = {0x02, 0x5A, 0x56, 0xA1, 0xB2, 0xC3};
    uint8_t v6table[7][24] = {};
    uint8_t v6addrs[24] = {};
    uint8_t lpdQueues[10][104] = {};
} g_o;

void words()
{
    Others &o = g_o;
    struct {
        uint32_t key;
        uint32_t *v;
    } table[] = {
        {mirlKeyInterfaceState, &o.interfaceState},
        {mirlKeyTcpConfigTCPIPState, &o.tcpState},
        {mirlKeyTcpConfigTCPIPv6State, &o.ipv6State},
        {cKeyBpState, &o.jobStream},
        {mirlKeyTcpConfigIPv4MCast, &o.multicast},
        {mirlKeyTcpConfigAppAck, &o.ack},
        {mirlKeyTcpConfigAppRegister, &o.appRegister},
        {cKeyTcpConfigTCPIPv6StateAck, &o.ipv6Ack},
        {mirlKeyTcpConfigIPv6AppRegister, &o.ipv6Register},
        {cKeyBpNumPorts, &o.ports},
        {0x080C0003u, &o.unit},
        {cKeyTcpAppIPPCtrl, &o.ipp},
        {mirlKeyp9100Ctrl, &o.p9100},
        {mirlKeyLPDCtrl, &o.lpd},
        {cKeyTcpAppFTPCtrl, &o.ftp},
        {mirlKeyTelnetCtrl, &o.telnet},
        {0x88300006u, &o.web},
        {0x88660008u, &o.fax},
        {cKeyBpPowerManagementState, &o.power},
        {0x080B001Cu, &o.periphClass},
    };
    // Each field goes in twice, by value as the default and by address as the storage, so the
    // initialisers in Others set both.
    for (auto &t : table)
        dmCreateUint32(t.key, dmGetDefault, dmSetDefault, nullptr, *t.v, t.v, 1);
    dmCreateIpAddr(0xA0011001u, dmGetDefault, dmSetDefault, nullptr, 0, &o.address, 1);
    dmCreateIpAddr(0xA0011002u, dmGetDefault, dmSetDefault, nullptr, 0, &o.mask, 1);
    dmCreateString(mirlKeyPeriphModel, dmGetDefault, dmSetDefault, nullptr, "", sizeof o.model, o.model, 1);
    dmCreateString(mirlKeyTcpConfigSysName, dmGetDefault, dmSetDefault, nullptr, "", 256, o.sysName, 1);
    dmCreateString(mirlKeySysLocation, dmGetDefault, dmSetDefault, nullptr, "", 256, o.location, 1);
    dmCreateString(mirlKeySysContact, dmGetDefault, dmSetDefault, nullptr, "", 256, o.contact, 1);
    dmCreateString(0x180C0002u, dmGetDefault, dmSetDefault, nullptr, "umac", 33, o.device, 1);
    dmCreateStruct(mirlKeyInterfaceDefaultMacAddress, dmGetDefault, dmSetDefault, nullptr, o.mac, sizeof o.mac, o.mac,
                   1);
    dmCreateStruct(cKeyFpFactoryAddress, dmGetDefault, dmSetDefault, nullptr, o.hw, sizeof o.hw, o.hw, 1);
    // Size and count must match the array: 7 entries of 24 bytes fill v6table, and its first row
    // is passed as the default.
    dmCreateStruct(mirlKeyTcpConfigIPv6Addrs, dmGetDefaultArray, dmSetDefaultArray, nullptr, o.v6table[0], 24,
                   o.v6table, 7);
    dmCreateStruct(mirlKeyTcpConfigIPv6MSAddrs, dmGetDefault, dmSetDefault, nullptr, o.v6addrs, 24, o.v6addrs, 1);
    dmCreateStruct(mirlKeyLPDQueueEntries, dmGetDefaultArray, dmSetDefaultArray, nullptr, o.lpdQueues[0], 104,
                   o.lpdQueues, 10);
}

} // namespace

void discoveryUp(const std::function<void()> &beforeKeys)
{
    static std::once_flag once;
    // A failed ASSERT_TRUE only leaves the lambda, which still counts as having run: the keys are
    // then not created and later calls do nothing. A beforeKeys given to a second call is ignored
    // too.
    std::call_once(once, [&] {
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications, {.constructors = true, .store = dmTestStoreClear}));
        words();
        if (beforeKeys)
            beforeKeys();
        create_mdns_qvdata_keys();
    });
}

uint32_t word(uint32_t key)
{
    // The get's result is not checked; the preset value makes a read that stored nothing stand out
    // in a failed comparison.
    uint32_t v = 0xDEADBEEF;
    dmGetUint32(key, &v, 0);
    return v;
}

std::string textOf(uint32_t key)
{
    // Larger than the longest string object created here (256 bytes with its terminator).
    char b[300] = {};
    if (dmGetString(key, b, sizeof b, 0) < 0)
        return "<unreadable>";
    return b;
}

int setWord(uint32_t key, uint32_t value) { return dmSetUint32(key, value, 0); }
int setText(uint32_t key, const std::string &value) { return dmSetString(key, value.c_str(), 0); }

// Refused values go unnoticed, as the results are dropped. The interface state is written last, so
// whoever reacts to it finds the other values in place.
void setOthers(const OtherValues &v)
{
    setText(mirlKeyPeriphModel, v.model);
    setText(mirlKeyMDNSURF, v.urf);
    setWord(mirlKeyTcpConfigIPv4MCast, v.multicast);
    setWord(mirlKeyTcpConfigTCPIPv6State, v.ipv6State);
    setWord(mirlKeyTcpConfigTCPIPState, v.tcpState);
    setWord(cKeyBpState, v.jobStream);
    setWord(mirlKeyInterfaceState, v.interfaceState);
}

// The condition is tested before the clock, so it runs at least once even with zero seconds. The
// limit is checked only between tests, so a condition that itself sleeps or blocks can overrun it.
bool within(double seconds, const std::function<bool()> &cond)
{
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    while (!cond()) {
        clock_gettime(CLOCK_MONOTONIC, &b);
        if ((double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) / 1e9 > seconds)
            return false;
        struct timespec t = {0, 20 * 1000 * 1000};
        nanosleep(&t, nullptr);
    }
    return true;
}

// ---------------------------------------------------------------- peers

void addLinkLocal(const char *device, const uint8_t mac[6])
{
    // EUI-64 flips bit 1 of the first byte and puts ff:fe in the middle: 02:5A:56:A1:B2:C3 gives
    // fe80::5a:56ff:fea1:b2c3. The fourth byte needs its two digits because it follows "fe" in the
    // same group; a 05 must become fe05, not fe5.
    char address[64];
    snprintf(address, sizeof address, "fe80::%x:%xff:fe%02x:%x", (mac[0] ^ 2) << 8 | mac[1], mac[2], mac[3],
             mac[4] << 8 | mac[5]);
    // With nodad the kernel skips duplicate address detection, so the address is usable at once.
    run(std::string("ip -6 addr add ") + address + "/64 nodad dev " + device);
}

// Blocks until the command's output ends. The redirection is appended as text, so in a list such
// as "a; b" it covers only the last command. The exit status is dropped.
std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return out;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0)
        out.append(b, n);
    pclose(p);
    return out;
}

Background::Background(const std::string &command)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    pid = fork();
    if (pid == 0) {
        // A process group of its own lets the destructor signal the shell together with whatever
        // it started.
        setpgid(0, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        execl("/bin/sh", "sh", "-c", command.c_str(), (char *)nullptr);
        // Reached only when execl fails. _exit keeps the child from running the parent's exit
        // handlers or flushing its copied stdio buffers.
        _exit(127);
    }
    // While the parent held the write end, the reader would never see end of file.
    close(fds[1]);
    out = fdopen(fds[0], "r");
    // Unbuffered: waitFor looks at the descriptor, so no line may wait in the stream's buffer.
    if (out != nullptr)
        setvbuf(out, nullptr, _IONBF, 0);
}
// Takes one line per round and uses it up, matching or not, so a second wait for the same text
// needs a second line. After end of file it keeps returning false until the time is up.
bool Background::waitFor(const std::string &text, double seconds, std::string *seen)
{
    return within(seconds, [&] {
        fd_set r;
        FD_ZERO(&r);
        FD_SET(fileno(out), &r);
        struct timeval t = {0, 50000};
        if (select(fileno(out) + 1, &r, nullptr, nullptr, &t) <= 0)
            return false;
        char line[1024];
        if (fgets(line, sizeof line, out) == nullptr)
            return false;
        if (seen != nullptr)
            *seen += line;
        return strstr(line, text.c_str()) != nullptr;
    });
}
Background::~Background()
{
    // pid is still -1 when the pipe or the fork failed; negated, that would signal process 1.
    if (pid > 0) {
        kill(-pid, SIGTERM);
        // Reaps the shell so that no zombie stays behind.
        waitpid(pid, nullptr, 0);
    }
    if (out != nullptr)
        fclose(out);
}

// ---------------------------------------------------------------- the tests' advertiser

namespace {

constexpr int kMax = 8;

struct DriverState {
    MdnsCore core;
    PlatformStorage ps;
    MdnsServiceSet sets[kMax];
    MdnsRecord subtypes[kMax][2];
    MdnsRecord none[kMax];
    DriverService wanted[kMax];
    // The task sets this back to 0 once requestResult holds the outcome; that is what the waiting
    // side polls for.
    std::atomic<int> request{0}; // 1 add, 2 remove
    std::atomic<int> requestIndex{-1};
    std::atomic<int> requestResult{0};
    std::atomic<bool> stop{false}, done{false}, started{false};
    std::atomic<int> initResult{1};
    int count = 0;
    // Guards statuses and inits, which the callbacks append to while the tests copy them out.
    std::mutex m;
    std::vector<MdnsStatus> statuses[kMax];
    std::vector<MdnsStatus> inits;
};
DriverState *g_d;

void initCallback(MdnsCore *, MdnsStatus s)
{
    std::lock_guard<std::mutex> l(g_d->m);
    g_d->inits.push_back(s);
}

void serviceCallback(MdnsCore *core, MdnsServiceSet *set, MdnsStatus s)
{
    // Works because doAdd registers this callback only with elements of sets; the offset is the
    // index that add returned.
    int i = (int)(set - g_d->sets);
    {
        // The lock ends with this block: a callback made from within the rename below would
        // otherwise lock the same non-recursive mutex twice.
        std::lock_guard<std::mutex> l(g_d->m);
        g_d->statuses[i].push_back(s);
    }
    if (s == MDNS_ERR_NAME_CONFLICT)
        mDNS_RenameAndReregisterService(core, set, nullptr);
}

int doAdd(DriverState &d, int i)
{
    const DriverService &w = d.wanted[i];
    MdnsLabel l;
    MakeDomainLabelFromLiteralString(&l, w.name.c_str());
    MdnsName type, domain;
    MakeDomainNameFromDNSNameString(&type, w.type.c_str());
    MakeDomainNameFromDNSNameString(&domain, "local.");
    // The placeholder lives in none[i] and gets no callback, so serviceStatuses stays empty for
    // it.
    if (w.noSuchService)
        return mDNS_RegisterNoSuchService(&d.core, &d.none[i], &l, &type, &domain, nullptr, 0, nullptr, nullptr, 0);
    for (size_t k = 0; k < w.subtypes.size() && k < 2; k++) {
        mDNS_SetupResourceRecord(&d.subtypes[i][k], nullptr, 0, 0, MDNS_TYPE_ANY, 4500, 0, nullptr, nullptr);
        MakeDomainNameFromDNSNameString(&d.subtypes[i][k].name, w.subtypes[k].c_str());
    }
    // Swaps to network order on a little-endian processor: 9100 is 0x238C and becomes 0x8C23,
    // stored as bytes 23 8C.
    uint16_t port = (uint16_t)((w.port >> 8) | (w.port << 8));
    return mDNS_RegisterService(&d.core, &d.sets[i], &l, &type, &domain, nullptr, port, w.txt.data(),
                                (uint16_t)w.txt.size(), w.subtypes.empty() ? nullptr : d.subtypes[i],
                                (uint32_t)w.subtypes.size(), 0, serviceCallback, nullptr, 0);
}

int driverMain(int)
{
    DriverState &d = *g_d;
    mDNSPlatformOneSecond = sysClkRateGet();
    // The state is reused by a later start, so what the last run left in the core and platform is
    // wiped first.
    memset(&d.core, 0, sizeof d.core);
    memset(&d.ps, 0, sizeof d.ps);
    d.started = true;
    d.initResult = mDNS_Init(&d.core, &d.ps, nullptr, 0, 1, initCallback, nullptr);
    if (d.initResult != 0) {
        d.done = true;
        return 0;
    }
    qvHandle_t h = nullptr;
    qvHandleCreate(&h);
    while (!d.stop) {
        int r = d.request.load();
        if (r != 0) {
            int i = d.requestIndex;
            int result = 0;
            if (r == 1)
                result = doAdd(d, i);
            else if (d.wanted[i].noSuchService)
                result = mDNS_Deregister(&d.core, &d.none[i]);
            else
                result = mDNS_DeregisterService_drt(&d.core, &d.sets[i], 0);
            // The result must be stored before the request is cleared, since add reads it as soon
            // as it sees 0.
            d.requestResult = result;
            d.request = 0;
        }
        int32_t next = mDNS_Execute(&d.core);
        int32_t ticks = mDNS_TimeUntil(&d.core, next);
        int32_t rate = mDNSPlatformOneSecond;
        // Overdue work gives no wait. At 100 ticks a second, 3 ticks give 30 ms, while 20 give 200
        // and are cut to 50 below. The product is 64-bit because ticks * 1000 can overflow 32
        // bits.
        int32_t ms = ticks <= 0 ? 0 : (int32_t)((int64_t)ticks * 1000 / rate);
        if (ms > 50)
            ms = 50; // requests are looked at often
        qvTimeout_t t = {0, (uint32_t)ms * 1000u};
        // The set is rebuilt each round because it depends on which sockets are open at that
        // moment.
        qvHandleClearAllResources(h);
        qvHandleAddResourceMode(h, d.ps.notification, 1);
        if (d.ps.iface.ipv4Open)
            qvHandleAddResourceMode(h, d.ps.iface.ipv4Socket, 1);
        if (d.ps.iface.ipv6Open)
            qvHandleAddResourceMode(h, d.ps.iface.ipv6Socket, 1);
        if (qvBlock(h, &t) != 0)
            continue;
        if (qvHandleQueryResource(h, d.ps.notification, 1) == 1) {
            qvEvent_t e;
            qvEventRead(d.ps.notification, &e);
        }
        if (d.ps.iface.ipv4Open && qvHandleQueryResource(h, d.ps.iface.ipv4Socket, 1) == 1)
            read_pkt(&d.core, d.ps.iface.ipv4Socket);
        if (d.ps.iface.ipv6Open && qvHandleQueryResource(h, d.ps.iface.ipv6Socket, 1) == 1)
            read_pkt(&d.core, d.ps.iface.ipv6Socket);
    }
    mDNS_StartExit(&d.core);
    mDNS_FinalExit(&d.core);
    qvHandleDestroy(&h);
    // Set last: once stop sees it, a new start may reset the shared state.
    d.done = true;
    return 0;
}

} // namespace

// Returns without waiting for the core, so callers poll running(). The previous task must have
// ended, because its state is cleared here.
void Driver::start()
{
    if (g_d == nullptr)
        g_d = new DriverState();
    g_d->stop = false;
    g_d->done = false;
    g_d->started = false;
    g_d->initResult = 1;
    g_d->count = 0;
    for (auto &s : g_d->statuses)
        s.clear();
    g_d->inits.clear();
    int id = 0;
    qvOSThreadCreate(&id, "tMdnsDrv", 70, 65536, driverMain, 0);
}

void Driver::stop()
{
    g_d->stop = true;
    within(30, [] { return g_d->done.load() || !g_d->started.load(); });
}

bool Driver::running() const { return g_d != nullptr && g_d->started && !g_d->done && g_d->ps.initialised; }
int Driver::initResult() const { return g_d->initResult; }

// Each call takes a new slot, even if it fails or an earlier service was removed, so one start has
// room for kMax calls. The request is stored last, when the description and index it refers to are
// complete.
int Driver::add(const DriverService &s)
{
    int i = g_d->count++;
    g_d->wanted[i] = s;
    g_d->requestIndex = i;
    g_d->request = 1;
    within(10, [] { return g_d->request.load() == 0; });
    return g_d->requestResult == 0 ? i : -1;
}

void Driver::remove(int i)
{
    g_d->requestIndex = i;
    g_d->request = 2;
    within(10, [] { return g_d->request.load() == 0; });
}

std::vector<MdnsStatus> Driver::serviceStatuses(int i)
{
    std::lock_guard<std::mutex> l(g_d->m);
    return g_d->statuses[i];
}
std::vector<MdnsStatus> Driver::initStatuses()
{
    std::lock_guard<std::mutex> l(g_d->m);
    return g_d->inits;
}
std::string Driver::instance(int i)
{
    mDNSPlatformLock(&g_d->core);
    // A DNS label is a length byte followed by unterminated text, hence the explicit length. The
    // platform lock is held so the name is not copied halfway through a rename.
    std::string s((const char *)g_d->sets[i].instance.c + 1, g_d->sets[i].instance.c[0]);
    mDNSPlatformUnlock(&g_d->core);
    return s;
}
PlatformStorage &Driver::storage() { return g_d->ps; }
MdnsCore &Driver::core() { return g_d->core; }
