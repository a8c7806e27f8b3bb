/*
 * Web sessions, form tokens and roles: the 32-bucket session cache, the session check of a
 * request, the "sessionId" cookie, the form token of a session, the role table from the
 * printer's JSON and the permission sets, the session alarm with its sweep, the refresh task
 * "EwsSessRefresh" and the session messages at "/qvproxysession.htm".
 *
 * The cache, the role table and the token buffer belong to the task "VoraWebT"; the refresh
 * task gets copies of ids through its pipe.
 */
#ifndef EWS_SESSION_H
#define EWS_SESSION_H

#include <stdint.h>
#include <sys/select.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EWS_SESSION_BUCKETS 32u
#define EWS_SESSION_ID_MAX 127u
/* The most sessions the cache holds; a new one then takes the place of the longest idle. */
#define EWS_SESSION_MAX 256u
#define EWS_ROLE_JSON_MAX 2048u

/* ewaValidateSession's results. */
enum {
    EWS_SESSION_VALID = 1,
    EWS_SESSION_NO_ROLE = 2,
    EWS_SESSION_EXPIRED = 3,
    EWS_SESSION_NO_COOKIE = 4,
    EWS_SESSION_UNKNOWN = 5,
};

/* Proxy-session states. */
enum {
    EWS_PROXY_NEW = 1,
    EWS_PROXY_AUTHORIZED = 2,
    EWS_PROXY_UNAUTHORIZED = 3,
    EWS_PROXY_DELETED = 4,
    EWS_PROXY_APPLIED = 6,
};

typedef struct EwsSession {
    struct EwsSession *next;
    struct EwsSession *prev;
    uint32_t bucket;
    char SessionId[128];
    char FormValue[33];
    char userName[256];
    uint32_t Validity; /* ticks */
    uint32_t ZVKAccessTime;
    uint32_t TARSKAccessTime;
    int32_t userRolePermissionIndex;
    char DisplayName[256];
    uint32_t secure;
} EwsSession;

typedef struct EwsProxySession {
    uint32_t state;
    uint32_t validity; /* milliseconds; 0 leaves it */
    char userName[256];
    int32_t roleIndex;
    char displayName[256];
} EwsProxySession;

typedef struct EwsRole {
    char DeviceRole[32];
    char DeviceRoleName[32];
    uint32_t permissions;
} EwsRole;

/* Permission bits. */
#define EWS_PERM_NETWORKING 0x1u
#define EWS_PERM_WEB_SERVICES 0x2u
#define EWS_PERM_INFORMATION 0x8u
#define EWS_PERM_SETTINGS 0x10u
#define EWS_PERM_PRINT 0x20u
#define EWS_PERM_SEND 0x40u
#define EWS_PERM_FAX 0x80u
#define EWS_PERM_TROUBLESHOOTING 0x100u
#define EWS_PERM_SECURITY 0x200u

/* ---- the cache */
void ewaSessionCacheInit(void);
uint32_t ewaSessionCacheHash(const char *id);
EwsSession *ewaSessionCacheHashLookup(uint32_t bucket, const char *id);
EwsSession *ewaSessionCacheHashInsert(uint32_t bucket);
void ewaSessionCacheHashDelete(EwsSession *record);
EwsSession *ewaSessionAdd(EwsContext_s *context, const char *id);
void ewaSessionDelete(const char *id);
void ewaSessionHandle(EwsContext_s *context, const char *id, EwsProxySession *record);
void ewaSessionCacheRemoveForUser(const char *user);
void ewaSessionCacheShutdown(void);
void ewaSessionCacheShow(void);
/* Sessions in the cache, and the first session of a bucket (tests, the sweep). */
uint32_t ewaSessionCount(void);
EwsSession *ewaSessionBucket(uint32_t bucket);
void updateSessionValidity(uint32_t minutes);

uint32_t ewaValidateSession(EwsContext_s *context);
/* The Set-Cookie text (it begins with "\r\n") into out: 0, or -1 when no session could be had. */
int ewaGenerateSessionIdCookie(EwsContext_s *context, int guest, char *out, uint32_t size);
extern char sessionCookie[];
void ewaGenerateUniqueId(char *buffer);
void createGUID(char *buffer);
const char *ewaGetUserName(EwsContext_s *context);
const char *ewaGetDisplayName(EwsContext_s *context);
const char *ewaGetInterfaceName(EwsContext_s *context);

/* ---- tokens and roles */
uint32_t getCSRFStatus(void);
int parseaccdata(const char *text);
int addAccountPermission(const EwsRole *record);
uint32_t getAccountPermissionSet(const char *role);
uint32_t getAccountPermissionSetByIndex(int32_t index);
int32_t getAccountPermissionIndexByRole(const char *role);
uint32_t getDefaultPermissionSet(void);
void printAccountPermission(void);
int webServiceTabPermissionAvailable(void);
uint32_t getPermissionByContext(EwsContext_s *context);
int redirectToZVKLandingPage(EwsContext_s *context);
int allowURLThroughBasicAuthentication(EwsContext_s *context, uint32_t sessionResult);
/* Roles in the table (tests). */
uint32_t ewaRoleCount(void);
const EwsRole *ewaRoleAt(uint32_t index);
void ewaRoleTableClear(void);
/* Fetches the role table from the printer (once it is reachable): 1 roles with the web-services
 * permission were read, 0 not (yet). */
int getUserRolePermissionFromPeriperalOnce(void);

/* ---- the printer's session service, and the loopback calls */
/* "127.0.0.1:2709" by default (tests point it elsewhere). */
void ewaSessionServiceSet(const char *hostPort);
const char *ewaSessionService(void);
void curlOptSetCommon(void *curl, const char *url);

/* ---- expiry and refresh */
void accountLockOutInit(void);
int refreshSessionThreadInit(void);
void ewaAccLockoutFdSet(fd_set *readSet, fd_set *writeSet);
void ewaAccLockoutFdCheck(fd_set *readSet, fd_set *writeSet);
void ewaRefreshTARSKSession(const char *id, uint32_t ticks);
/* One refresh PUT: 0, or -1. */
int refreshSessionExecCURL(void *curl, const char *id, uint32_t seconds);
void accountLockoutUrlHookInit(void);
const char *accountLockoutUrlHook(EwsContext_s *context, const char *url);
/* The sweep itself (the timer message read). */
void ewaSessionSweep(void);
/* The wait the alarm is armed for, in ticks (0: none). */
uint32_t ewaSessionAlarmTicks(void);

#ifdef __cplusplus
}
#endif
#endif
