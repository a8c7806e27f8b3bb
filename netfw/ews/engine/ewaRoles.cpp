// Roles and permissions (ewsSession.h): the role table read from the printer's JSON, the
// permission set of a request, the landing-page redirect and the pages that Basic
// authentication may reach without a session.
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Json.h"
#include "dmKeys30.h"
#include "dmKeys34.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "ewsSession.h"

namespace {

EwsRole *g_roles;
uint32_t g_roleCount;
uint32_t g_roleRoom;

struct Permission {
    const char *name;
    uint32_t bit;
};
const Permission kPermissions[] = {
    {"useEwsNetworking", EWS_PERM_NETWORKING},
    {"useEwsQvWebServicesPages", EWS_PERM_WEB_SERVICES},
    {"useEwsInformation", EWS_PERM_INFORMATION},
    {"useEwsSettings", EWS_PERM_SETTINGS},
    {"useEwsPrintPages", EWS_PERM_PRINT},
    {"useEwsSendPages", EWS_PERM_SEND},
    {"useEwsFaxPages", EWS_PERM_FAX},
    {"useEwsTroubleshooting", EWS_PERM_TROUBLESHOOTING},
    {"useEwsSecurity", EWS_PERM_SECURITY},
};

void copyCut(char *dst, size_t size, const char *src)
{
    size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
    memcpy(dst, src != nullptr ? src : "", n);
    dst[n] = 0;
}

// ORs the bits of a "Permissions" array into set: 0, 5 empty or uncollectable, 10 no memory.
int accpermision(int token, Json &json, uint32_t *set)
{
    char **names = nullptr;
    int count = 0;
    int r = json.extractPrimitiveArrayString(token, &names, &count);
    if (r == Json::kNoMemory)
        return 10;
    if (r != Json::kOk || count == 0)
        return 5;
    for (int i = 0; i < count; i++)
        for (const Permission &p : kPermissions)
            if (names[i] != nullptr && strcmp(names[i], p.name) == 0)
                *set |= p.bit;
    return 0;
}

// Reads one array of role objects into the table: 0, 5, or 10.
int accpermisionrecord(int token, Json &json, uint32_t *added)
{
    int count = 0;
    int *indexes = nullptr;
    void *storage = nullptr;
    int r = json.getArrayStorage(token, sizeof(EwsRole), &count, &indexes, &storage);
    if (r != Json::kOk || count == 0) {
        printf("ERROR: allocating the array container for struct JsonMarginsOption. res=%d\n", r);
        return 5;
    }
    for (int i = 0; i < count; i++) {
        EwsRole role;
        memset(&role, 0, sizeof role);
        int object = indexes[i];
        int t = json.find("DeviceRole", object);
        if (t >= 0) {
            char *text = nullptr;
            int e = json.extractPrimitivePtrString(t, &text);
            if (e != Json::kOk) {
                printf("ERROR extracting \"DeviceRole\", error=%d.", e);
                if (e == Json::kNoMemory)
                    return 10;
            }
            copyCut(role.DeviceRole, sizeof role.DeviceRole, text);
        }
        t = json.find("DeviceRoleName", object);
        if (t >= 0) {
            char *text = nullptr;
            int e = json.extractPrimitivePtrString(t, &text);
            if (e != Json::kOk) {
                printf("ERROR extracting \"DeviceRoleName\", error=%d.", e);
                if (e == Json::kNoMemory)
                    return 10;
            }
            copyCut(role.DeviceRoleName, sizeof role.DeviceRoleName, text);
        }
        t = json.find("Permissions", object);
        if (t >= 0) {
            if (strcmp(role.DeviceRole, "deviceAdministrator") == 0) {
                printf("Giving full permission for Admin Role\n");
                role.permissions = 0xFFFFFFFFu;
            } else if (accpermision(t, json, &role.permissions) == 10) {
                return 10;
            }
        }
        if (addAccountPermission(&role) == 0)
            (*added)++;
    }
    return 0;
}

// The role fetch's text (at most EWS_ROLE_JSON_MAX bytes with its NUL).
struct Text {
    char *bytes;
    size_t length;
    bool tooLong;
};

size_t curlJsonData(char *data, size_t size, size_t count, void *user)
{
    Text *t = (Text *)user;
    size_t n = size * count;
    if (t->length + n + 1 > EWS_ROLE_JSON_MAX) {
        t->tooLong = true;
        return 0; // ends the transfer
    }
    memcpy(t->bytes + t->length, data, n);
    t->length += n;
    t->bytes[t->length] = 0;
    return n;
}

bool g_tooLongLogged;

// Pages whose path holds one of these names as whole segments.
bool pathHasPage(const char *url, const char *page)
{
    size_t n = strlen(page);
    for (const char *p = url; (p = strstr(p, page)) != nullptr; p++) {
        char after = p[n];
        if (after == 0 || after == '/' || after == '?')
            return true;
    }
    return false;
}

} // namespace

extern "C" {

uint32_t ewaRoleCount(void) { return g_roleCount; }
const EwsRole *ewaRoleAt(uint32_t index) { return index < g_roleCount ? &g_roles[index] : nullptr; }

void ewaRoleTableClear(void)
{
    free(g_roles);
    g_roles = nullptr;
    g_roleCount = g_roleRoom = 0;
}

int addAccountPermission(const EwsRole *record)
{
    if (record == nullptr)
        return -1;
    if (g_roles == nullptr) {
        g_roles = (EwsRole *)calloc(10, sizeof(EwsRole));
        if (g_roles == nullptr)
            return -1;
        g_roleRoom = 10;
    }
    if (g_roleCount >= g_roleRoom) {
        printf("addAccountPermission : No Room\n");
        EwsRole *bigger = (EwsRole *)realloc(g_roles, (g_roleCount + 1) * sizeof(EwsRole));
        if (bigger == nullptr)
            return -1;
        g_roles = bigger;
        g_roleRoom = g_roleCount + 1;
    }
    g_roles[g_roleCount++] = *record;
    return 0;
}

void printAccountPermission(void)
{
    for (uint32_t i = 0; i < g_roleCount; i++)
        printf("deviceRole = %s, deviceRoleName = %s, permission = %X, \n", g_roles[i].DeviceRole,
               g_roles[i].DeviceRoleName, (unsigned)g_roles[i].permissions);
}

int parseaccdata(const char *text)
{
    Json json;
    json.init();
    if (text == nullptr || json.parse(text) != Json::kOk)
        return 0;
    EwsRole *old = g_roles;
    uint32_t oldCount = g_roleCount, oldRoom = g_roleRoom;
    g_roles = nullptr;
    g_roleCount = g_roleRoom = 0;
    uint32_t added = 0;
    static const char *const kArrays[] = {"BuiltInReadOnlyRoles", "BuiltInConfigurableRoles", "CustomRoles"};
    for (const char *name : kArrays) {
        int t = json.find(name, 0);
        if (t >= 0)
            accpermisionrecord(t, json, &added);
    }
    if (added > 0) {
        free(old);
    } else {
        free(g_roles);
        g_roles = old;
        g_roleCount = oldCount;
        g_roleRoom = oldRoom;
    }
    printAccountPermission();
    return (int)added;
}

uint32_t getAccountPermissionSet(const char *role)
{
    int32_t i = getAccountPermissionIndexByRole(role);
    return i >= 0 ? g_roles[i].permissions : 0;
}

uint32_t getAccountPermissionSetByIndex(int32_t index)
{
    return index >= 0 && (uint32_t)index < g_roleCount ? g_roles[index].permissions : 0;
}

int32_t getAccountPermissionIndexByRole(const char *role)
{
    if (role == nullptr)
        return -1;
    for (uint32_t i = 0; i < g_roleCount; i++)
        if (strcmp(g_roles[i].DeviceRole, role) == 0)
            return (int32_t)i;
    return -1;
}

uint32_t getDefaultPermissionSet(void) { return 0; }

int webServiceTabPermissionAvailable(void)
{
    for (uint32_t i = 0; i < g_roleCount; i++)
        if (g_roles[i].permissions & EWS_PERM_WEB_SERVICES)
            return 1;
    return 0;
}

uint32_t getPermissionByContext(EwsContext_s *c)
{
    if (!IsAuthRealmEnabled("Master"))
        return getAccountPermissionSet("deviceAdministrator");
    return c != nullptr ? c->permissionSet : 0;
}

int redirectToZVKLandingPage(EwsContext_s *c)
{
    if (dmGetUint32Or(cKeyVoraWebPepriperalPrivateWSStatus, 0, 0) == 2 || c == nullptr || c->url == nullptr)
        return 0;
    return strcmp(c->url, "/") != 0 && strcmp(c->url, "/index.html") != 0 ? 1 : 0;
}

int allowURLThroughBasicAuthentication(EwsContext_s *c, uint32_t sessionResult)
{
    static const char *const kPages[] = {"/snmp_creds.html",
                                         "/dot1x_config.htm",
                                         "/application_param.htm",
                                         "/websecurity/cert_status1.html",
                                         "/websecurity/cert_option.html",
                                         "/websecurity/cert_install.html",
                                         "/websecurity/cert_import.htm",
                                         "/websecurity/cert_results.html",
                                         "/websecurity/cert_info.html",
                                         "/websecurity/cert_finish.html"};
    if (sessionResult != EWS_SESSION_NO_COOKIE || c == nullptr || c->url == nullptr)
        return 0;
    for (const char *page : kPages)
        if (pathHasPage(c->url, page))
            return 1;
    return 0;
}

int getUserRolePermissionFromPeriperalOnce(void)
{
    if (dmGetUint32Or(cKeyVoraWebPepriperalPrivateWSStatus, 0, 0) == 0)
        return 1; // nothing to fetch
    uint32_t port = 0;
    if (dmGetUint32(cKeyXip2PortRemapBase + 80, &port, 0) == -1)
        return 0; // the printer's web server is not reachable yet
    Text t = {(char *)malloc(EWS_ROLE_JSON_MAX), 0, false};
    CURL *curl = t.bytes != nullptr ? curl_easy_init() : nullptr;
    if (curl == nullptr) {
        free(t.bytes);
        return 0;
    }
    t.bytes[0] = 0;
    char url[96];
    snprintf(url, sizeof url, "http://%s%s", ewaSessionService(), "/permissions");
    curlOptSetCommon(curl, url);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 1000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curlJsonData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    CURLcode r = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    int done = 0;
    if (t.tooLong) {
        if (!g_tooLongLogged)
            ewsRuntimeLog("getUserRolePermissionFromPeriperal: the role table is over %u bytes, refused\n",
                          (unsigned)EWS_ROLE_JSON_MAX - 1);
        g_tooLongLogged = true;
        done = -1; // refused until the next change
    } else if (r != CURLE_OK) {
        ewsRuntimeLog("CURL Error = %d\n", (int)r);
    } else {
        parseaccdata(t.bytes);
        if (webServiceTabPermissionAvailable()) {
            dmSetUint32(cKeyVoraWebPepriperalPrivateWSStatus, 2, 0);
            ewaSessionCacheShutdown();
            ewaSessionCacheInit();
            done = 1;
        }
    }
    free(t.bytes);
    return done;
}

} // extern "C"
