/*
 * What takes part in a request from outside the runtime: the URL hook registry, the context
 * operations (request information, request control, the CGI interface), the authentication
 * realms with Basic, and the page interpreter's entries that the form code and the page
 * functions use. Everything runs in the task "VoraWebT" inside request steps, except realm
 * enable and disable and the hook registry, which take the runtime lock.
 */
#ifndef EWS_PAGE_H
#define EWS_PAGE_H

#include <stdint.h>

#include "ewsArchive.h"
#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EWS_STATUS_REFUSED 9
#define EWS_STATUS_NO_REALM 11
#define EWS_STATUS_NO_AUTHORIZATION 14

/* ---- URL hooks (ewsUrlHookRegisterPosition is in ewsRuntime.h) */
int ewsUrlHookUnRegister(EwsUrlHook hook);
void ewsUrlHookShutdown(void);
/* Runs the chain for a request: the URL to serve, or null. */
const char *ewsUrlHook(EwsContext_s *context, const char *url);
/* Called by a hook before it returns a URL: the chain goes on with that URL. */
void ewsUrlHookContinue(EwsContext_s *context);
/* Replaces url (a text inside the context's URL, or the whole URL) by replacement. */
char *ewsRelocateURL(EwsContext_s *context, const char *url, const char *replacement);

/* ---- request information ("copy" operations store at most size - 1 bytes and a NUL and
 * return the value's full length; -1 when the request has no such header) */
EwaNetHandle_s *ewsContextNetHandle(EwsContext_s *context);
uint32_t ewsContextRequestMethod(EwsContext_s *context);
int ewsContextHost(EwsContext_s *context, char *buffer, int size);
int ewsContextDate(EwsContext_s *context, char *buffer, int size);
int ewsContextReferer(EwsContext_s *context, char *buffer, int size);
int ewsContextUserAgent(EwsContext_s *context, char *buffer, int size);
int ewsContextAcceptLanguage(EwsContext_s *context, char *buffer, int size);
int ewsContextOrigin(EwsContext_s *context, char *buffer, int size);
int ewsContextQVProxySession(EwsContext_s *context, char *buffer, int size);
int ewsAuthorizationHeader(EwsContext_s *context, char *buffer, int size);
const char *ewsContextCookieValue(EwsContext_s *context, const char *name);
int ewsContextIsResuming(EwsContext_s *context);
uint32_t ewsContextAuthState(EwsContext_s *context);
void *ewsContextAuthHandle(EwsContext_s *context);
int ewsContextIsAuthenticated(EwsContext_s *context);
int ewsContextAuthUsername(EwsContext_s *context, char *buffer, int size);
void *ewsContextDocumentHandle(EwsContext_s *context);
uint32_t ewsContextIterations(EwsContext_s *context);
uint32_t ewsContextRepetition(EwsContext_s *context);
void *ewsContextIteratorN(EwsContext_s *context, uint32_t n);
const char *ewsContextGetValue(EwsContext_s *context);

/* ---- request control */
int ewsContextSetFile(EwsContext_s *context, EwsFileParams_s *parameters, EwsFileSystem *fileSystem);
int ewsContextSendReply(EwsContext_s *context, const char *url);
int ewsContextSendRedirect(EwsContext_s *context, const char *url);
int ewsContextSendError(EwsContext_s *context, const char *status);
void ewsServeForceCloseLength(EwsContext_s *context);

/* ---- external applications: another subsystem's URL hook (appended to the chain, may be
 * null) and its file system; the file system, or null when either registration failed */
EwsFileSystem *ewaExtAppRegister(EwsUrlHook hook, EwsFileOpenFn get, EwsFileOpenFn put, EwsFileReadFn read,
                                 EwsFileWriteFn write, EwsFileCloseFn close);
int ewaExtAppUnregister(EwsUrlHook hook, EwsFileSystem *fileSystem);
/* Detaches the service from the request's connection (its descriptor, fd-set and notification
 * callbacks, idle limit); the connection. */
EwaNetHandle_s *ewaExtAppReset(EwsContext_s *context);

/* ---- CGI interface */
uint32_t ewsCGIContentLength(EwsContext_s *context);
const char *ewsCGIPathInfo(EwsContext_s *context);
int ewsCGIContentType(EwsContext_s *context, char *buffer, int size);
int ewsCGIContentEncoding(EwsContext_s *context, char *buffer, int size);
int ewsCGIQueryStringEscaped(EwsContext_s *context, char *buffer, int size);
int ewsCGIQueryString(EwsContext_s *context, char *buffer, int size);
int ewsCGIRedirect(EwsContext_s *context, const char *url);
int ewsCGISendStatus(EwsContext_s *context, const char *status, const char *headerText);
int ewsCGIData(EwsContext_s *context, EwaNetBuffer_s *chain);

/* ---- realms (ewsAuthRegister, Enable and Disable are in ewsRuntime.h; its parameter words
 * are {kind, user, password, handle}: kind 0 a credential, 1 a check handler) */
typedef struct EwsAuthEntry EwsAuthEntry;
int ewsAuthInit(void);
uint32_t ewsAuthRealmHash(const char *name);
EwsAuthRealm *ewsAuthRealmLookup(uint32_t bucket, const char *name);
EwsAuthRealm *ewsAuthRealmGet(const char *name);
int IsAuthRealmEnabled(const char *name);
/* The registration entry of the last ewsAuthRegister that succeeded (for ewsAuthRemove). */
EwsAuthEntry *ewsAuthLastEntry(void);
int ewsAuthRemove(EwsAuthEntry *entry);
int ewsAuthChallenge(EwsAuthRealm *realm, EwsContext_s *context);
int ewsAuthAuthenticate(EwsContext_s *context, EwsAuthRealm *realm);
int ewsAuthManual(EwsContext_s *context);
const char *ewsAuthRealmName(const EwsAuthRealm *realm);
/* Realms alive (for teardown checks). */
uint32_t ewsAuthRealmCount(void);

/* The application's Basic check: 1 accepted, 0 refused (it may suspend or abort). */
int ewaAuthCheckBasic(EwsContext_s *context, const char *realm, const char *token, const char *user,
                      const char *password);
/* Session and role calls of the lookup. */
uint32_t ewaValidateSession(EwsContext_s *context);
int allowURLThroughBasicAuthentication(EwsContext_s *context, uint32_t sessionResult);
int redirectToZVKLandingPage(EwsContext_s *context);
uint32_t getAccountPermissionSet(const char *role);
uint32_t getPermissionByContext(EwsContext_s *context);
/* The document-fault hook: 0 the request waits for the document. */
int ewaDocumentFault(EwsContext_s *context, void *faultHandle);

/* ---- lookup */
int ewsServeConditionalCheck(EwsContext_s *context, EwsDocument *document);
int ewsHandleMatchHdr(EwsContext_s *context, EwsDocument *document, int which);
int ewsServeSetupForm(EwsContext_s *context, EwsDocument *document);

/* ---- the page interpreter */
/* Frees every document context of the request. */
void ewsFreeDocContexts(EwsContext_s *context);
int ewsServeInclude(EwsContext_s *context, EwsDocument *document);
int ewsDocumentIsDynamic(const EwsDocument *document);
int32_t ewsGetDocLength(EwsContext_s *context, EwsDocument *document);
const char *ewsRetrieveEtag(EwsContext_s *context, EwsDocument *document);
const char *ewsGetAttr(const EwsDocument *document, uint32_t arrayOffset, uint32_t index, uint32_t *flags);
uint32_t ewsGetAttrBlkOffset(const EwsDocument *document);
/* Document contexts alive (for teardown checks). */
uint32_t ewsDocContextCount(void);

/* Render converters of the form field table, indexed by field type (0 to 30); null where the
 * type has none. Each writes the value into the reply body. */
typedef int (*EwsRenderFn)(EwsContext_s *context, const void *value);
EwsRenderFn ewsFieldRenderer(uint32_t type);

#ifdef __cplusplus
}
#endif
#endif
