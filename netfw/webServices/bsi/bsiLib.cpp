// The session table of the management services, the identifiers, the credential check and
// the faults.
#include "bsiLib.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include <openssl/crypto.h>

#include "dmKeys01.h"
#include "dmLib.h"
#include "mirlModule.h"
#include "securityLib.h"
#include "soapH.h"
#include "vslClock.h"
#include "vslTaskLib.h"
#include "wsUtil.h"

#ifndef BSI_VENDOR_NS_BASE
#error "BSI_VENDOR_NS_BASE names the vendor namespace base (the build's setting)"
#endif

const char *const userRole[6] = {"Default", "ServiceAdmin", "Admin", "Guest", "Monitor", "Other"};

namespace {

constexpr size_t kUserMax = 384;
constexpr char kAdminUser[] = "admin";

struct SessionSlot {
    char id[148]; // empty: free
};

struct SessionInfo {
    uint32_t count;
    SessionSlot slot[kBsiSlots];
    eUserRole role[kBsiSlots];
    time_t start[kBsiSlots];
};

struct RegisteredTask {
    int32_t slot;
    char serviceId[255]; // empty: free entry
    uint8_t flag;
    int32_t taskId;
    int32_t sessionOpen;
};

std::mutex g_lock;
SessionInfo sessionInfo;
RegisteredTask bsi_RegisteredTasks[kBsiSlots];
uint32_t g_logModule;

time_t now()
{
    struct timespec t = {0, 0};
    vslClockGetTime(&t);
    return t.tv_sec;
}

int bsiModTest(void) { return 0; }

// ---- under the lock
void deleteSession(int slot)
{
    if (slot < 0 || slot >= kBsiSlots || sessionInfo.slot[slot].id[0] == '\0')
        return;
    OPENSSL_cleanse(sessionInfo.slot[slot].id, sizeof sessionInfo.slot[slot].id);
    sessionInfo.start[slot] = 0;
    sessionInfo.role[slot] = eRoleDefault;
    if (sessionInfo.count > 0)
        sessionInfo.count--;
    for (RegisteredTask &t : bsi_RegisteredTasks)
        if (t.slot == slot)
            t.sessionOpen = 0;
}

void deleteExpired()
{
    time_t t = now();
    for (int i = 0; i < kBsiSlots; i++)
        if (sessionInfo.slot[i].id[0] != '\0' && t - sessionInfo.start[i] >= (time_t)kBsiSessionSeconds)
            deleteSession(i);
}

// The open slot of the identifier, or -1 (an empty identifier never matches).
int findSlot(const char *id)
{
    if (id == nullptr || id[0] == '\0')
        return -1;
    for (int i = 0; i < kBsiSlots; i++)
        if (sessionInfo.slot[i].id[0] != '\0' && strcmp(sessionInfo.slot[i].id, id) == 0)
            return i;
    return -1;
}

RegisteredTask *entryOf(int taskId)
{
    for (RegisteredTask &t : bsi_RegisteredTasks)
        if (t.serviceId[0] != '\0' && t.taskId == taskId)
            return &t;
    return nullptr;
}

int createSession(int slot, char *id, size_t size)
{
    if (slot < 0 || slot >= kBsiSlots || id == nullptr || size <= (size_t)kBsiIdLength)
        return kBsiFailure;
    char fresh[kBsiIdLength + 1];
    if (bsiLibGetSessionID(fresh, sizeof fresh) != 0)
        return kBsiFailure;
    snprintf(sessionInfo.slot[slot].id, sizeof sessionInfo.slot[slot].id, "%s", fresh);
    sessionInfo.start[slot] = now();
    sessionInfo.role[slot] = eRoleDefault;
    snprintf(id, size, "%s", fresh);
    sessionInfo.count++;
    return kBsiOk;
}

const char *headerSession(struct soap *soap)
{
    return soap != nullptr && soap->header != nullptr ? soap->header->bsi__SessionID : nullptr;
}

} // namespace

const char *bsiNamespace(void)
{
    static char uri[192];
    if (uri[0] == '\0')
        snprintf(uri, sizeof uri, "%s/schemas/qvimaging/con/bsi/2003/08/21", BSI_VENDOR_NS_BASE);
    return uri;
}

void bsiLibInit(void)
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        memset(&sessionInfo, 0, sizeof sessionInfo);
        memset(bsi_RegisteredTasks, 0, sizeof bsi_RegisteredTasks);
        for (int i = 0; i < kBsiSlots; i++)
            bsi_RegisteredTasks[i].slot = i;
    }
    if (g_logModule == 0)
        qvLogModuleRegister(&g_logModule, "BSI webService", bsiModTest);
}

void bsiRegisterService(const char *serviceId, int taskId)
{
    if (serviceId == nullptr || serviceId[0] == '\0')
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    if (entryOf(taskId) != nullptr)
        return; // a task keeps its first entry
    for (RegisteredTask &t : bsi_RegisteredTasks) {
        if (t.serviceId[0] != '\0')
            continue;
        snprintf(t.serviceId, sizeof t.serviceId, "%s", serviceId);
        t.flag = 0;
        t.taskId = taskId;
        t.sessionOpen = 0;
        return;
    }
}

int bsiLibIsValidSessionFor(const char *sessionId, int taskId)
{
    std::lock_guard<std::mutex> hold(g_lock);
    deleteExpired();
    if (sessionInfo.count == 0)
        return kBsiNoSession;
    int slot = findSlot(sessionId);
    RegisteredTask *entry = entryOf(taskId);
    if (slot < 0 || entry == nullptr || entry->slot != slot)
        return kBsiNoSession;
    return kBsiOk;
}

int bsiLibIsValidSession(struct soap *soap) { return bsiLibIsValidSessionFor(headerSession(soap), taskIdSelf()); }

eUserRole bsiLibGetRoleOf(const char *sessionId)
{
    std::lock_guard<std::mutex> hold(g_lock);
    int slot = findSlot(sessionId);
    return slot >= 0 ? sessionInfo.role[slot] : eRoleDefault;
}

eUserRole bsiLibGetRole(struct soap *soap) { return bsiLibGetRoleOf(headerSession(soap)); }

int bsiLibStartSessionFor(int taskId, char *id, size_t size)
{
    std::lock_guard<std::mutex> hold(g_lock);
    deleteExpired();
    if (sessionInfo.count >= (uint32_t)kBsiSlots)
        return kBsiBusy;
    RegisteredTask *entry = entryOf(taskId);
    if (entry == nullptr || entry->sessionOpen != 0)
        return kBsiBusy;
    int rc = createSession(entry->slot, id, size);
    if (rc == kBsiOk)
        entry->sessionOpen = 1;
    return rc;
}

int bsiLibStartSession(char *id, size_t size) { return bsiLibStartSessionFor(taskIdSelf(), id, size); }

int bsiLibCreateSession(int slot, char *id, size_t size)
{
    std::lock_guard<std::mutex> hold(g_lock);
    return createSession(slot, id, size);
}

int bsiLibEndSession(const char *id)
{
    std::lock_guard<std::mutex> hold(g_lock);
    int slot = findSlot(id);
    if (slot < 0)
        return kBsiNoSession;
    deleteSession(slot);
    return kBsiOk;
}

int bsiLibDeleteSession(int slot)
{
    std::lock_guard<std::mutex> hold(g_lock);
    deleteSession(slot);
    return kBsiOk;
}

void bsiLibDeleteSessionsExpired(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    deleteExpired();
}

void bsiLibSetTimeout(int slot)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (slot >= 0 && slot < kBsiSlots)
        sessionInfo.start[slot] = now();
}

void bsiLibSetRole(const char *id, eUserRole role)
{
    std::lock_guard<std::mutex> hold(g_lock);
    int slot = findSlot(id);
    if (slot >= 0)
        sessionInfo.role[slot] = role;
}

int bsiLibCheckCredentials(const char *user, const char *password, BsiLogin *login)
{
    BsiLogin checked;
    memset(&checked, 0, sizeof checked);
    if (user == nullptr)
        return kBsiRefused;
    size_t length = strcspn(user, "<");
    if (length > kUserMax)
        length = kUserMax;
    memcpy(checked.user, user, length);
    checked.user[length] = '\0';
    if (password == nullptr)
        password = "";
    int result = kBsiRefused;
    // The card's own administrator password first: the administrator needs no printer.
    char admin[64] = "";
    if (strcmp(checked.user, kAdminUser) == 0 &&
        dmGetString(mirlKeyTcpConfigPasswdAdmin, admin, sizeof admin, 0) >= 0 && admin[0] != '\0' &&
        strlen(admin) == strlen(password) && CRYPTO_memcmp(admin, password, strlen(admin)) == 0) {
        result = kBsiOk;
        checked.administrator = true;
    } else if (checked.user[0] != '\0' && ADWebserviceReq(checked.user, password) == 0) {
        result = kBsiOk;
        checked.administrator = strcmp(checked.user, kAdminUser) == 0;
    }
    OPENSSL_cleanse(admin, sizeof admin);
    if (login != nullptr)
        *login = checked;
    return result;
}

eUserRole bsiLibMapRole(const char *text)
{
    if (text == nullptr)
        return eRoleDefault;
    for (uint32_t i = 0; i < 6; i++)
        if (strcmp(text, userRole[i]) == 0)
            return (eUserRole)i;
    return eRoleDefault;
}

eUserRole bsiLibGrantRole(eUserRole requested, bool administrator)
{
    if (administrator)
        return requested;
    if (requested == eRoleAdmin || requested == eRoleServiceAdmin)
        return eRoleGuest;
    return requested;
}

int data_getRandNumber(char *buffer, int n) { return wsUtilGetRandNumber(buffer, n); }

int data_getMacAddr(char *buffer, int size) { return wsUtilGetMacAddr(buffer, size); }

int bsiLibGetSessionID(char *buffer, size_t size)
{
    if (buffer == nullptr || size <= (size_t)kBsiIdLength)
        return kBsiBadBuffer;
    static const int kGroups[] = {8, 4, 4, 4};
    size_t at = 0;
    for (int digits : kGroups) {
        char group[WS_RAND_MAX_DIGITS + 1];
        if (data_getRandNumber(group, digits) != 0) {
            buffer[0] = '\0';
            return kBsiNoRandom;
        }
        memcpy(buffer + at, group, (size_t)digits);
        at += (size_t)digits;
        buffer[at++] = '-';
    }
    char mac[13];
    if (data_getMacAddr(mac, sizeof mac) != 0 || strlen(mac) != 12) {
        buffer[0] = '\0';
        return kBsiFailure;
    }
    memcpy(buffer + at, mac, 12);
    buffer[at + 12] = '\0';
    return kBsiOk;
}

void bsiLibInitFaultDetails(BsiFaultDetails *details) { memset(details, 0, sizeof *details); }

int bsiLibCreateFaultString(const BsiFaultDetails *d, char *out, size_t size)
{
    int n = snprintf(
        nullptr, 0,
        "<%s:%s><Reason>%s</Reason><Severity>%s</Severity><Sequence>%s</Sequence><Cleared>%s</Cleared></%s:%s>",
        d->prefix, d->name, d->reason, d->severity, d->sequence, d->cleared, d->prefix, d->name);
    if (out == nullptr || n < 0 || (size_t)n >= size)
        return -1;
    snprintf(out, size,
             "<%s:%s><Reason>%s</Reason><Severity>%s</Severity><Sequence>%s</Sequence><Cleared>%s</Cleared></%s:%s>",
             d->prefix, d->name, d->reason, d->severity, d->sequence, d->cleared, d->prefix, d->name);
    return 0;
}

int bsiLibSendFault(struct soap *soap, const char *description, const char *prefix, const char *name,
                    const char *reason)
{
    BsiFaultDetails details;
    bsiLibInitFaultDetails(&details);
    snprintf(details.prefix, sizeof details.prefix, "%s", prefix);
    snprintf(details.name, sizeof details.name, "%s", name);
    if (reason != nullptr)
        snprintf(details.reason, sizeof details.reason, "%s", reason);
    char detail[kBsiFaultText];
    if (bsiLibCreateFaultString(&details, detail, sizeof detail) != 0)
        detail[0] = '\0';
    soap->header = nullptr;
    return soap_receiver_fault(soap, description, detail[0] != '\0' ? soap_strdup(soap, detail) : nullptr);
}

int bsiLibFaultHandle(struct soap *soap, int code)
{
    const char *text = "Undefined Exception", *name = "ServiceException";
    switch (code) {
    case kBsiBusy: text = "ServiceBusy Exception", name = "ServiceBusy"; break;
    case kBsiRefused: text = "Security Exception", name = "SecurityException"; break;
    case kBsiNoMemory: text = "Service Exception", name = "ServiceException"; break;
    case kBsiNoSession: text = "Session Exception", name = "SessionException"; break;
    default: break;
    }
    return bsiLibSendFault(soap, text, "bsi", name, nullptr);
}
