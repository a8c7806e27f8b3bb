// The WS-Print status generator, the task "tPrntStat": the printer's status keys become a
// prioritised status summary and a prioritised device condition, sent with the job events to
// WS-Eventing subscribers while WS-Print is enabled.
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <string>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys34.h"
#include "dmKeys4B.h"
#include "dmKeys56.h"
#include "dmLib.h"
#include "iosLib.h"
#include "jobSub.h"
#include "mirlModule.h"
#include "qvApi.h"
#include "vslClock.h"
#include "vslTaskLib.h"
#include "wsEventing.h"
#include "wsUtil.h"
#include "wsprintInternal.h"

namespace {

enum StatState : uint32_t { kStateInit = 0, kStateDown = 1, kStateReady = 2 };

// Pending events, set by the event processing (the job status one also by the job updates).
enum Pending : uint32_t {
    kElementsChanged = 1u << 0,
    kSummaryChanged = 1u << 1,
    kConditionRaised = 1u << 2,
    kConditionCleared = 1u << 3,
    kJobStatusChanged = 1u << 4,
    kJobEnded = 1u << 5,
};

const char *const kActions[] = {"/JobEndStateEvent",
                                "/JobStatusEvent",
                                "/PrinterStatusConditionEvent",
                                "/PrinterStatusConditionClearedEvent",
                                "/PrinterStatusSummaryEvent",
                                "/PrinterElementsChangeEvent"};

const uint32_t kWatched[] = {cKeyWsPrintStatEndJob,
                             cKeyWsPrintEventRate,
                             cKeyWsPrintState,
                             cKeyBpPeriphStatOffline,
                             cKeyBpPeriphStatIntervNeeded,
                             cKeyBpPeriphStatCoverOpen,
                             cKeyBpPeriphStatMemoryOut,
                             cKeyBpPeriphStatNeedPaper,
                             cKeyBpPeriphStatOutputError,
                             cKeyBpPeriphStatPaperJam,
                             cKeyBpPeriphStatTonerOut,
                             cKeyBpPeriphStatPrintOverrun,
                             cKeyBpPeriphStatInitialize,
                             cKeyBpPeriphStatBusy,
                             cKeyBpPeriphStatPrinting,
                             cKeyBpDeviceId,
                             mirlKeySysContact,
                             mirlKeySysLocation,
                             mirlKeyTcpConfigSysName,
                             mirlKeyPeriphModel,
                             cKeyXip2PortRemapBaseModified};

struct SummarySlot {
    bool set;
    char state[20];
    char reason[64];
};

struct ConditionSlot {
    bool set;
    int name;
    int group;
    char text[256];
    int severity;
};

// The generator record. The tables, the texts and the ids are kept under g_lock: the task
// writes them, the WS-Print answers read them.
struct Generator {
    std::atomic<uint32_t> state{kStateInit};
    uint32_t logModule = 0;
    int channel = -1;
    int timer = -1;
    int taskId = 0;
    std::atomic<uint32_t> eventRate{1};
    int nextConditionId = 256;
    bool conditionOutstanding = false;
    std::atomic<uint32_t> pending{0};
    uint32_t colourSupported = 0;
    uint32_t colourPagesPerMinute = 0;
    char elementChange[160] = "";
};

Generator g_gen;
std::mutex g_lock;
SummarySlot g_summary[7];
int g_summaryCurrent = 0;
ConditionSlot g_conditions[6];
int g_conditionCurrent = 0;
int g_conditionId = 100;
WsprintStatDescription g_description;
WsprintStatNotifier g_notifier = wseventing_Notify;

void copyCut(char *to, size_t size, const char *from)
{
    size_t n = from != nullptr ? strnlen(from, size - 1) : 0;
    memcpy(to, from != nullptr ? from : "", n);
    to[n] = '\0';
}

std::string escaped(const char *text)
{
    char out[256 + 8];
    wsUtilStringOut(text, out, 256);
    return out;
}

// The card's calendar time, UTC.
std::string now()
{
    struct timespec clock = {0, 0};
    vslClockGetTime(&clock);
    time_t seconds = clock.tv_sec;
    struct tm broken;
    char text[32] = "";
    if (gmtime_r(&seconds, &broken) != nullptr)
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &broken);
    return text;
}

void raise(uint32_t flag) { g_gen.pending.fetch_or(flag); }

// Takes a pending flag: true when it was set.
bool take(uint32_t flag) { return (g_gen.pending.fetch_and(~flag) & flag) != 0; }

void readText(uint32_t key, char *field, uint32_t room)
{
    char text[1024];
    if (room > sizeof text)
        room = sizeof text;
    if (dmGetString(key, text, room, 0) < 0)
        return; // a failed read keeps the previous text
    std::lock_guard<std::mutex> l(g_lock);
    copyCut(field, room, text);
}

void rebuildPrinterName()
{
    char host[33] = "", model[128] = "";
    if (dmGetString(mirlKeyTcpConfigSysName, host, sizeof host, 0) < 0 ||
        dmGetString(mirlKeyPeriphModel, model, sizeof model, 0) < 0)
        return;
    if (strlen(host) + strlen(model) + 3 > 256)
        return;
    std::lock_guard<std::mutex> l(g_lock);
    snprintf(g_description.printerName, sizeof g_description.printerName, "%s (%s)", host, model);
}

void readDescription()
{
    readText(cKeyBpDeviceId, g_description.deviceId, sizeof g_description.deviceId);
    readText(mirlKeySysLocation, g_description.printerLocation, sizeof g_description.printerLocation);
    readText(mirlKeySysContact, g_description.printerInfo, sizeof g_description.printerInfo);
    rebuildPrinterName();
}

void registerActions()
{
    for (const char *suffix : kActions)
        wseventing_Register((std::string(kWprtNamespace) + suffix).c_str());
    jobSubRegisterForEvents(wsprintStatUpdateJobInfo);
}

void unregisterActions()
{
    for (const char *suffix : kActions)
        wseventing_Unregister((std::string(kWprtNamespace) + suffix).c_str());
    jobSubUnregisterForEvents();
}

void followServiceState(uint32_t value)
{
    if (value != 0) {
        if (g_gen.state.load() != kStateReady) {
            g_gen.state = kStateReady;
            registerActions();
        }
    } else {
        g_gen.state = kStateDown;
        unregisterActions();
    }
}

// A status key's value into the two tables.
void statusKey(uint32_t key, uint32_t value)
{
    struct Row {
        uint32_t key;
        int summarySlot;
        const char *state, *reason;
        int conditionSlot; // -1: none
        int name;
        const char *text;
        int group, severity;
    };
    static const Row kRows[] = {
        {cKeyBpPeriphStatOffline, 1, "Idle", "Paused", -1, 0, "", 0, 0},
        {cKeyBpPeriphStatIntervNeeded, 4, "Stopped", "AttentionRequired", 3, 18, "Intervention Needed", 0, 2},
        {cKeyBpPeriphStatNeedPaper, 6, "Stopped", "MediaEmpty", 5, 8, "Out of Paper/Media", 1, 2},
        {cKeyBpPeriphStatPaperJam, 6, "Stopped", "MediaJam", 5, 2, "Paper/Media Jam", 2, 2},
        {cKeyBpPeriphStatPrintOverrun, 6, "Busy", "AttentionRequired", 5, 18, "Print Overrun", 0, 2},
        {cKeyBpPeriphStatMemoryOut, 6, "Stopped", "MemoryOut", 5, 18, "Out of Memory", 0, 2},
        {cKeyBpPeriphStatBusy, 3, "Processing", "Busy", -1, 0, "", 0, 0},
        {cKeyBpPeriphStatInitialize, 3, "Idle", "None", -1, 0, "", 0, 0},
        {cKeyBpPeriphStatCoverOpen, 6, "Stopped", "DoorOpen", 5, 3, "Door or Cover Open", 5, 2},
        {cKeyBpPeriphStatPrinting, 3, "Processing", "Busy", -1, 0, "", 0, 0},
        {cKeyBpPeriphStatOutputError, 6, "Stopped", "OutputAreaFull", 5, 11, "Output Bin Full", 3, 2},
    };
    if (key == cKeyBpPeriphStatTonerOut) {
        if (value == 1) {
            wsprintStatSetStatusSummaryEvent(2, "Idle", "MarkerSupplyLow");
            wsprintStatSetCondEvent(2, 14, "Low Ink/Toner", 4, 1);
        } else if (value != 0) {
            wsprintStatSetStatusSummaryEvent(6, "Stopped", "AttentionRequired");
            wsprintStatSetCondEvent(5, 15, "Out of Ink/Toner", 4, 2);
        } else {
            wsprintStatClearStatusSummaryEvent(6);
            wsprintStatClearStatusSummaryEvent(2);
            wsprintStatClearCondEvent(5);
            wsprintStatClearCondEvent(2);
        }
        return;
    }
    for (const Row &r : kRows) {
        if (r.key != key)
            continue;
        if (value != 0) {
            wsprintStatSetStatusSummaryEvent(r.summarySlot, r.state, r.reason);
            if (r.conditionSlot >= 0)
                wsprintStatSetCondEvent(r.conditionSlot, r.name, r.text, r.group, r.severity);
        } else {
            wsprintStatClearStatusSummaryEvent(r.summarySlot);
            if (r.conditionSlot >= 0)
                wsprintStatClearCondEvent(r.conditionSlot);
        }
        return;
    }
}

void processOne(const qvEvent_t &e)
{
    switch (e.key) {
    case cKeyXip2PortRemapBaseModified:
        if (e.value != 0)
            wsprintStatFetchCapabilitiesOnce();
        return;
    case mirlKeyTcpConfigSysName:
    case mirlKeyPeriphModel: rebuildPrinterName(); return;
    case mirlKeySysContact:
        readText(mirlKeySysContact, g_description.printerInfo, sizeof g_description.printerInfo);
        return;
    case mirlKeySysLocation:
        readText(mirlKeySysLocation, g_description.printerLocation, sizeof g_description.printerLocation);
        return;
    case cKeyBpDeviceId: readText(cKeyBpDeviceId, g_description.deviceId, sizeof g_description.deviceId); return;
    case cKeyWsPrintStatEndJob: raise(kJobEnded); return;
    case cKeyWsPrintEventRate: {
        std::lock_guard<std::mutex> l(g_lock);
        g_gen.eventRate = e.value;
        snprintf(g_gen.elementChange, sizeof g_gen.elementChange,
                 " <wprt:PrinterConfiguration> <wprt:PrinterEventRate>%d</wprt:PrinterEventRate>"
                 "</wprt:PrinterConfiguration>",
                 (int)e.value);
        raise(kElementsChanged);
        return;
    }
    case cKeyWsPrintState: followServiceState(e.value); return;
    default: statusKey(e.key, e.value);
    }
}

void armTimer()
{
    uint32_t rate = g_gen.eventRate.load();
    struct timeval tv = {(time_t)(rate != 0 ? rate : 1), 0};
    qvNgTimerSet(g_gen.timer, &tv);
}

void sendSummary()
{
    std::string state, reason;
    {
        std::lock_guard<std::mutex> l(g_lock);
        state = g_summary[g_summaryCurrent].state;
        reason = g_summary[g_summaryCurrent].reason;
    }
    std::string body = "<wprt:PrinterStatusSummaryEvent>  <wprt:StatusSummary>    <wprt:PrinterState>" +
                       escaped(state.c_str()) + "</wprt:PrinterState>    <wprt:PrinterPrimaryStateReason>" +
                       escaped(reason.c_str()) +
                       "</wprt:PrinterPrimaryStateReason>  </wprt:StatusSummary></wprt:PrinterStatusSummaryEvent>";
    wsprintStatSendNotifyEvent("/PrinterStatusSummaryEvent", body.c_str());
}

// The condition event names the WS-Print enumeration but for the fuser and waste-receptacle
// conditions.
const char *conditionName(int n)
{
    return n == 12 || n == 13 || n == 16 || n == 17 ? "Unknown" : wsprintStatConditionNameText(n);
}

const char *groupName(int g) { return wsprintStatComponentGroupText(g); }

const char *severityName(int s) { return s == 1 ? "Warning" : s == 2 ? "Critical" : "Informational"; }

void sendCondition()
{
    ConditionSlot c;
    int id;
    {
        std::lock_guard<std::mutex> l(g_lock);
        c = g_conditions[g_conditionCurrent];
        id = g_conditionId;
        g_gen.conditionOutstanding = true;
    }
    std::string body = "<wprt:PrinterStatusConditionEvent>  <wprt:DeviceCondition Id=\"" + std::to_string(id) +
                       "\">  <wprt:Time>" + now() + "</wprt:Time>  <wprt:Name>" + conditionName(c.name) +
                       "</wprt:Name>    <wprt:Component>    <wprt:Group>" + groupName(c.group) +
                       "</wprt:Group>    <wprt:Name>" + escaped(c.text) +
                       "</wprt:Name>    </wprt:Component>  <wprt:Severity>" + severityName(c.severity) +
                       "</wprt:Severity>  </wprt:DeviceCondition></wprt:PrinterStatusConditionEvent>";
    wsprintStatSendNotifyEvent("/PrinterStatusConditionEvent", body.c_str());
}

void sendConditionCleared()
{
    int id;
    {
        std::lock_guard<std::mutex> l(g_lock);
        if (!g_gen.conditionOutstanding)
            return;
        id = g_conditionId;
        g_gen.conditionOutstanding = false;
        g_conditionId = g_gen.nextConditionId++;
    }
    std::string body =
        "<wprt:PrinterStatusConditionClearedEvent>  <wprt:DeviceConditionCleared>    "
        "<wprt:ConditionId>" +
        std::to_string(id) + "</wprt:ConditionId>    <wprt:ConditionClearTime>" + now() +
        "</wprt:ConditionClearTime>  </wprt:DeviceConditionCleared>"
        "</wprt:PrinterStatusConditionClearedEvent>";
    wsprintStatSendNotifyEvent("/PrinterStatusConditionClearedEvent", body.c_str());
}

void sendElementsChange()
{
    std::string change;
    {
        std::lock_guard<std::mutex> l(g_lock);
        change = g_gen.elementChange;
    }
    std::string body = "  <wprt:PrinterElementsChangeEvent>   <wprt:ElementChanges>" + change +
                       "</wprt:ElementChanges> </wprt:PrinterElementsChangeEvent>";
    wsprintStatSendNotifyEvent("/PrinterElementsChangeEvent", body.c_str());
}

int wsprintStatShow()
{
    uint32_t s = g_gen.state.load();
    if (s == kStateInit)
        printf("WSPSTAT_STATE_INIT ");
    else if (s == kStateDown)
        printf("WSPSTAT_STATE_DOWN ");
    else if (s == kStateReady)
        printf("WSPSTAT_STATE_READY ");
    else
        printf("BAD WSPSTAT STATE 0x%02x ", (unsigned)s);
    return 0;
}

int wsprintStatTask(int)
{
    wsprintStatMain();
    g_gen.eventRate = dmGetUint32Or(cKeyWsPrintEventRate, 1, 0);
    armTimer();
    wsprintStatSetStatusSummaryEvent(0, "Idle", "None");
    {
        std::lock_guard<std::mutex> l(g_lock);
        g_summaryCurrent = 0;
    }
    readDescription();
    uint32_t colour = wsprintStatGetColorInfo();
    {
        std::lock_guard<std::mutex> l(g_lock);
        g_gen.colourSupported = colour;
        g_gen.colourPagesPerMinute = 0;
    }
    if (dmGetUint32Or(cKeyWsPrintState, 0, 0) != 0)
        followServiceState(1);
    else
        g_gen.state = kStateDown;
    for (;;) {
        fd_set reads;
        FD_ZERO(&reads);
        int width = 0;
        for (int fd : {g_gen.channel, g_gen.timer})
            if (fd >= 0) {
                FD_SET(fd, &reads);
                if (fd + 1 > width)
                    width = fd + 1;
            }
        if (width == 0) {
            taskDelay(sysClkRateGet()); // nothing to wait on: the task runs on without events
            continue;
        }
        int ready = qvSelect(width, &reads, nullptr, nullptr, nullptr);
        if (ready < 0)
            taskDelay(sysClkRateGet() / 10 > 0 ? sysClkRateGet() / 10 : 1); // never spin on a failing wait
        if (ready <= 0)
            continue;
        if (g_gen.channel >= 0 && FD_ISSET(g_gen.channel, &reads))
            wsprintStatProcessEvent();
        if (g_gen.timer >= 0 && FD_ISSET(g_gen.timer, &reads)) {
            qvNgTimerClear(g_gen.timer);
            armTimer();
            if (take(kJobStatusChanged))
                wsprintStatSendJobStatusEvent();
            if (take(kSummaryChanged))
                sendSummary();
        }
        if (take(kElementsChanged))
            sendElementsChange();
        if (take(kConditionRaised))
            sendCondition();
        if (take(kConditionCleared))
            sendConditionCleared();
        if (take(kJobEnded))
            wsprintStatSendJobEndStateEvent();
    }
    return 0;
}

} // namespace

void wsprintStatSetNotifier(WsprintStatNotifier notifier)
{
    g_notifier = notifier != nullptr ? notifier : wseventing_Notify;
}

void wsprintStatMarkJobStatusChanged() { raise(kJobStatusChanged); }

int wsprintStatSendNotifyEvent(const char *actionSuffix, const char *body)
{
    if (g_gen.state.load() != kStateReady)
        return 0;
    return g_notifier((std::string(kWprtNamespace) + actionSuffix).c_str(), body);
}

void wsprintStatSetStatusSummaryEvent(int slot, const char *state, const char *reason)
{
    if (slot < 0 || slot > 6)
        return;
    std::lock_guard<std::mutex> l(g_lock);
    copyCut(g_summary[slot].state, sizeof g_summary[slot].state, state);
    copyCut(g_summary[slot].reason, sizeof g_summary[slot].reason, reason);
    g_summary[slot].set = true;
    if (slot > g_summaryCurrent) {
        g_summaryCurrent = slot;
        raise(kSummaryChanged);
    }
}

void wsprintStatClearStatusSummaryEvent(int slot)
{
    if (slot <= 0 || slot > 6)
        return; // slot 0 is never cleared
    std::lock_guard<std::mutex> l(g_lock);
    g_summary[slot].set = false;
    int previous = g_summaryCurrent, current = 0;
    for (int k = 6; k > 0; k--)
        if (g_summary[k].set) {
            current = k;
            break;
        }
    g_summaryCurrent = current;
    if (current != previous)
        raise(kSummaryChanged);
}

void wsprintStatSetCondEvent(int slot, int name, const char *text, int group, int severity)
{
    if (slot < 0 || slot > 5)
        return;
    std::lock_guard<std::mutex> l(g_lock);
    ConditionSlot &c = g_conditions[slot];
    c.name = name;
    c.group = group;
    c.severity = severity;
    copyCut(c.text, sizeof c.text, text);
    c.set = true;
    if (slot > g_conditionCurrent) {
        g_conditionCurrent = slot;
        raise(kConditionRaised);
    }
}

void wsprintStatClearCondEvent(int slot)
{
    if (slot < 0 || slot > 5)
        return;
    std::lock_guard<std::mutex> l(g_lock);
    g_conditions[slot].set = false;
    int current = 0;
    for (int k = 5; k >= 1; k--)
        if (g_conditions[k].set) {
            current = k;
            break;
        }
    g_conditionCurrent = current;
    if (current == 0)
        raise(kConditionCleared); // sent only while a condition is outstanding
}

void wsprintStatProcessEvent()
{
    qvEvent_t e;
    for (;;) {
        memset(&e, 0, sizeof e);
        if (g_gen.channel < 0 || qvNgEventRead(g_gen.channel, &e) <= 0)
            return;
        processOne(e);
    }
}

int wsprintStatRegisterNotification()
{
    g_gen.channel = qvNgEventOpen();
    if (g_gen.channel < 0)
        return -1;
    int r = 0;
    for (uint32_t key : kWatched)
        if (qvNgEventRegister(g_gen.channel, key) != 0)
            r = -1;
    return r;
}

void wsprintStatUnregisterNotification()
{
    if (g_gen.channel < 0)
        return;
    for (uint32_t key : kWatched)
        qvNgEventUnregister(g_gen.channel, key);
    qvNgEventClose(g_gen.channel);
    g_gen.channel = -1;
}

void wsprintStatCloseResources() { wsprintStatUnregisterNotification(); }

int wsprintStatMain()
{
    g_gen.timer = qvNgTimerOpen();
    if (g_gen.timer < 0)
        return -1;
    if (wsprintStatRegisterNotification() != 0) {
        wsprintStatUnregisterNotification();
        return -1;
    }
    return 0;
}

uint32_t wsprintStatServiceState() { return g_gen.state.load(); }

WsprintStatStatus wsprintStatStatus()
{
    WsprintStatStatus s;
    std::lock_guard<std::mutex> l(g_lock);
    copyCut(s.state, sizeof s.state, g_summary[g_summaryCurrent].state);
    copyCut(s.reason, sizeof s.reason, g_summary[g_summaryCurrent].reason);
    s.eventRate = g_gen.eventRate.load();
    s.colourSupported = g_gen.colourSupported;
    s.description = g_description;
    return s;
}

extern "C" {

int wsprintStatInit(void)
{
    qvLogModuleRegister(&g_gen.logModule, "WS-Print PrintStat", wsprintStatShow);
    std::lock_guard<std::mutex> l(g_lock);
    if (g_gen.taskId != 0)
        return 0; // the record is made once: a running task keeps it
    g_gen.state = kStateInit;
    g_gen.nextConditionId = 256;
    g_gen.conditionOutstanding = false;
    g_gen.pending = 0;
    memset(g_summary, 0, sizeof g_summary);
    memset(g_conditions, 0, sizeof g_conditions);
    g_summaryCurrent = 0;
    g_conditionCurrent = 0;
    g_conditionId = 100;
    return 0;
}

int wsprintStatActv(void)
{
    uint32_t r = qvOSThreadCreate(&g_gen.taskId, "tPrntStat", 70, 16384, wsprintStatTask, 0);
    return r == 0 ? 0 : -1;
}

} // extern "C"
