// The system manager "mirlSysMgr": sequences network-wide changes (shutdown, a new locally
// administered address, a protocol switched on or off, a committed reconfiguration) across the
// registered configuration managers, one command at a time, each answered before the next.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <initializer_list>

#include "dmKeys0C.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "mirlModule.h"
#include "netLib.h"
#include "netcfgLib.h"
#include "qvApi.h"
#include "tmLib.h"
#include "vslTaskLib.h"
#include "zvStop.h"
#include "dmKeys4E.h"
#include "dmKeys09.h"
#include "dmKeys0F.h"

namespace {

enum {
    SYSMGR_STATE_INIT = 0,
    SYSMGR_STATE_IDLE = 1,
    SYSMGR_STATE_DOWN = 2,
    SYSMGR_STATE_SENDING_MGR_COMMAND = 16,
    SYSMGR_STATE_WAITING_MGR_RESPONSE = 17
};

enum {
    SYSMGR_REQ_IDLE = 0,
    SYSMGR_REQ_SHUTDOWN = 1,
    SYSMGR_REQ_LAA_SHUTDOWN = 2,
    SYSMGR_REQ_LAA_RESTART = 3,
    SYSMGR_REQ_PROTOCOL_V4 = 4,
    SYSMGR_REQ_PROTOCOL_V6 = 5,
    SYSMGR_REQ_RECONFIG = 6,
    kRequests = 7
};

constexpr uint32_t kMarker = 0x01233210u;
constexpr int kWaiting = 4;
constexpr int kNotes = 15;
constexpr uint32_t kManagerLevel = 4;

struct Manager {
    uint32_t inUse;
    uint32_t order;
    uint32_t level;
    char name[32];
    uint32_t key;
};

struct Note {
    uint32_t active;
    uint32_t command;
    uint32_t ack;
    uint32_t mode;
    uint32_t closeSession;
    uint32_t level;
    uint32_t key;
};

struct Pending {
    uint32_t request;
    uint32_t argument;
};

struct SysMgrRecord {
    uint32_t marker;
    uint32_t state;
    uint32_t running;
    uint32_t logId;
    vantor_resource_t *event;
    qvHandle_t handle;
    int threadId;
    char ifName[16];
    uint32_t waitingCount;
    Pending waiting[kWaiting];
    uint32_t request;
    uint32_t argument;
    void *session;
    uint32_t reconfig[5];
    Manager managers[SYSMGR_MAX_MANAGERS];
    Note notes[kNotes];
    uint32_t next;
    uint32_t count;
    uint32_t registrations;
    uint32_t loops;
    uint32_t events[kRequests];
    uint32_t laaShutdowns;
    uint32_t laaRestarts;
};

SysMgrRecord *g_rec;
uint8_t gSysMgrHandshakeReply[sizeof(SysMgrAnswer)];

const char *stateName(uint32_t s)
{
    switch (s) {
    case SYSMGR_STATE_INIT: return "SYSMGR_STATE_INIT";
    case SYSMGR_STATE_IDLE: return "SYSMGR_STATE_IDLE";
    case SYSMGR_STATE_DOWN: return "SYSMGR_STATE_DOWN";
    case SYSMGR_STATE_SENDING_MGR_COMMAND: return "SYSMGR_STATE_SENDING_MGR_COMMAND";
    case SYSMGR_STATE_WAITING_MGR_RESPONSE: return "SYSMGR_STATE_WAITING_MGR_RESPONSE";
    default: return "UNKNOWN ";
    }
}

const char *requestName(uint32_t r)
{
    switch (r) {
    case SYSMGR_REQ_IDLE: return "SYSMGR_REQ_IDLE";
    case SYSMGR_REQ_SHUTDOWN: return "SYSMGR_REQ_SHUTDOWN";
    case SYSMGR_REQ_LAA_SHUTDOWN: return "SYSMGR_REQ_LAA_SHUTDOWN";
    case SYSMGR_REQ_PROTOCOL_V4: return "SYSMGR_REQ_PROTOCOL_V4";
    case SYSMGR_REQ_PROTOCOL_V6: return "SYSMGR_REQ_PROTOCOL_V6";
    case SYSMGR_REQ_RECONFIG: return "SYSMGR_REQ_RECONFIG";
    default: return "UNKNOWN ";
    }
}

void report(int line, const char *format, unsigned a = 0, unsigned b = 0)
{
    lmcLog(LM_LEVEL_ERROR, 0x47030000u | (uint32_t)line, __FILE__, line, g_rec != nullptr ? g_rec->logId : 0, 0, 0,
           format, a, b);
}

// The stack's interface request on the card's interface: 1 passes a restart with the new
// address to the driver (after flushing the ARP table), 0 takes the interface's new address.
void interfaceRequest(uint32_t value, const char *failure)
{
    int s = rtosSocket(RTOS_AF_INET, RTOS_SOCK_DGRAM, 0);
    if (s < 0) {
        printf("%s", failure);
        return;
    }
    NetIfValueRequest r;
    memset(&r, 0, sizeof r);
    snprintf(r.name, sizeof r.name, "%s", g_rec->ifName);
    r.value = (int32_t)value;
    ioctl(s, NET_IF_REQ_LAA, (int)(intptr_t)&r);
    close(s);
}

// A handed-over session whose values were not yet saved: saved, then ended, so that the
// transaction manager admits the next read-write session.
void closeSession()
{
    if (g_rec->session == nullptr)
        return;
    int error = 0;
    tmSaveCommittedSession(g_rec->session, &error);
    tmDestroySession(g_rec->session, &error);
    g_rec->session = nullptr;
}

void processRequest(uint32_t request, uint32_t argument);

// A protocol switch is acknowledged, as every watcher of the protocol states does, once the
// managers have acted on it.
void acknowledgeProtocol(uint32_t request)
{
    if (request == SYSMGR_REQ_PROTOCOL_V4)
        dmIncrement(cKeySuTCPStateAck, 1, 0);
    else if (request == SYSMGR_REQ_PROTOCOL_V6)
        dmIncrement(cKeySuIPv6StateAck, 1, 0);
}

void complete()
{
    acknowledgeProtocol(g_rec->request);
    if (g_rec->request == SYSMGR_REQ_SHUTDOWN)
        dmIncrement(cKeySdShutdownAckCount, 1, 0);
    else if (g_rec->request == SYSMGR_REQ_LAA_SHUTDOWN)
        interfaceRequest(0, "SYSMGR_REQ_LAA_SHUTDOWN: socket creation failed \n");
    closeSession();
    g_rec->state = SYSMGR_STATE_IDLE;
    g_rec->request = SYSMGR_REQ_IDLE;
    g_rec->argument = 0;
    memset(g_rec->reconfig, 0, sizeof g_rec->reconfig);
    if (g_rec->waitingCount > 0) {
        Pending p = g_rec->waiting[0];
        memmove(&g_rec->waiting[0], &g_rec->waiting[1], sizeof(Pending) * (kWaiting - 1));
        g_rec->waitingCount--;
        processRequest(p.request, p.argument);
    }
}

void sendCommand()
{
    while (g_rec->next < g_rec->count) {
        Note &n = g_rec->notes[g_rec->next];
        if (n.closeSession)
            closeSession();
        SysMgrCommand c = {n.command, n.level, n.mode, g_rec->session != nullptr ? g_rec->argument : 0};
        g_rec->state = SYSMGR_STATE_WAITING_MGR_RESPONSE;
        if (qvDataSet(n.key, QV_DATA_STRUCT, &c, sizeof c) >= 0)
            return;
        // A manager whose command object cannot be written never answers: it is passed over.
        report(__LINE__, "sysMgr: command %u to 0x%x could not be written", n.command, n.key);
        g_rec->state = SYSMGR_STATE_SENDING_MGR_COMMAND;
        g_rec->next++;
    }
    memset(g_rec->notes, 0, sizeof g_rec->notes);
    g_rec->next = g_rec->count = 0;
    complete();
}

void addPass(uint32_t command, bool down, uint32_t level, uint32_t mode, uint32_t minimum, bool firstClosesSession)
{
    bool first = true;
    for (int k = 0; k <= SYSMGR_MAX_ORDER; k++) {
        uint32_t order = down ? (uint32_t)(SYSMGR_MAX_ORDER - k) : (uint32_t)k;
        if (down && order == 0)
            continue;
        for (const Manager &m : g_rec->managers) {
            if (!m.inUse || m.order != order || m.level < minimum || g_rec->count >= kNotes)
                continue;
            Note &n = g_rec->notes[g_rec->count++];
            n.active = 1;
            n.command = command;
            n.ack = command + 1;
            n.mode = mode;
            n.level = level;
            n.key = m.key;
            n.closeSession = firstClosesSession && first ? 1 : 0;
            first = false;
        }
    }
}

void processRequest(uint32_t request, uint32_t argument)
{
    if (g_rec->request != SYSMGR_REQ_IDLE) {
        if (g_rec->waitingCount < kWaiting) {
            g_rec->waiting[g_rec->waitingCount++] = {request, argument};
            return;
        }
        // No room: a handed-over session is still saved and ended, the request is reported.
        report(__LINE__, "sysMgr: request %u dropped, %u requests wait", request, (unsigned)kWaiting);
        acknowledgeProtocol(request);
        if (request == SYSMGR_REQ_RECONFIG && argument != 0) {
            int error = 0;
            tmSaveCommittedSession((void *)(uintptr_t)argument, &error);
            tmDestroySession((void *)(uintptr_t)argument, &error);
        }
        return;
    }
    g_rec->request = request;
    g_rec->argument = argument;
    g_rec->session = request == SYSMGR_REQ_RECONFIG ? (void *)(uintptr_t)argument : nullptr;
    if (request < kRequests)
        g_rec->events[request]++;
    bool any = false;
    for (const Manager &m : g_rec->managers)
        any = any || m.inUse;
    if (!any) {
        complete();
        return;
    }
    uint32_t level = 0, mode = 0, minimum = 0;
    bool down = true, up = true;
    switch (request) {
    case SYSMGR_REQ_SHUTDOWN: break;
    case SYSMGR_REQ_LAA_SHUTDOWN: level = 1, minimum = 1, up = false; break;
    case SYSMGR_REQ_LAA_RESTART: level = 1, minimum = 1, down = false; break;
    case SYSMGR_REQ_PROTOCOL_V4: level = 2, mode = 1, minimum = 2; break;
    case SYSMGR_REQ_PROTOCOL_V6: level = 2, mode = 2, minimum = 2; break;
    case SYSMGR_REQ_RECONFIG: minimum = 4; break;
    default: complete(); return;
    }
    if (g_rec->session != nullptr) {
        eConfigMgr manager = 0;
        unsigned l = 0, f = 0, a = 0;
        int error = 0;
        tmGetReConfig(g_rec->session, &manager, &l, &f, &a, &error);
        g_rec->reconfig[0] = manager;
        g_rec->reconfig[1] = level = l;
        g_rec->reconfig[2] = mode = f;
        g_rec->reconfig[3] = a;
    }
    memset(g_rec->notes, 0, sizeof g_rec->notes);
    g_rec->next = g_rec->count = 0;
    if (down) {
        addPass(10, true, level, mode, minimum, false);
        addPass(20, true, level, mode, minimum, false);
    }
    if (up)
        addPass(30, false, level, mode, minimum, g_rec->session != nullptr);
    g_rec->state = SYSMGR_STATE_SENDING_MGR_COMMAND;
    if (request == SYSMGR_REQ_LAA_RESTART)
        interfaceRequest(1, "SYSMGR_REQ_LAA_RESTART: socket creation failed \n");
    sendCommand();
}

// An answer counts only when it is the one awaited: the awaited code from the manager the
// command went to.
void reply()
{
    SysMgrAnswer a;
    memset(&a, 0, sizeof a);
    if (dmGetStruct(cKeySysMgrReply, &a, sizeof a, 0) < 0)
        return;
    if (g_rec->state != SYSMGR_STATE_WAITING_MGR_RESPONSE || g_rec->next >= g_rec->count) {
        report(__LINE__, "sysMgr: answer %u from 0x%x while none is awaited", a.code, a.key);
        return;
    }
    const Note &n = g_rec->notes[g_rec->next];
    if (a.code != n.ack || a.key != n.key) {
        report(__LINE__, "sysMgr: answer %u from 0x%x is not the one awaited", a.code, a.key);
        return;
    }
    g_rec->next++;
    g_rec->state = SYSMGR_STATE_SENDING_MGR_COMMAND;
    sendCommand();
}

void processEvent(const qvEvent_t &e, uint32_t *skipSession)
{
    switch (e.key) {
    case mirlKeyTmSessionObject:
        if (*skipSession != 0 && e.value == *skipSession) {
            *skipSession = 0; // the hand-over read at start
            break;
        }
        processRequest(SYSMGR_REQ_RECONFIG, e.value);
        break;
    case cKeySuTCPState: processRequest(SYSMGR_REQ_PROTOCOL_V4, 0); break;
    case cKeySuIPv6State: processRequest(SYSMGR_REQ_PROTOCOL_V6, 0); break;
    case cKeySdShutdownNotice: processRequest(SYSMGR_REQ_SHUTDOWN, 0); break;
    case cKeyFpMacAddress:
        g_rec->laaShutdowns++;
        processRequest(SYSMGR_REQ_LAA_SHUTDOWN, 0);
        break;
    case cKeyFpLAARestart:
        if (g_rec->laaShutdowns != g_rec->laaRestarts) {
            g_rec->laaRestarts++;
            processRequest(SYSMGR_REQ_LAA_RESTART, 0);
        }
        break;
    case cKeySysMgrReply: reply(); break;
    default: break;
    }
}

int sysMgrTask(int, int, int, int, int, int, int, int, int, int)
{
    if (qvHandleCreate(&g_rec->handle) != 0 || qvEventOpen(&g_rec->event) != 0) {
        report(__LINE__, "sysMgr: no event handle");
        return -1;
    }
    for (uint32_t key :
         {(uint32_t)mirlKeyTmSessionObject, cKeySysMgrReply, (uint32_t)cKeySdShutdownNotice, (uint32_t)cKeySuTCPState,
          (uint32_t)cKeySuIPv6State, (uint32_t)cKeyFpMacAddress, cKeyFpLAARestart})
        qvEventRegister(g_rec->event, key);
    // The card's stop waits for the shutdown request's completion.
    zvShutdownWatch();
    g_rec->threadId = taskIdSelf();
    g_rec->state = SYSMGR_STATE_IDLE;
    // A session handed over before this task ran; the change record of that hand-over, when
    // already queued, is the same request and is passed over.
    uint32_t handed = 0;
    dmGetUint32(mirlKeyTmSessionObject, &handed, 0);
    uint32_t skip = handed;
    if (handed != 0)
        processRequest(SYSMGR_REQ_RECONFIG, handed);
    qvTimeout_t now = {0, 0};
    while (skip != 0) {
        qvHandleClearAllResources(g_rec->handle);
        qvHandleAddResourceMode(g_rec->handle, g_rec->event, 1);
        qvEvent_t e;
        if (qvBlock(g_rec->handle, &now) != 0 || qvEventRead(g_rec->event, &e) != 0)
            break;
        processEvent(e, &skip);
    }
    skip = 0;
    while (g_rec->running) {
        g_rec->loops++;
        qvHandleClearAllResources(g_rec->handle);
        qvHandleAddResourceMode(g_rec->handle, g_rec->event, 1);
        if (qvBlock(g_rec->handle, nullptr) != 0) {
            taskDelay(1);
            continue;
        }
        qvEvent_t e;
        if (qvEventRead(g_rec->event, &e) == 0)
            processEvent(e, &skip);
    }
    return 0;
}

int showModule() { return sysMgrShow(0); }

} // namespace

extern "C" {

int sysMgrInit(void)
{
    if (g_rec != nullptr)
        return 0;
    g_rec = (SysMgrRecord *)calloc(1, sizeof(SysMgrRecord));
    if (g_rec == nullptr)
        return -1;
    qvLogModuleRegister(&g_rec->logId, "SysMgr - Mirl", showModule);
    g_rec->marker = kMarker;
    g_rec->state = SYSMGR_STATE_INIT;
    g_rec->running = 1;
    char name[24];
    memset(name, 0, sizeof name);
    uint32_t unit = 0;
    dmGetString(cKeyFpDeviceName, name, 9, 0);
    dmGetUint32(cKeyFpUnitNumber, &unit, 0);
    char full[40];
    snprintf(full, sizeof full, "%s%u", name, (unsigned)unit);
    memcpy(g_rec->ifName, full, sizeof g_rec->ifName - 1);
    return 0;
}

int sysMgrActv(void)
{
    if (g_rec == nullptr)
        return -1;
    return taskSpawn("mirlSysMgr", 70, 0, 10000, sysMgrTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? -1 : 0;
}

int vantorSysMgrInit(void)
{
    memset(gSysMgrHandshakeReply, 0, sizeof gSysMgrHandshakeReply);
    dmCreateStruct(cKeySysMgrReply, dmGetDefault, dmSetDefault, nullptr, gSysMgrHandshakeReply,
                   sizeof gSysMgrHandshakeReply, gSysMgrHandshakeReply, 1);
    return sysMgrInit();
}

int vantorSysMgrActv(void) { return sysMgrActv(); }

int vantorSysMgrDeactivate(void) { return 0; }

int vantorSysMgrDestroy(void)
{
    dmDestroy(cKeySysMgrReply);
    free(g_rec);
    g_rec = nullptr;
    return 0;
}

int sysMgrRegisterConfigManager(uint32_t commandKey, uint32_t order, const char *name, uint32_t *replyKey)
{
    if (g_rec == nullptr || order > SYSMGR_MAX_ORDER)
        return (int)SYSMGR_ERROR;
    taskLock();
    Manager *slot = nullptr;
    for (Manager &m : g_rec->managers)
        if (slot == nullptr && !m.inUse)
            slot = &m;
    if (slot == nullptr) {
        taskUnlock();
        return (int)SYSMGR_ERROR;
    }
    slot->inUse = 1;
    slot->order = order;
    slot->level = kManagerLevel;
    slot->key = commandKey;
    snprintf(slot->name, sizeof slot->name, "%s", name != nullptr ? name : "");
    g_rec->registrations++;
    taskUnlock();
    if (replyKey != nullptr)
        *replyKey = cKeySysMgrReply;
    return 0;
}

int sysMgrUnregisterConfigManager(uint32_t commandKey, uint32_t order)
{
    if (g_rec == nullptr)
        return (int)SYSMGR_ERROR;
    taskLock();
    for (Manager &m : g_rec->managers)
        if (m.inUse && m.order == order && m.key == commandKey) {
            memset(&m, 0, sizeof m);
            taskUnlock();
            return 0;
        }
    taskUnlock();
    return (int)SYSMGR_ERROR;
}

int sysMgrShow(int)
{
    if (g_rec == nullptr)
        return -1;
    printf("SysMgr: state %s, request %s\n", stateName(g_rec->state), requestName(g_rec->request));
    return 0;
}

} // extern "C"
