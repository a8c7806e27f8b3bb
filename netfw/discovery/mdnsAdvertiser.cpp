// The Bonjour advertiser: the task "mirlmdns" that runs the mDNS core, registers one DNS-SD
// service per enabled service of the card, ranks the print services, renames on conflicts and
// re-registers when the configuration or the network changes.
#include <stdio.h>
#include <string.h>

#include "bpData.h"
#include "discoveryLib.h"
#include "discoveryNet.h"
#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys0F.h"
#include "dmKeys30.h"
#include "dmKeys47.h"
#include "dmKeys4B.h"
#include "dmKeys50.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "mdnsAdvertiser.h"
#include "mdnsInternal.h"
#include "mirlModule.h"
#include "pmService.h"
#include "tmLib.h"
#include "vslWdLib.h"
#include "dmKeys0A.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_MDNS, LM_MODULE_MDNS, __FILE__, 0};
// This core and g_ps are wiped with memset at every pass of the outer loop in mirl_mdns_main. A
// value that has to outlive a restart must be a separate global, as the acknowledgement flags and
// g_quiet are.
MdnsCore g_core;
PlatformStorage g_ps;
// Acknowledgements owed to the TCP/IP and IPv6 managers across a restart.
uint8_t g_ackIPv4Down, g_ackIPv6Down;
// Set once mDNS_Init has succeeded and cleared before the teardown starts; mdns_ss_test takes the
// core's lock and reads the slots only when it finds this set.
volatile uint8_t g_coreUp;
// Counts successful core starts, the first one and each restart, and is not reset here.
volatile int g_starts;
// Asleep (power state 6, or 5 with goodbyes in that state) or stopping: nothing is registered
// again until the power state changes.
uint8_t g_quiet;

// The publication timer.
WDOG_ID g_timer;
// Nonzero while a watchdog start is pending. timerExpired leaves it set when it re-arms itself, so
// mdnsHandleWDTimer does not start the timer a second time.
int g_timerRunning;

// Ties a service number, as used in the priority keys, to its fixed slot in PlatformStorage and to
// the key whose change switches it. The port is kept in host order; add_service swaps it.
struct ServiceDef {
    uint32_t number;
    int slot;
    const char *type;
    uint16_t port;
    uint32_t enableKey;
};
// The LPD row carries number 3 but stands for all ten queues, numbers 3 to 12. The slot numbers 0
// to 6 must match the range that discover_and_register_services walks.
const ServiceDef kServices[] = {
    {3, 0, "_printer._tcp", 515, mirlKeyLPDCtrl},      {1, 1, "_pdl-datastream._tcp", 9100, mirlKeyp9100Ctrl},
    {2, 2, "_ipp._tcp", 631, cKeyTcpAppIPPCtrl},       {13, 3, "_http._tcp", 80, mirlKeyVoraWebCtrl},
    {14, 4, "_ftp._tcp", 21, cKeyTcpAppFTPCtrl},       {15, 5, "_telnet._tcp", 23, mirlKeyTelnetCtrl},
    {16, 6, "_ipps._tcp", 443, mirlKeyMDNSIppsStatus},
};

// Indexed by service number; the lower value is preferred. Service 2 leads with 20, then 16 with
// 30; among the LPD queues number 6 is first with 40. get_priority puts 10 in place of an entry to
// lift a service above the whole table.
const uint8_t default_priorities[20] = {100, 60, 20, 42,  43,  41,  40, 44, 45,  46,
                                        47,  48, 49, 100, 100, 100, 30, 70, 100, 100};

void setU32(uint32_t key, uint32_t v) { qvDataSet(key, QV_DATA_UINT32, &v, 4); }

PlatformStorage *storageOf(MdnsCore *core) { return core != nullptr ? (PlatformStorage *)core->platform : nullptr; }

// Builds the suffix from the last three address bytes: 00 11 22 AA BB CC gives " [AABBCC]", nine
// characters plus the terminator. Returns false with out untouched when the address cannot be
// read.
bool macSuffix(char *out, size_t size)
{
    uint8_t record[sizeof(UdrMacAddress)]; // the length word and six address bytes
    memset(record, 0, sizeof record);
    if (qvDataMGet(mirlKeyInterfaceDefaultMacAddress, QV_DATA_STRUCT, record, sizeof record, 0) < 0)
        return false;
    uint32_t length;
    memcpy(&length, record, 4);
    // A length outside 3 to 6 is taken as 6, which keeps the three bytes read below inside the
    // record. With 6 they are address bytes 3 to 5, with 3 they are bytes 0 to 2.
    if (length < 3 || length > 6)
        length = 6;
    const uint8_t *m = record + 4 + length - 3;
    snprintf(out, size, " [%02X%02X%02X]", m[0], m[1], m[2]);
    return true;
}

// Returns how many bytes of text fit in max without splitting a UTF-8 character.
std::size_t utf8Cut(const char *text, size_t max)
{
    size_t n = strlen(text);
    if (n <= max)
        return n;
    // text[max] is the first byte to be dropped. If it is a continuation byte, the cut would fall
    // inside a character, so it moves back to the lead byte: 53 ASCII bytes followed by C3 A9 with
    // max 54 are cut at 53.
    while (max > 0 && ((unsigned char)text[max] & 0xC0) == 0x80)
        max--;
    return max;
}

// A label is a length byte followed by unterminated text. out needs room for the text and a
// terminator, 64 bytes for the longest DNS label of 63.
void labelText(const MdnsLabel &l, char *out)
{
    memcpy(out, l.c + 1, l.c[0]);
    out[l.c[0]] = 0;
}

// Any LPD queue number, 3 to 12, finds the one slot that holds number 3. A slot with a
// no-such-service record holds -1, so looking for the real service number misses it.
mirl_service_record *slotOfNumber(PlatformStorage *ps, int32_t number)
{
    for (int i = 0; i < kMdnsServiceSlots; i++) {
        mirl_service_record *s = &ps->slots[i];
        if (number >= 3 && number <= 12 && s->serviceNumber == 3)
            return s;
        if (s->serviceNumber != 0 && s->serviceNumber == number)
            return s;
    }
    return nullptr;
}

// The enabling key stays in a slot while it holds a no-such-service record, so this also finds the
// slots that slotOfNumber misses.
mirl_service_record *slotOfKey(PlatformStorage *ps, uint32_t key)
{
    for (int i = 0; i < kMdnsServiceSlots; i++)
        if (ps->slots[i].serviceNumber != 0 && ps->slots[i].enableKey == key)
            return &ps->slots[i];
    return nullptr;
}

const ServiceDef *defOfSlot(int slot)
{
    for (const ServiceDef &d : kServices)
        if (d.slot == slot)
            return &d;
    return nullptr;
}

void clearLpdQueues(PlatformStorage *ps) { memset(ps->lpdQueues, 0, sizeof ps->lpdQueues); }

void serviceCallback(MdnsCore *core, MdnsServiceSet *set, MdnsStatus status);

// Counts the queues that exist, leaving out those of type 3 when the printer has no PostScript.
// add_service stores the result as the txtCount of the LPD slot, and add_lpdq_record reuses it for
// the queues.
int lpdTxtCount()
{
    int count = 0;
    bool postscript = is_pdl_postscript() != 0;
    for (int q = 0; q < 10; q++) {
        uint32_t type = 0;
        if (get_lpd_qname_and_type(q, nullptr, &type) > 0 && (type != 3 || postscript))
            count++;
    }
    return count;
}

// The print service of a number as the LPD slot stands for its queues.
int32_t asSlotService(int32_t n) { return n >= 3 && n <= 12 ? 3 : n; }

// The context is the slot that add_service passed at registration. Two statuses matter here, a
// name conflict and the final release of the records; others are ignored.
void serviceCallback(MdnsCore *core, MdnsServiceSet *set, MdnsStatus status)
{
    PlatformStorage *ps = storageOf(core);
    auto *slot = (mirl_service_record *)set->context;
    if (ps == nullptr || slot == nullptr)
        return;
    if (status == MDNS_ERR_NAME_CONFLICT) {
        char suffix[16];
        if (!macSuffix(suffix, sizeof suffix)) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvDataMGet failed on mirlKeyInterfaceDefaultMacAddress");
            suffix[0] = 0;
        }
        char name[64];
        labelText(set->instance, name);
        MdnsStatus rc;
        // The first conflict appends the address suffix, so "Printer" becomes "Printer [AABBCC]".
        // If the name already has the suffix, or there is none, a null label leaves the next name
        // to the core.
        if (suffix[0] != 0 && strstr(name, suffix) == nullptr) {
            char renamed[128];
            // A DNS label holds at most 63 bytes. With the nine-byte suffix up to 54 bytes of the
            // old name stay, and the suffix itself is never cut.
            size_t keep = utf8Cut(name, 63 - strlen(suffix));
            memcpy(renamed, name, keep);
            snprintf(renamed + keep, sizeof renamed - keep, "%s", suffix);
            MdnsLabel l;
            MakeDomainLabelFromLiteralString(&l, renamed);
            rc = mDNS_RenameAndReregisterService(core, set, &l);
        } else
            rc = mDNS_RenameAndReregisterService(core, set, nullptr);
        if (rc != MDNS_OK) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "error(%d) renaming service(%d)", (int)rc,
                      (int)slot->serviceNumber);
            return;
        }
        // The name is read back from the set because the core may have picked it. Storing it in
        // the key matters beyond display: add_service reads that key, so services registered later
        // take the new name as well.
        labelText(set->instance, name);
        memcpy(ps->serviceName, name, sizeof ps->serviceName);
        int set_ = qvDataSet(mirlKeyMDNSServiceNameCurrent, QV_DATA_STRING, name, (int)strlen(name) + 1);
        if (set_ < 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "error (0x%08x) setting mirlKeyMDNSServiceNameCurrent",
                      (unsigned)set_);
    } else if (status == MDNS_ERR_RELEASED) {
        // A release means the core has let go of the records, so the slot can be emptied. Until
        // this arrives the slot keeps its number and state 1, which stops
        // discover_and_register_services from filling it.
        if (slot->serviceNumber == 3)
            clearLpdQueues(ps);
        // Gives the subtype records back to the pool. Their index comes from the set's own
        // pointer, so this must run before the set is zeroed below.
        if (set->subtypes != nullptr)
            for (uint32_t k = 0; k < set->subtypeCount; k++) {
                long i = set->subtypes - ps->subtypes + (long)k;
                if (i >= 0 && i < kMdnsSubtypeRecords)
                    ps->subtypeTaken[i] = 0;
            }
        slot->serviceNumber = 0;
        slot->state = 0;
        slot->enableKey = 0;
        slot->priority = 0;
        memset(&slot->set, 0, sizeof slot->set);
    }
}

// Flags the host name conflict and, at most, swaps the labels. Publishing the new name and taking
// the services down is left to hostConflictSeen, which mirl_mdns_main calls after the core has
// run.
void initCallback(MdnsCore *core, MdnsStatus status)
{
    PlatformStorage *ps = storageOf(core);
    if (ps == nullptr || status != MDNS_ERR_NAME_CONFLICT)
        return;
    ps->hostConflict = 1;
    char current[64];
    labelText(core->hostLabel, current);
    // Falls back to the default host name unless the current label already equals it or begins
    // with "ZAV", both compared without regard to case. Otherwise the labels stay as the core has
    // them.
    if (ps->defaultHostName[0] != 0 && strcasecmp(current, ps->defaultHostName) != 0 &&
        strncasecmp(current, "ZAV", 3) != 0) {
        MakeDomainLabelFromLiteralString(&core->niceLabel, ps->defaultHostName);
        MakeDomainLabelFromLiteralString(&core->hostLabel, ps->defaultHostName);
    }
}

void writeFullHostName(MdnsCore *core, PlatformStorage *ps)
{
    ConvertDomainNameToCString_withescape(&core->hostName, ps->fullHostName, '\\');
    int rc = qvDataSet(mirlKeyMDNSDomainName, QV_DATA_STRING, ps->fullHostName, (int)strlen(ps->fullHostName) + 1);
    if (rc < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvDataSet failed for mirlKeyMDNSDomainName");
}

// After a conflict the core already holds the new name, so it is only published and the flag
// cleared. Otherwise the name is read from the configuration, with the default name when it is
// empty or unreadable, and given to the core.
void handle_host_name_change(MdnsCore *core, PlatformStorage *ps, bool conflict)
{
    if (conflict) {
        ps->hostConflict = 0;
        writeFullHostName(core, ps);
        return;
    }
    char name[65];
    memset(name, 0, sizeof name);
    if (qvDataGet(mirlKeyTcpConfigSysName, QV_DATA_STRING, name, 64) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvDataGet failed for mirlKeyTcpConfigSysName");
        name[0] = 0;
    }
    name[64] = 0;
    if (name[0] == 0)
        getDefaultHostName(name, sizeof name);
    // Both labels are built in locals first, so a name that yields no valid host label leaves the
    // core's present names untouched.
    MdnsLabel nice, host;
    MakeDomainLabelFromLiteralString(&nice, name);
    if (ConvertUTF8PstringToRFC1034HostLabel(nice.c, &host) == nullptr || host.c[0] == 0)
        return;
    core->niceLabel = nice;
    core->hostLabel = host;
    // The full name has to be rebuilt from the new host label before writeFullHostName, which
    // converts core->hostName.
    mDNS_SetFQDN(core);
    writeFullHostName(core, ps);
}

// Picks a new leader after service gone has left. Service 2 is preferred if it is up and not the
// one leaving, and is then written as both the current and the configured choice. Otherwise the
// best registered service becomes current only, or 0 when none is left.
void reset_highest_priority_service(MdnsCore *core, uint32_t gone)
{
    PlatformStorage *ps = storageOf(core);
    if (gone != 2 && mdnsIsServiceUp(2)) {
        uint32_t two = 2;
        if (qvDataSet(mirlKeyMDNSHighestPriorityServiceCurrent, QV_DATA_UINT32, &two, 4) < 0 ||
            qvDataSet(mirlKeyMDNSHighestPriorityServiceConfigured, QV_DATA_UINT32, &two, 4) < 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "setting high pri svc failed\n");
        if (ps != nullptr)
            ps->priorityChanged = 1;
        return;
    }
    uint32_t best = (uint32_t)get_highest_priority_service(core);
    if (qvDataSet(mirlKeyMDNSHighestPriorityServiceCurrent, QV_DATA_UINT32, &best, 4) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Set on highest priority failed");
}

} // namespace

// Returns MDNS_OK only when a real service was registered. Registering a no-such-service record
// also returns a failure, so callers do not count it. The caller makes sure that the slot is free
// or holds -1.
extern "C" int add_service(MdnsCore *core, uint32_t number, uint32_t key, mirl_service_record *slot, const char *type,
                           uint16_t port, const char *const *subtypes, int subtypeCount)
{
    PlatformStorage *ps = storageOf(core);
    bool ok;
    uint32_t periphClass = dmGetUint32Or(cKeyBpDeviceClass, 0, 0, &ok);
    if (!ok)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Error attempting to get peripheral class type");
    char name[65];
    memset(name, 0, sizeof name);
    int rc = qvDataGet(mirlKeyMDNSServiceNameCurrent, QV_DATA_STRING, name, sizeof name);
    if (rc < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "could not get service name!!(0x%08x)", (unsigned)rc);
        snprintf(name, sizeof name, "%s", ps->serviceName);
    }
    name[64] = 0;
    MdnsLabel label;
    MakeDomainLabelFromLiteralString(&label, name);
    MdnsName typeName, domain;
    MakeDomainNameFromDNSNameString(&typeName, type);
    MakeDomainNameFromDNSNameString(&domain, "local.");
    // A service that is down, or a print service on a device of class 5, is answered with a
    // no-such-service record under the same name and type.
    if (!mdnsIsServiceUp(number) || (mdnsIsPrintService(number) && periphClass == 5)) {
        // The record from an earlier pass still stands, so it must not be registered a second
        // time.
        if (slot->serviceNumber == -1)
            return MDNS_ERR_FAILURE;
        // The slot is marked as holding a negative record before the call and set back to 0 if
        // that fails, so the next pass tries again.
        slot->serviceNumber = -1;
        slot->enableKey = key;
        if (mDNS_RegisterNoSuchService(core, &slot->noSuchService, &label, &typeName, &domain, nullptr, 0, nullptr,
                                       nullptr, 0) != MDNS_OK) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "mDNS_RegisterNoSuchService failed");
            slot->serviceNumber = 0;
        }
        return MDNS_ERR_FAILURE;
    }
    // The service has come up, so its no-such-service record is withdrawn before the real one is
    // registered under the same name.
    if (slot->serviceNumber == -1) {
        mDNS_Deregister(core, &slot->noSuchService);
        slot->serviceNumber = 0;
    }
    slot->enableKey = key;
    slot->owner = slot;
    slot->priority = (uint32_t)get_priority(number);
    if (number == 1 || number == 2 || number == 16 || number == 17)
        slot->txtCount = 1;
    else if (number == 3)
        slot->txtCount = (uint32_t)lpdTxtCount();
    else
        slot->txtCount = 0;
    // The slot's number is still 0 at this point, so a failure here leaves it open for the next
    // pass.
    int length = formulate_txt_info_pstring(core, number, slot->priority, slot->txt, kMdnsTxtMax, 0, slot->txtCount);
    if (length <= 0)
        return MDNS_ERR_FAILURE;
    slot->txtLength = (uint16_t)length;
    MdnsRecord *first = nullptr;
    // Finds the first run of free neighbouring records. They must be adjacent because the core
    // gets only a pointer to the first and a count, and the release computes the indexes the same
    // way. With records 0 and 2 taken and two wanted, the run starts at 3.
    if (subtypeCount > 0) {
        int start = -1;
        for (int i = 0; i + subtypeCount <= kMdnsSubtypeRecords && start < 0; i++) {
            bool free = true;
            for (int k = 0; k < subtypeCount; k++)
                free = free && !ps->subtypeTaken[i + k];
            if (free)
                start = i;
        }
        if (start < 0)
            return MDNS_ERR_FAILURE;
        for (int k = 0; k < subtypeCount; k++) {
            MdnsRecord *r = &ps->subtypes[start + k];
            ps->subtypeTaken[start + k] = 1;
            mDNS_SetupResourceRecord(r, nullptr, 0, 0, MDNS_TYPE_ANY, 4500, 0, nullptr, nullptr);
            MakeDomainNameFromDNSNameString(&r->name, subtypes[k]);
        }
        first = &ps->subtypes[start];
    }
    memset(&slot->set, 0, sizeof slot->set);
    // Swaps the two port bytes: 631 is 0x0277 and becomes 0x7702, which a little-endian processor
    // stores in network order.
    uint16_t netPort = (uint16_t)((port >> 8) | (port << 8));
    rc = mDNS_RegisterService(core, &slot->set, &label, &typeName, &domain, nullptr, netPort, slot->txt,
                              slot->txtLength, first, (uint32_t)subtypeCount, 0, serviceCallback, slot, 0);
    // A set that was not registered cannot be counted on to get a release callback, so its subtype
    // records are given back here.
    if (rc != MDNS_OK) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "error registring serv. (0x%08x)", (unsigned)rc);
        if (first != nullptr)
            for (int k = 0; k < subtypeCount; k++)
                ps->subtypeTaken[first - ps->subtypes + k] = 0;
        return rc;
    }
    // State 2 means registered, 1 means waiting for the release and 0 means free. State and number
    // are set only after success, so a failed attempt leaves the slot open for another try.
    slot->state = 2;
    slot->serviceNumber = (int32_t)number;
    if (number >= 3 && number <= 12) {
        ps->lpdQueues[0].priority = slot->priority;
        ps->lpdQueues[0].active = 2;
    }
    return MDNS_OK;
}

namespace {

// Registers whatever is free; 1 when something was registered.
int registerSlot(MdnsCore *core, PlatformStorage *ps, int slot)
{
    const ServiceDef *d = defOfSlot(slot);
    if (d == nullptr)
        return 0;
    mirl_service_record *s = &ps->slots[slot];
    const char *subtypes[2];
    int count = 0;
    // Services 2 and 16 advertise up to two subtypes, depending on what the printer supports. The
    // string literals outlive the call, and add_service turns them into names before it returns.
    if (d->number == 2 || d->number == 16) {
        bool ippsSide = d->number == 16;
        if (ippsSide ? is_universal_ipps() : is_universal_ipp())
            subtypes[count++] = ippsSide ? "_universal._sub._ipps._tcp" : "_universal._sub._ipp._tcp";
        if (ippsSide ? is_ePCL_IPPS_supported() : is_ePCL_IPP_supported())
            subtypes[count++] = ippsSide ? "_ePCL._sub._ipps._tcp" : "_ePCL._sub._ipp._tcp";
        // Without subtypes the IPP control value decides: 1 allows both services, 2 only service
        // 16 and 3 only service 2. handle_notifications takes services down by the same values. A
        // refusal here registers no negative record either.
        if (count == 0) {
            uint32_t control = dmGetUint32Or(cKeyTcpAppIPPCtrl, 0, 0);
            bool wanted = ippsSide ? (control == 1 || control == 2) : (control == 1 || control == 3);
            if (!wanted)
                return 0;
        }
    }
    // The queue records belong to one registration of the LPD service, so they start out empty for
    // a new one.
    if (d->number == 3)
        clearLpdQueues(ps);
    int rc = add_service(core, d->number, d->enableKey, s, d->type, d->port, subtypes, count);
    if (rc != MDNS_OK)
        return 0;
    // The queues can follow only now, because add_lpdq_record looks for a slot with number 3 in
    // state 2. A queue that cannot be added does not undo the service.
    if (d->number == 3)
        for (int q = 0; q < 10; q++)
            add_lpdq_record(core, q);
    return 1;
}

// Ends either kind of registration. A negative record was registered without a callback, so its
// slot is freed at once; a real service frees its slot later, through serviceCallback.
void deregisterSlot(MdnsCore *core, mirl_service_record *s)
{
    if (s->serviceNumber == -1) {
        mDNS_Deregister(core, &s->noSuchService);
        s->serviceNumber = 0;
        s->enableKey = 0;
        return;
    }
    // State 1 keeps the slot occupied until the release arrives, and makes a second call for the
    // same slot do nothing.
    if (s->state == 2) {
        mDNS_DeregisterService_drt(core, &s->set, 0);
        s->state = 1;
    }
}

// The current leader may be a queue number from 3 to 12 although the slot only ever holds 3, so
// the queue itself is checked.
bool lpdBestGone(MdnsCore *)
{
    uint32_t best = dmGetUint32Or(mirlKeyMDNSHighestPriorityServiceCurrent, 0, 0);
    return best >= 3 && best <= 12 && !mdnsIsServiceUp(best);
}

void timerExpired(int)
{
    // In the watchdog task: the key is set-always, so writing it posts a change.
    uint32_t interval = mdnsPublicationInterval;
    qvDataSet(mirlKeyMDNSDevReconfigTimer, QV_DATA_UINT32, &interval, 4);
    // A watchdog fires once, so it is started again from its own handler. The delay is in clock
    // ticks: 120 seconds at 60 ticks per second are 7200. An interval below 120 ends the cycle.
    if (interval >= 120 && g_timer != nullptr)
        wdStart(g_timer, (int)(interval * (uint32_t)sysClkRateGet()), timerExpired, 0);
    else
        g_timerRunning = 0;
}

} // namespace

extern "C" {

// Starts or stops the publication timer and returns 1 when it is meant to run. Both the configured
// interval and the argument must be at least 120 seconds, and mDNS must be enabled; an argument of
// 0 is therefore the way to stop it.
int mdnsHandleWDTimer(uint32_t seconds)
{
    if (mdnsPublicationInterval != 0 && g_timer == nullptr) {
        g_timer = wdCreate();
        g_timerRunning = 0;
    }
    bool on = dmGetUint32Or(mirlKeyMDNSCtrl, 0, 0) != 0;
    if (on && mdnsPublicationInterval >= 120 && seconds >= 120 && g_timer != nullptr) {
        // A running timer keeps its deadline. This is the normal case after an expiry, when
        // timerExpired has already re-armed it and the key event then leads here.
        if (g_timerRunning)
            return 1;
        if (wdStart(g_timer, (int)(seconds * (uint32_t)sysClkRateGet()), timerExpired, 0) == 0)
            g_timerRunning = 1;
        return 1;
    }
    if (g_timer != nullptr && g_timerRunning) {
        wdCancel(g_timer);
        g_timerRunning = 0;
    }
    return 0;
}

void mdnsArmPublicationTimer(uint32_t seconds) { mdnsHandleWDTimer(seconds); }

int mdnsPublicationTimerRunning(void) { return g_timerRunning; }

int is_service_up(uint32_t number) { return mdnsIsServiceUp(number); }

int get_highest_priority_service_default(void) { return 2; }

// Gives 10 to the service that should lead, the table value to other print services and 100 to
// anything else. It may also write the manual choice key, so it is more than a lookup.
int get_priority(uint32_t number)
{
    // The limit of 20 also guards the table index used below.
    if (!mdnsIsPrintService(number) || number >= 20)
        return 100;
    bool okC, okK, okM;
    uint32_t c = dmGetUint32Or(mirlKeyMDNSHighestPriorityServiceConfigured, 0, 0, &okC);
    uint32_t k = dmGetUint32Or(mirlKeyMDNSHighestPriorityServiceCurrent, 0, 0, &okK);
    uint32_t m = dmGetUint32Or(mirlKeyMDNSHighestPriorityServiceManualConfiguration, 0, 0, &okM);
    if (!okC || !okK || !okM)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "get priority function failed\n");
    if (c == 0)
        c = (uint32_t)get_highest_priority_service_default();
    // The configured choice is already the current leader. A manual choice then gets 10: with 1
    // chosen by hand, 1 gets 10 and 2 keeps 20. With no manual choice and 2 leading, 2 keeps 20
    // and 16 keeps 30, so 2 still leads.
    if (c == k) {
        if (mdnsIsPrintService(m))
            return number == m ? 10 : default_priorities[number];
        uint32_t ofC = c < 20 ? default_priorities[c] : 100;
        return default_priorities[number] < ofC ? 10 : default_priorities[number];
    }
    // The configured choice is not the leader yet, so it is noted as the manual one. With 1
    // configured and 2 current, 1 gets 10 now, and once the current key has caught up the branch
    // above still gives it 10 through this note.
    if (m != c)
        setU32(mirlKeyMDNSHighestPriorityServiceManualConfiguration, c);
    return number == c ? 10 : default_priorities[number];
}

// The lowest priority among the registered print services wins; on a tie the earlier slot stays,
// since the comparison is strict. It uses the priority stored at registration, so a new
// configuration counts only after the service is registered again. Returns 0 when nothing
// qualifies.
int get_highest_priority_service(MdnsCore *core)
{
    PlatformStorage *ps = storageOf(core);
    if (ps == nullptr)
        return 0;
    int best = 0;
    uint32_t bestPriority = 0xFFFFFFFFu;
    for (int i = 0; i < kMdnsServiceSlots; i++) {
        const mirl_service_record &s = ps->slots[i];
        if (s.state != 2 || s.serviceNumber <= 0 || !mdnsIsPrintService((uint32_t)s.serviceNumber))
            continue;
        if (s.priority < bestPriority) {
            best = s.serviceNumber;
            bestPriority = s.priority;
        }
        if (s.serviceNumber == 3)
            for (int q = 0; q < 10; q++)
                if ((ps->lpdQueues[q].active & 0x3c) != 0 && ps->lpdQueues[q].priority < bestPriority) {
                    best = 3 + q;
                    bestPriority = ps->lpdQueues[q].priority;
                }
    }
    return best;
}

// Adds a queue's TXT record to the LPD service, which must already be registered. Queue q is
// service number 3 + q, so queue 2 has its priority and text made for service 5.
int add_lpdq_record(MdnsCore *core, int queue)
{
    PlatformStorage *ps = storageOf(core);
    if (ps == nullptr || queue < 0 || queue > 9)
        return MDNS_ERR_FAILURE;
    mirl_service_record *slot = nullptr;
    for (int i = 0; i < kMdnsServiceSlots; i++)
        if (ps->slots[i].serviceNumber == 3 && ps->slots[i].state == 2)
            slot = &ps->slots[i];
    if (slot == nullptr)
        return MDNS_ERR_FAILURE;
    MdnsLpdQueueRecord &q = ps->lpdQueues[queue];
    if (get_lpd_qname_and_type(queue, nullptr, nullptr) == 0 || (q.active & 0x3c) != 0)
        return MDNS_ERR_FAILURE;
    q.priority = (uint32_t)get_priority(3 + (uint32_t)queue);
    memset(&q.extra, 0, sizeof q.extra);
    static uint8_t txt[kMdnsTxtMax];
    int length =
        formulate_txt_info_pstring(core, 3 + (uint32_t)queue, q.priority, txt, kMdnsTxtMax, queue, slot->txtCount);
    if (length <= 0)
        return MDNS_ERR_FAILURE;
    mDNS_SetupResourceRecord(&q.extra.record, txt, (uint16_t)length, 0, MDNS_TYPE_TXT, 4500, 0, nullptr, nullptr);
    if (mDNS_AddRecordToService(core, &slot->set, &q.extra, 4500) != MDNS_OK)
        return MDNS_ERR_FAILURE;
    q.active = 2;
    return MDNS_OK;
}

int update_lpdq_record(int queue)
{
    MdnsCore *core = &g_core;
    PlatformStorage *ps = storageOf(core);
    if (ps == nullptr || queue < 0 || queue > 9)
        return MDNS_ERR_FAILURE;
    mirl_service_record *slot = slotOfNumber(ps, 3);
    MdnsLpdQueueRecord &q = ps->lpdQueues[queue];
    if ((q.active & 0x3c) != 0 && slot != nullptr) {
        int rc = mDNS_RemoveRecordFromService(core, &slot->set, &q.extra);
        if (rc != MDNS_OK)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "mDNS_RemoveRecordFromService retd. error %d, q(%d)", rc, queue);
        q.active = 0;
        rc = add_lpdq_record(core, queue);
        // The queue could not be put back, for example because it no longer exists. If it was the
        // leader, another service has to take its place.
        if (rc != MDNS_OK && dmGetUint32Or(mirlKeyMDNSHighestPriorityServiceCurrent, 0, 0) == 3u + (uint32_t)queue)
            reset_highest_priority_service(core, 3u + (uint32_t)queue);
        return rc;
    }
    return add_lpdq_record(core, queue);
}

// Finds the slot by number, then by enabling key, then takes the one given. Events for a control
// key pass number 0 and the key, which also reaches a slot that holds a no-such-service record.
int deregister_service(MdnsCore *core, uint32_t number, mirl_service_record *given, uint32_t key, int reset)
{
    PlatformStorage *ps = storageOf(core);
    if (ps == nullptr)
        return MDNS_ERR_FAILURE;
    mirl_service_record *s = number != 0 ? slotOfNumber(ps, (int32_t)number) : nullptr;
    if (s == nullptr && key != 0)
        s = slotOfKey(ps, key);
    if (s == nullptr)
        s = given;
    if (s == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "wrong service");
        return MDNS_ERR_FAILURE;
    }
    // Read before deregisterSlot, which sets the number of a negative record to 0. Only a real
    // service, with a number above 0, can have been the leader.
    int32_t was = s->serviceNumber;
    deregisterSlot(core, s);
    if (reset && was > 0) {
        uint32_t best = dmGetUint32Or(mirlKeyMDNSHighestPriorityServiceCurrent, 0, 0);
        // The slot is in state 1 by now, so the search for a new leader no longer counts it.
        // Service 3 takes the other branch because the current key may name any of its queues.
        if (was != 3 && best == (uint32_t)was)
            reset_highest_priority_service(core, (uint32_t)was);
        else if (was == 3 && lpdBestGone(core))
            reset_highest_priority_service(core, best);
    }
    return MDNS_OK;
}

// This only starts the goodbyes of the real services. Their slots become free when the core
// reports the release, which is why the main loop runs the core before it registers again.
void deregister_all_services(MdnsCore *core)
{
    PlatformStorage *ps = storageOf(core);
    if (ps == nullptr)
        return;
    for (int i = 0; i < kMdnsServiceSlots; i++)
        if (ps->slots[i].serviceNumber != 0)
            deregisterSlot(core, &ps->slots[i]);
}

// Fills each open slot and returns how many real services were added. It is called on every round
// of the main loop, so it must do nothing for slots already in use.
int discover_and_register_services(MdnsCore *core)
{
    PlatformStorage *ps = storageOf(core);
    if (ps == nullptr)
        return 0;
    if (g_quiet)
        return 0;
    // The printer's facts are read at most once per pass, and only when a record is built.
    ps->facts.read = 0;
    int registered = 0;
    for (int i = 0; i <= 6; i++) {
        mirl_service_record *s = &ps->slots[i];
        // A slot with -1 is tried again on each pass, so a service that has come up replaces its
        // no-such-service record.
        if (s->serviceNumber != 0 && s->serviceNumber != -1)
            continue;
        if (s->state == 1)
            continue;
        registered += registerSlot(core, ps, i);
    }
    // The current leader is written only when something was registered, so an idle pass does not
    // touch the key.
    if (registered > 0) {
        uint32_t best = (uint32_t)get_highest_priority_service(core);
        if (qvDataSet(mirlKeyMDNSHighestPriorityServiceCurrent, QV_DATA_UINT32, &best, 4) < 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvDataSet failed for mirlKeyMDNSHighestPriorityServiceCurrent");
    }
    return registered;
}

// Handles one event. A return of 1 asks mirl_mdns_main to restart the core; 0 and -1 let it carry
// on, and free slots are then filled again in the same round.
int handle_notifications(MdnsCore *core)
{
    PlatformStorage *ps = storageOf(core);
    qvEvent_t e;
    memset(&e, 0, sizeof e);
    uint32_t rc = qvEventRead(ps->notification, &e);
    if (rc != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvEventRead failed with error code 0x%x", rc);
        return -1;
    }
    bool ok;
    uint32_t v;
    switch (e.key) {
    case mirlKeyLPDCtrl:
    case mirlKeyp9100Ctrl:
        v = dmGetUint32Or(e.key, 0, 0, &ok);
        if (ok && v == 0)
            deregister_service(core, 0, nullptr, e.key, 1);
        return 1;
    case mirlKeyVoraWebCtrl:
    case cKeyTcpAppFTPCtrl:
    case mirlKeyTelnetCtrl:
        v = dmGetUint32Or(e.key, 0, 0, &ok);
        if (!ok) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s",
                      e.key == mirlKeyVoraWebCtrl  ? "qvDataGet on mirlKeyVoraWebCtrl failed"
                      : e.key == cKeyTcpAppFTPCtrl ? "qvDataGet on mirlKeyFTPCtrl failed"
                                                   : "qvDataGet on mirlKeyTelnetCtrl failed");
            return -1;
        }
        if (v == 0)
            deregister_service(core, 0, nullptr, e.key, 1);
        return 0;
    case cKeyTcpAppIPPCtrl:
        v = dmGetUint32Or(e.key, 0, 0, &ok);
        if (!ok) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvDataGet on cKeyTcpAppIPPCtrl failed (0x%08x)", 0xFFFFFFFFu);
            return 1;
        }
        // 0 takes both IPP services down, 2 only service 2 and 3 only service 16. With any other
        // value both stay for now, and the restart registers what is allowed.
        if (v == 0) {
            setU32(mirlKeyMDNSAirPrintStatus, 0);
            deregister_service(core, 2, nullptr, 0, 1);
            deregister_service(core, 16, nullptr, 0, 1);
        } else if (v == 2)
            deregister_service(core, 2, nullptr, 0, 1);
        else if (v == 3)
            deregister_service(core, 16, nullptr, 0, 1);
        return 1;
    case mirlKeyMDNSCtrl:
        if (dmGetUint32Or(e.key, 0, 0) == 0)
            setU32(mirlKeyMDNSAirPrintStatus, 0);
        return 1;
    case mirlKeyMDNSHighestPriorityServiceConfigured: {
        uint32_t old = dmGetUint32Or(mirlKeyMDNSHighestPriorityServiceCurrent, 0, 0);
        uint32_t chosen = dmGetUint32Or(e.key, 0, 0);
        // Both the old and the new leader are taken down so that they come back with new
        // priorities. Queues share one slot: a change from 5 to 8 maps to 3 both times, so it is
        // taken down once. Reset stays 0, because choosing a new leader here could overwrite the
        // configured choice with 2.
        deregister_service(core, (uint32_t)asSlotService((int32_t)old), nullptr, 0, 0);
        if (asSlotService((int32_t)chosen) != asSlotService((int32_t)old))
            deregister_service(core, (uint32_t)asSlotService((int32_t)chosen), nullptr, 0, 0);
        return 0;
    }
    case mirlKeyMDNSServiceNameConfigured: deregister_all_services(core); return 1;
    case mirlKeyTcpConfigSysName: handle_host_name_change(core, ps, false); return 1;
    // No restart is needed: once the release has come, the main loop registers the LPD service
    // again with the new set of queues.
    case mirlKeyLPDQueueEntries: deregister_service(core, 3, nullptr, 0, 1); return 0;
    case cKeySdShutdownNotice:
        // The card stops: every record says goodbye now, as for power state 6.
        g_quiet = 1;
        deregister_all_services(core);
        mdnsHandleWDTimer(0);
        return 0;
    case cKeyBpPowerManagementState:
        v = dmGetUint32Or(e.key, 0, 0);
        // State 6 always silences the card, state 5 only when the goodbye setting is 1. g_quiet
        // must be set first, or the main loop would fill the slots again as soon as they are
        // released.
        if (v == 6 || (v == 5 && dmGetUint32Or(mirlKeyMDNSGoodByePktIn1W, 0, 0) == 1)) {
            g_quiet = 1;
            deregister_all_services(core);
            if (g_timer != nullptr && g_timerRunning) {
                wdCancel(g_timer);
                g_timerRunning = 0;
            }
            return 0;
        }
        // With the goodbye setting at 1, state 1 restarts the core even if it was not quiet.
        // Without it, only the change out of a quiet state does so, in the next test.
        if (v == 1 && dmGetUint32Or(mirlKeyMDNSGoodByePktIn1W, 0, 0) == 1) {
            g_quiet = 0;
            if (g_timer != nullptr)
                mdnsHandleWDTimer(mdnsPublicationInterval);
            return 1;
        }
        if (g_quiet && v != 5 && v != 6) {
            // Awake again: everything registered anew.
            g_quiet = 0;
            return 1;
        }
        return 0;
    case mirlKeyMDNSDevReconfigTimer:
        // timerExpired writes this key, and the restart that follows announces every service
        // again. With the timer switched off, the event is ignored.
        if (mdnsHandleWDTimer(dmGetUint32Or(e.key, 0, 0)) == 1) {
            printf("MDNS Publication Timer Expired...\n");
            return 1;
        }
        return 0;
    case mirlKeyInterfaceState: return dmGetUint32Or(e.key, 0, 0) == 3 ? 1 : 0;
    // Only noted here. mirl_mdns_main writes the acknowledgement after the old core has exited, so
    // the manager does not get it while that core is still in use.
    case mirlKeyTcpConfigTCPIPState: g_ackIPv4Down = 1; return 1;
    case mirlKeyTcpConfigTCPIPv6State: g_ackIPv6Down = 1; return 1;
    case mirlKeyMDNSURF: {
        char urf[256];
        memset(urf, 0, sizeof urf);
        return qvDataGet(e.key, QV_DATA_STRING, urf, sizeof urf) >= 0 && urf[0] != 0 ? 1 : 0;
    }
    case cKeyBpState:
    case mirlKeyTcpConfigIPv4MCast: dmGetUint32Or(e.key, 0, 0, &ok); return ok ? 1 : -1;
    case mirlKeyPeriphModel: {
        char model[41];
        return qvDataGet(e.key, QV_DATA_STRING, model, sizeof model) >= 0 ? 1 : -1;
    }
    case mirlKeyTcpConfigIPv6MSAddrs:
    case mirlKeySysLocation:
    case mirlKeySysContact:
    case mirlKeyMDNSAirPrintStatus:
    case cKeyIppFaxStatus: return 1;
    default: return 0;
    }
}

namespace {
// A host name conflict (flagged by the init callback): the new name for other tasks, and every
// service again on it.
void hostConflictSeen()
{
    // The flag is cleared inside handle_host_name_change, so one conflict is handled once. The
    // main loop checks after running the core and after reading packets, as either can raise it.
    if (!g_ps.hostConflict)
        return;
    handle_host_name_change(&g_core, &g_ps, true);
    deregister_all_services(&g_core);
}
} // namespace

// Each pass of the outer loop is one life of the core, from mDNS_Init to mDNS_FinalExit; each pass
// of the inner loop is one wait for events, packets or the core's next deadline. Only a failed
// mDNS_Init ends the task.
int mirl_mdns_main(int)
{
    mDNSPlatformOneSecond = sysClkRateGet();
    // Kept at 1 or more because the timeout below divides by it.
    int rate = mDNSPlatformOneSecond > 0 ? mDNSPlatformOneSecond : 1;
    qvHandle_t wait = nullptr;
    if (qvHandleCreate(&wait) != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "mirl_mdns_main:qvHandleCreate failed");
        wait = nullptr;
    }
    setU32(mirlKeyTcpConfigAppRegister, 257);
    setU32(mirlKeyTcpConfigIPv6AppRegister, 1);
    for (;;) {
        memset(&g_core, 0, sizeof g_core);
        memset(&g_ps, 0, sizeof g_ps);
        if (g_ackIPv4Down) {
            setU32(mirlKeyTcpConfigAppAck, 256);
            g_ackIPv4Down = 0;
        }
        if (g_ackIPv6Down) {
            setU32(cKeyTcpConfigTCPIPv6StateAck, 0);
            g_ackIPv6Down = 0;
        }
        MdnsStatus rc = mDNS_Init(&g_core, &g_ps, nullptr, 0, 1, initCallback, nullptr);
        if (rc != MDNS_OK) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "mDNS_Init error!! (%d)", (int)rc);
            if (wait != nullptr)
                qvHandleDestroy(&wait);
            return 0;
        }
        qvEventRegister(g_ps.notification, cKeySdShutdownNotice);
        g_coreUp = 1;
        g_starts = g_starts + 1;
        discover_and_register_services(&g_core);
        bool restart = false;
        for (;;) {
            int32_t next = mDNS_TimeUntil(&g_core, mDNS_Execute(&g_core));
            hostConflictSeen();
            qvTimeout_t timeout;
            // A requested restart still drains the events already waiting, with a zero timeout.
            // The loop ends when qvBlock finds nothing more, so a burst of changes costs one
            // restart.
            if (restart)
                timeout = {0, 0};
            else if (next < 1)
                timeout = {1, 0};
            else {
                // Ticks become seconds and microseconds, with one tick added so that the wait does
                // not end just before the deadline. At 60 ticks per second, 150 ticks give 2
                // seconds and 31 * 16666 = 516646 microseconds.
                timeout.seconds = (uint32_t)(next / rate);
                uint32_t us = (uint32_t)((next % rate) + 1) * (uint32_t)(1000000 / rate);
                // The added tick can fill a whole second: at 100 ticks per second, 99 ticks give
                // 1000000 microseconds, which become 1 second and 0.
                if (us > 999999) {
                    timeout.seconds += us / 1000000;
                    us %= 1000000;
                }
                timeout.microseconds = us;
            }
            if (wait == nullptr)
                break;
            // The wait set is rebuilt each round from the notification handle and whichever
            // sockets are open at that moment.
            qvHandleClearAllResources(wait);
            if (qvHandleAddResourceMode(wait, g_ps.notification, 1) != 0 ||
                (g_ps.iface.ipv4Open && qvHandleAddResourceMode(wait, g_ps.iface.ipv4Socket, 1) != 0) ||
                (g_ps.iface.ipv6Open && qvHandleAddResourceMode(wait, g_ps.iface.ipv6Socket, 1) != 0))
                lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "mirl_mdns_main: qvHandleAddResourceMode failed");
            uint32_t r = qvBlock(wait, &timeout);
            if (r == 0) {
                if (qvHandleQueryResource(wait, g_ps.notification, 1) == 1 && handle_notifications(&g_core) == 1)
                    restart = true;
                if (g_ps.iface.ipv4Open && qvHandleQueryResource(wait, g_ps.iface.ipv4Socket, 1) == 1)
                    read_pkt(&g_core, g_ps.iface.ipv4Socket);
                if (g_ps.iface.ipv6Open && qvHandleQueryResource(wait, g_ps.iface.ipv6Socket, 1) == 1)
                    read_pkt(&g_core, g_ps.iface.ipv6Socket);
                hostConflictSeen();
            } else {
                // A timeout is the normal end of a wait. Any nonzero result ends the inner loop if
                // a restart was requested.
                if (r != QV_ERR_TIMEOUT)
                    lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvBlock returned error (%x)", r);
                if (restart)
                    break;
                // A wait that fails at once would otherwise spin the task, which runs above
                // every other task of the card in the real-time mode.
                if (r != QV_ERR_TIMEOUT)
                    discovery::waitFailed();
            }
            // Goodbyes and releases are done by the core's next run before the slots fill again.
            mDNS_Execute(&g_core);
            hostConflictSeen();
            discover_and_register_services(&g_core);
        }
        // Cleared before the teardown, so that mdns_ss_test does not begin to use a core that is
        // going away. The services are deregistered before the exit calls so that their goodbyes
        // can still go out.
        g_coreUp = 0;
        deregister_all_services(&g_core);
        mDNS_StartExit(&g_core);
        mDNS_FinalExit(&g_core);
    }
}

int mdns_activate(void) { return 0; }

int vantor_mdnsactv(void)
{
    int id = 0;
    return qvOSThreadCreate(&id, "mirlmdns", 70, 10240, mirl_mdns_main, 0) == 0 ? 0 : -1;
}

// Writes the current service name back to its own key, cut to 63 bytes; the name does not come
// from the caller.
int mdns_set_service_name(void)
{
    char name[64];
    memset(name, 0, sizeof name);
    if (qvDataGet(mirlKeyMDNSServiceNameCurrent, QV_DATA_STRING, name, sizeof name) < 0)
        return -1;
    name[63] = 0;
    return qvDataSet(mirlKeyMDNSServiceNameCurrent, QV_DATA_STRING, name, (int)strlen(name) + 1) < 0 ? -1 : 0;
}

// Sets the current leader directly, without checking the number and without touching the
// configured choice.
int mdns_set_highest_priority_service(uint32_t number)
{
    return qvDataSet(mirlKeyMDNSHighestPriorityServiceCurrent, QV_DATA_UINT32, &number, 4) < 0 ? -1 : 0;
}

// ---- session validators

namespace {
// Prefers the value in the caller's session and falls back to the stored one. A session that
// enables mDNS and picks a leader together is thus judged by its own values. The value is 0 when
// neither can be read.
bool sessionWord(void *session, uint32_t key, uint32_t *value)
{
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    o.key = key;
    o.value = value;
    o.length = 4;
    *value = 0;
    if (session != nullptr && tmGet(session, &o) == 0)
        return true;
    return qvDataGet(key, QV_DATA_UINT32, value, 4) >= 0;
}
// A missing or short value counts as 0. The copy avoids assuming that the session's buffer is
// aligned for a 32-bit read.
uint32_t objectWord(const tmSessionObject_t *o)
{
    uint32_t v = 0;
    if (o->value != nullptr && o->length >= 4)
        memcpy(&v, o->value, 4);
    return v;
}
} // namespace

int validateCtrlSet(void *, tmSessionObject_t *object)
{
    if (object == nullptr)
        return (int)0x90000008u;
    return objectWord(object) <= 1 ? 0 : (int)0x90000008u;
}

// Accepts 1 to 63 bytes, the size of a DNS label, with at least one character that is not white
// space.
int validateServiceNameSet(void *, tmSessionObject_t *object)
{
    if (object == nullptr || object->value == nullptr)
        return (int)0x90000008u;
    const char *text = (const char *)object->value;
    // The text may lack a terminator, so the search stops at the object's length.
    size_t n = strnlen(text, object->length);
    if (n >= 64) {
        printf("validateServiceNameSet error: name is too long\n");
        return (int)0x90000008u;
    }
    size_t b = 0;
    while (b < n && (text[b] == ' ' || text[b] == '\t' || text[b] == '\n' || text[b] == '\r'))
        b++;
    if (b == n) {
        printf("validateServiceNameSet error: name is empty\n");
        return (int)0x90000008u;
    }
    return 0;
}

int validatePrioritySet(void *session, tmSessionObject_t *object)
{
    if (object == nullptr)
        return (int)0x90000008u;
    // 0 clears the choice (the default service then leads), as the stored default and an
    // exported configuration of a card that advertises nothing have it.
    if (objectWord(object) == 0)
        return 0;
    // A nonzero choice needs mDNS and IPv4 multicast switched on, and then a print service that is
    // up. The results of sessionWord can be ignored because a failed read leaves 0, which is
    // refused.
    uint32_t state = 0, multicast = 0;
    sessionWord(session, mirlKeyMDNSCtrl, &state);
    sessionWord(session, mirlKeyTcpConfigIPv4MCast, &multicast);
    if (state == 0 || multicast == 0) {
        printf("validatePrioritySet failed -  mdns_state: %u  ipv4_mcast_state: %u\n", state, multicast);
        return (int)0x90000008u;
    }
    uint32_t v = objectWord(object);
    if (!mdnsIsPrintService(v)) {
        printf("validatePrioritySet failed - %u not a valid print service\n", v);
        return (int)0x90000008u;
    }
    if (!mdnsIsServiceUp(v)) {
        printf("validatePrioritySet failed - service %u not up\n", v);
        return (int)0x90000008u;
    }
    return 0;
}

// ---- module test

namespace {
// Prints raw TXT data, 80 characters to a line. Bytes outside printable ASCII, including the
// length byte before each string, appear as '!': the bytes 03 61 3D 31 print as "!a=1".
void print_rr(const uint8_t *data, int length)
{
    int column = 0;
    for (int i = 0; i < length; i++) {
        unsigned char c = data[i];
        putchar(c >= 0x20 && c < 0x7f ? c : '!');
        if (++column == 80) {
            putchar('\n');
            column = 0;
        }
    }
    putchar('\n');
}
void showText(const char *what, uint32_t key)
{
    char text[257];
    memset(text, 0, sizeof text);
    // One byte less than the buffer is read, so the zeroed last byte always ends the text.
    int rc = qvDataGet(key, QV_DATA_STRING, text, 256);
    if (rc < 0)
        printf("%s: Error (0x%x)\n", what, (unsigned)rc);
    else
        printf("%s: %s\n", what, text);
}
void showWord(const char *what, uint32_t key)
{
    uint32_t v = 0;
    int rc = qvDataGet(key, QV_DATA_UINT32, &v, 4);
    if (rc < 0)
        printf("%s: Error (0x%08x)\n", what, (unsigned)rc);
    else
        printf("%s: %u\n", what, v);
}
} // namespace

int mdns_ss_test(int)
{
    // Sampled once, so that lock and unlock stay paired even if the core goes up or down in
    // between. The lock keeps the slots steady while they are printed.
    bool up = g_coreUp != 0;
    if (up)
        mDNSPlatformLock(&g_core);
    showText("Service name", mirlKeyMDNSServiceNameCurrent);
    showText("Configured service name", mirlKeyMDNSServiceNameConfigured);
    showText("Domain name", mirlKeyMDNSDomainName);
    showWord("Highest priority service", mirlKeyMDNSHighestPriorityServiceCurrent);
    showWord("Configured highest priority service", mirlKeyMDNSHighestPriorityServiceConfigured);
    if (up)
        for (int i = 0; i < kMdnsServiceSlots; i++)
            if (g_ps.slots[i].state == 2) {
                printf("service %d:\n", (int)g_ps.slots[i].serviceNumber);
                print_rr(g_ps.slots[i].txt, g_ps.slots[i].txtLength);
            }
    if (up)
        mDNSPlatformUnlock(&g_core);
    return 0;
}

// Registers the module test, the checks on three configuration keys and the port filter entries. A
// failure is logged and the rest still goes ahead, so the result is always 0.
int mdns_init(void)
{
    lmcRegister(LM_MODULE_MDNS, "mDNS-SD", mdns_ss_test, 0);
    g_ackIPv4Down = g_ackIPv6Down = 0;
    const struct {
        uint32_t key;
        uint32_t type;
        tmObjectHandlerFunc check;
    } validators[] = {
        {mirlKeyMDNSServiceNameConfigured, 1, validateServiceNameSet},
        {mirlKeyMDNSHighestPriorityServiceConfigured, 0, validatePrioritySet},
        {mirlKeyMDNSCtrl, 0, validateCtrlSet},
    };
    for (const auto &v : validators) {
        tmObjectRegistration_t r;
        memset(&r, 0, sizeof r);
        r.key = v.key;
        r.dataType = v.type;
        r.setHandler = v.check;
        int error = 0;
        if (tmRegisterObject(eCfgMgrGeneral, &r, &error) != 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "tmRegisterObject failed (0x%08x)", v.key);
    }
    // mDNS uses UDP, protocol 17, on port 5353. The service is registered once for each direction,
    // and an entry that already exists is not an error.
    for (uint32_t direction : {1u, 0u}) {
        PmService s;
        memset(&s, 0, sizeof s);
        pmSetSimpleService(&s, "Bonjour", direction, 5353, 5353, 17, 4, 2049);
        int rc = pmRegisterService(&s);
        if (rc != 0 && rc != PM_SVC_EXISTS)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "pmRegisterService failed (%d)", rc);
    }
    return 0;
}

// The pointer is never null, but the core behind it is zeroed at each restart; mdnsAdvertiserUp
// tells whether it is in use.
MdnsCore *mdnsAdvertiserCore(void) { return &g_core; }
int mdnsAdvertiserUp(void) { return g_coreUp; }
int mdnsAdvertiserStarts(void) { return g_starts; }

} // extern "C"
