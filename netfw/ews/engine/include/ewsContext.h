/*
 * The web server's HTTP engine: the runtime state and its scheduler, request contexts, the
 * document table and the file-system registry, the incremental request parser, the chunk
 * decoder and the body skip, and the answers (status lines, headers, redirects, chunked
 * bodies).
 *
 * The engine runs in the task "VoraWebT". Other tasks call ewsResume and the registration
 * operations only; those take the runtime lock (ewaTaskLock) around what they change. The
 * engine reaches the connection only through the network interface of ewaNet.h and the
 * task's lock and wake-up (ewsLib.h); the parser reads nothing but the bytes of the buffers it
 * was handed.
 */
#ifndef EWS_CONTEXT_H
#define EWS_CONTEXT_H

#include <stdint.h>

#include "ewaNet.h"
#include "ewsRuntime.h"
#include "ewsString.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status codes (steps return 1 call again, 0 stop for now, 2 abort) */
#define EWS_STATUS_AGAIN 1
#define EWS_STATUS_ABORT 2
#define EWS_STATUS_NO_RESOURCES 4
#define EWS_STATUS_IN_USE 5
#define EWS_STATUS_NOT_FOUND 8
#define EWS_STATUS_BAD_STATE 10
#define EWS_STATUS_NULL_CONTEXT 12
#define EWS_STATUS_MALFORMED 15

/* ---- limits */
#define EWS_HEADER_SLOTS 25
#define EWS_MAX_HEADER_VALUE 4096u
#define EWS_MAX_URL 1024u
/* Room in the context for a request's URL, raw and decoded, without the heap. */
#define EWS_URL_SPACE 128u
#define EWS_MAX_HOST 255u
#define EWS_MAX_QUEUED_BUFFERS 20u
#define EWS_DOCUMENT_BUCKETS 256u
#define EWS_REALM_BUCKETS 4u

/* ---- request methods */
#define EWS_METHOD_UNKNOWN 0u
#define EWS_METHOD_GET 1u
#define EWS_METHOD_POST 2u
#define EWS_METHOD_HEAD 4u
#define EWS_METHOD_OPTIONS 8u
#define EWS_METHOD_PROPFIND 9u
#define EWS_METHOD_PUT 32u

/* ---- header slots (the table's index) */
enum {
    EWS_HDR_UNKNOWN = 0,
    EWS_HDR_DATE = 1,
    EWS_HDR_AUTHORIZATION = 2,
    EWS_HDR_IF_MODIFIED_SINCE = 3,
    EWS_HDR_REFERER = 4,
    EWS_HDR_USER_AGENT = 5,
    EWS_HDR_CONTENT_ENCODING = 6,
    EWS_HDR_CONTENT_LENGTH = 7,
    EWS_HDR_CONTENT_TYPE = 8,
    EWS_HDR_EXPIRES = 9,
    EWS_HDR_LAST_MODIFIED = 10,
    EWS_HDR_CONNECTION = 11,
    EWS_HDR_CLIENT_IP = 12,
    EWS_HDR_HOST = 13,
    EWS_HDR_TRANSFER_ENCODING = 14,
    EWS_HDR_COOKIE = 15,
    EWS_HDR_IF_MATCH = 16,
    EWS_HDR_IF_NONE_MATCH = 17,
    EWS_HDR_ACCEPT_LANGUAGE = 18,
    EWS_HDR_EXPECT = 19,
    EWS_HDR_MAX_FORWARDS = 20,
    EWS_HDR_ORIGIN = 21,
    EWS_HDR_UPGRADE = 22,
    EWS_HDR_PROXY_SESSION = 23,
    EWS_HDR_SET_COOKIE = 24,
};
/* The names by index (index 0 unused). */
extern const char *const ews_request_header_table[EWS_HEADER_SLOTS];

/* ---- context states */
enum {
    EWS_STATE_REQUEST_LINE = 0,
    EWS_STATE_HEADERS = 1,
    EWS_STATE_FIND_DOCUMENT = 2,
    EWS_STATE_SETUP = 3,
    EWS_STATE_FORM_URLENCODED = 4,
    EWS_STATE_SUBMIT_FORM = 5,
    EWS_STATE_FORM_CALLBACK = 6,
    EWS_STATE_MULTIPART = 7,
    EWS_STATE_CGI_START = 8,
    EWS_STATE_CGI_DATA = 9,
    EWS_STATE_DOCUMENT_WAIT = 10,
    EWS_STATE_STRING_CALLBACK = 11,
    EWS_STATE_INCLUDE_CALLBACK = 12,
    EWS_STATE_DOCUMENT_BODY = 13,
    EWS_STATE_SKIP_BODY = 14,
    EWS_STATE_SELECT_CALLBACK = 15,
    EWS_STATE_FILE_BODY = 16,
    EWS_STATE_FORWARDED = 17,
    EWS_STATE_FORWARD_QUEUED = 18,
    EWS_STATE_SWITCHED = 19,
};

/* schedule */
#define EWS_SCHED_RUNNABLE 0u
#define EWS_SCHED_SUSPENDED 1u
#define EWS_SCHED_RESUMED 2u
#define EWS_SCHED_WAIT_DATA 3u

/* context flags */
#define EWS_FLAG_ABORT_REQUESTED 0x1000u
#define EWS_FLAG_ABORT_IN_PROGRESS 0x2000u

/* serve flags */
#define EWS_SERVE_UPLOAD 0x1u /* the request touched the connection's upload state */
#define EWS_SERVE_FORM_TARGET 0x2u /* the url is a page's form submission target */

/* chunk mode of the output */
#define EWS_CHUNK_OFF 0u
#define EWS_CHUNK_ON 1u
#define EWS_CHUNK_OPEN 2u

/* ---- documents and file systems */
typedef struct EwsFileSystem EwsFileSystem;
typedef struct EwsAuthRealm EwsAuthRealm;
typedef struct EwsDocument EwsDocument;

/* fileWrite(context, handle, bytes, count) → bytes taken or < 0; fileRead(context, handle,
 * bytes, size) → bytes read; fileClose(handle, status) → 0 done, 1 created, else failure;
 * fileGet(context, parameters, file system) and filePut(...) → a handle, or null. */
typedef int (*EwsFileWriteFn)(EwsContext_s *context, void *handle, const uint8_t *bytes, uint32_t count);
typedef int (*EwsFileReadFn)(EwsContext_s *context, void *handle, uint8_t *bytes, uint32_t size);
typedef int (*EwsFileCloseFn)(void *handle, int status);
typedef void *(*EwsFileOpenFn)(EwsContext_s *context, EwsFileParams_s *parameters, EwsFileSystem *fileSystem);
typedef struct EwsFileSystemCallbacks {
    EwsFileWriteFn fileWrite;
    EwsFileReadFn fileRead;
    EwsFileCloseFn fileClose;
    EwsFileOpenFn fileGet;
    EwsFileOpenFn filePut;
} EwsFileSystemCallbacks;

struct EwsFileSystem {
    EwsFileSystem *next;
    EwsFileSystem *prev;
    EwsFileSystemCallbacks callbacks;
    uint32_t useCount;
};

/* document flags */
#define EWS_DOC_LOADED 0x01u
#define EWS_DOC_URL_OWNED 0x02u
#define EWS_DOC_REGISTERED 0x04u
#define EWS_DOC_FILE_SYSTEM 0x08u
#define EWS_DOC_BLOCKED 0x10u

struct EwsDocument {
    EwsDocument *bucketNext;
    EwsDocument *archiveNext;
    EwsContext_s *waiting; /* contexts parked until the document is loaded */
    uint32_t bucket;
    char *url;
    uint32_t flags;
    EwsFileParams_s *fileParams; /* a file-system document's parameters (owned) */
    EwsFileSystem *fileSystem;
    uint32_t permissionBits;
    const void *archive;
    const void *archiveData;
    const void *descriptor;
    void *faultHandle;
    EwsAuthRealm *realm;
    const void *schemaTable;
    const void *schemaDescriptor;
};

/* A cookie of the request. */
typedef struct EwsCookie {
    struct EwsCookie *next;
    char *name;
    char *value;
} EwsCookie;

/* ---- the request context */
struct EwsContext_s {
    /* scheduling */
    EwsContext_s *next;
    EwsContext_s *prev;
    uint32_t list; /* 0 none, 1 wait list, 2 ready list, 3 parked elsewhere */
    uint32_t state;
    uint32_t subState;
    uint32_t schedule;
    uint32_t resumeRequested; /* written by other tasks */
    uint32_t flags;
    uint32_t flowControl; /* 0 none, 1 requested, 2 parked for it */
    uint32_t outputPending;

    /* connection */
    EwaNetHandle_s *connection; /* null for internal contexts */
    uint32_t https;
    uint32_t forwardingAnswer; /* reads answers of the printer's web server */
    uint32_t relayedClient; /* its answers go to a client that is relayed itself */
    uint32_t relayBody; /* the body is relayed as received: chunk framing stays */

    /* receive chain */
    EwaNetBuffer_s *rxFirst;
    EwaNetBuffer_s *rxLast;
    uint32_t rxCount;
    EwsString span;
    EwsString input;

    /* request line */
    uint32_t method;
    EwsString methodToken;
    EwsString versionToken;
    uint32_t major;
    uint32_t minor;
    EwsString path;
    EwsString query;
    uint32_t pathLength; /* bytes of the path read so far */
    char *rawUrl; /* rawUrlSpace, or from the heap when longer */
    char *url;
    uint32_t urlOwned; /* url is from the heap (else urlSpace or another's text) */
    char rawUrlSpace[EWS_URL_SPACE];
    char urlSpace[EWS_URL_SPACE];
    EwsString host;
    uint32_t hostFromUri;
    uint32_t hostLength;

    /* header lines */
    uint32_t headerIndex;
    EwsString headerLineStart;
    EwsString headerName;
    uint32_t headerNameLength;
    EwsString headerValue;
    uint32_t headerValueLength;
    EwsString lineEnd; /* the line break that ended the last header line */
    uint32_t lineEndBytes;
    uint32_t headerPending; /* a header line ended; a following blank line start continues it */
    uint32_t headerValueTrimmed; /* the value's length without trailing blanks */
    EwsString headers[EWS_HEADER_SLOTS];
    uint32_t headerSeen; /* bit n: header n came */
    uint32_t keepAlive;
    uint32_t connectionSeen;
    uint32_t contentLengthSeen;
    uint32_t contentLength;
    uint32_t remaining; /* body bytes still to read (of the current chunk when chunked) */
    uint32_t chunked;
    uint32_t chunkState;
    uint32_t chunkSize;
    uint32_t chunkDigits;
    uint32_t transferEncodingOther;
    uint32_t expectContinue;
    uint32_t expectOther;
    uint32_t maxForwards;
    uint32_t refererSeen;
    uint32_t originFlags; /* bit 0 Origin came; bit 1 the reply may echo it */
    uint32_t upgradeFlags; /* bit 0 Upgrade came; bit 1 Connection names Upgrade */
    EwsCookie *cookies;
    uint32_t badRequest; /* a header failed its check: answered 400 at the header's end */

    /* answer header of the printer's web server */
    uint32_t proxyState;
    int32_t proxyRoleIndex;
    char proxyUser[256];
    char proxyDisplayName[256];
    uint32_t proxyValidityMs;
    char *setCookieSessionId;

    /* output */
    EwaNetBuffer_s *outChain;
    EwsString output;
    uint32_t chunkMode;
    EwsString chunkStart;
    uint32_t headerSent;
    const char *contentEncoding;
    uint32_t setSessionCookie;

    /* serving */
    EwsDocument *document;
    EwsDocument *tempDocument;
    void *forwardingSlot;
    uint32_t forwardedCount;
    uint32_t distStatus; /* the forwarded request's end: 0 complete, 13 failed */
    uint32_t distDone; /* its answer is over */
    uint32_t distChunked; /* its body goes to the printer chunked */
    EwsString requestStart; /* the request line's first byte */
    char *pathInfo;
    uint32_t serveFlags;
    uint32_t sessionResult;
    const char *sessionId; /* the request's session id (a cookie's value), or null */
    uint32_t newSession; /* the session was made for this request */
    char *sessionCookieLine; /* its Set-Cookie text, for the answer's header */
    /* the Host and Origin values, kept once the body's reading frees the header's buffers */
    char *keptHost;
    char *keptOrigin;
    uint32_t permissionSet;
    EwsFileParams_s *boundFileParams;
    EwsFileSystem *boundFileSystem;
    void *fileHandle;
    EwsFileSystem *uploadFileSystem;
    void *uploadHandle;
    struct EwsDocContext *docStack; /* the documents being sent, the top one first */
    const void *enumTable; /* of the outermost document's archive, for the form code */
    uint32_t enums;
    struct EwsUrlHookEntry *hookPosition; /* the next hook of the chain, null for a new request */
    uint32_t hookStarted;
    uint32_t hookContinue;
    uint32_t cgiIndex;
    void *cgiHandle;
    const void *cgiRow;
    /* authentication */
    uint32_t authState;
    uint32_t authSubState;
    uint32_t loginStep; /* guessing: 0 not asked, 1 the wait asked, 2 the refusal logged */
    void *authHandle;
    char *authToken;
    char *authUser; /* user and password, split at the first ":" */
    char *authPassword;
    uint32_t sessionValid;
    uint32_t fileStatus; /* the bound file system's upload failed */
    void *later; /* the later parts' per-request state (forms, sessions) */
    void *application; /* for the document step's own use */
};

/* ---- runtime state */
typedef struct EwsContextList {
    EwsContext_s *first;
    EwsContext_s *last;
} EwsContextList;

typedef struct EwsUrlHookEntry EwsUrlHookEntry;

typedef struct EwsState {
    EwsDocument *documents[EWS_DOCUMENT_BUCKETS];
    EwsContextList wait;
    EwsContextList ready;
    EwsContext_s *scan; /* null: the list head */
    EwsContext_s *current;
    uint32_t resumePending; /* written by other tasks */
    EwsAuthRealm *realms[EWS_REALM_BUCKETS];
    const char *const *requestHeaderTable;
    const void *formFieldTable;
    const void *partHeaderTable;
    void *forwardingSlots;
    EwsUrlHookEntry *urlHooks;
    EwsFileSystem *fileSystems;
    EwsFileSystem *fileSystemsLast;
    uint32_t contexts; /* contexts alive */
    void *spareDocContext; /* a document context freed, kept for the next (taken atomically) */
} EwsState;

extern EwsState *ews_state;

/* ---- runtime (scheduler, documents, file systems) */
int ewsSuspend(EwsContext_s *context);
void ewsResumeReadyContexts(void);
uint32_t ewsFileHash(const char *url);
EwsDocument *ewsFileHashLookup(uint32_t bucket, const char *url);
EwsDocument *ewsFileHashInsert(uint32_t bucket);
void ewsFileHashDelete(EwsDocument *entry);
void ewsFileHashShutdown(void);
void ewsBlockUnblockUrl(const char *url, int block);
void ewsUrlTabInfo(const char *url, int replace, uint32_t bits);
EwsFileSystem *ewsFileSystemRegister(const EwsFileSystemCallbacks *callbacks);
int ewsFileSystemUnregister(EwsFileSystem *handle);
EwsDocument *ewsFileSetupFilesystemDoc(EwsContext_s *context, const char *url);
EwsDocument *ewsDocumentRegister(const char *url, void *faultHandle);
int ewsDocumentDeregister(EwsDocument *entry);
/* Contexts alive (for reports and tests). */
uint32_t ewsContextCount(void);
/* Moves a context to the tail of the ready list (the lock held by the caller). */
void ewsContextMakeReady(EwsContext_s *context);
/* Puts a context on the wait list (the lock held by the caller). */
void ewsContextPark(EwsContext_s *context);
/* Takes a context off its list (the lock held by the caller). */
void ewsContextUnlink(EwsContext_s *context);

/* ---- request parsing */
void ewsInternalSetup(EwsContext_s *context);
void ewsInternalCleanup(EwsContext_s *context);
int ewsInternalFinish(EwsContext_s *context);
int ewsParse(EwsContext_s *context);
void ewsParseHeader(EwsContext_s *context);
int ewsParseChunk(EwsContext_s *context);
/* The next run of body bytes at the input (chunk framing parsed, at most max bytes, within one
 * buffer) into span, not consumed: 1; 0 waiting for data; 2 the body is complete; -1 aborted. */
int ewsParseBodyPeek(EwsContext_s *context, EwsString *span, uint32_t max);
/* Consumes n bytes of the span ewsParseBodyPeek gave. */
void ewsParseBodyConsume(EwsContext_s *context, uint32_t n);
void ewsParseError(EwsContext_s *context);
/* mode 0: finds name (without case) and copies its value to out; 1 with the value, else 0.
 * mode 1: the next attribute's name into name (nameSize bytes) and value into out; 1, or 0
 * at the end; value moves past it. stop: mode 0 leaves value unchanged. */
int ewsParseAttributeFromHeader(EwsString *value, char *name, uint32_t nameSize, char *out, uint32_t outSize, int mode,
                                int separator, int stop);
void ewsParseReleaseUnusedBuffers(EwsContext_s *context, int useSpan);
void ewsRemoveHeader(EwsContext_s *context);
int ewsAddCookie(EwsContext_s *context, const char *name, const char *value);
int ewsServeStart(EwsContext_s *context);
/* 0 match, 9 mismatch, 15 malformed. */
int ewsCompareHost(EwsContext_s *context, const EwsString *header);
/* 1 when text is a valid Host value (reg-name, IPv4 or [IP literal], optional :port). */
int ewsHostSyntaxValid(const EwsString *host);

/* ---- answers */
extern const char *const VoraWebId;
extern const char ews_no_body[];
extern const char ews_http_status_200[], ews_http_status_200_head[], ews_http_status_201[], ews_http_status_202[],
    ews_http_status_204[], ews_http_status_301[], ews_http_status_302[], ews_http_status_303[], ews_http_status_304[],
    ews_http_status_400[], ews_http_status_401[], ews_http_status_403[], ews_http_status_404[], ews_http_status_405[],
    ews_http_status_412[], ews_http_status_413[], ews_http_status_414[], ews_http_status_417[], ews_http_status_500[],
    ews_http_status_501[], ews_http_status_503[], ews_http_status_505[];
extern const char ews_http_string_201[], ews_http_string_400[], ews_http_string_401[], ews_http_string_403[],
    ews_http_string_404[], ews_http_string_405[], ews_http_string_412[], ews_http_string_413[], ews_http_string_414[],
    ews_http_string_417[], ews_http_string_500[], ews_http_string_501[], ews_http_string_503[], ews_http_string_505[];
extern const char ews_device_login_page[];

int ewsSendHeader(EwsContext_s *context, EwsDocument *document, const char *status, const char *tail);
void ewsSendHeaderAndEnd(EwsContext_s *context, const char *status, const char *body);
void ewsSendStatusString(EwsContext_s *context, const char *body, const char *status);
/* kind 0 302, 1 301, 2 303 (302 before HTTP/1.1). */
void ewsSendRedirect(EwsContext_s *context, const char *url, int kind);
void ewsSendContinue(EwsContext_s *context);
int ewsSendSwitchingProtocols(EwsContext_s *context);
int ewsBodySend(EwsContext_s *context, const char *text);
int ewsBodyNSend(EwsContext_s *context, const void *bytes, uint32_t n);
void ewsBodyNewChunkHeader(EwsContext_s *context);
void ewsBodyUpdateChunkHeader(EwsContext_s *context);
/* Appends bytes to the reply (no chunk framing); 0, or 4 when no buffer could be had. */
int ewsOutputAppend(EwsContext_s *context, const void *bytes, uint32_t n);
int ewsFlush(EwsContext_s *context);
int ewsFlushAll(EwsContext_s *context);
/* out must hold 1025 bytes. */
void ews_urlencode(char *out, const char *in);
/* Escapes (%XX) every byte of in but letters, digits and those of keep, into out of size bytes
 * (cut before an escape that would not fit; always terminated). */
void ewsUrlEscape(const char *in, char *out, uint32_t size, const char *keep);
/* out := host, in "[" "]" for an IPv6 request; out holds size bytes. */
void ewsConstructIpRequestUrl(EwsContext_s *context, const char *host, char *out, uint32_t size);

/* ---- what the engine calls of the web server's later parts (pending until they land) */
/* Document lookup and serving: state 2, 3, 5, 6/11/12/13/15, 9 steps. */
int ewsServeFindDocument(EwsContext_s *context);
int ewsServeSetup(EwsContext_s *context, EwsDocument *document);
int ewsServeSubmitForm(EwsContext_s *context);
int ewsServeDocument(EwsContext_s *context);
int ewsServeCGIData(EwsContext_s *context);
/* Body states 4, 7 and 16 of the parser. */
int ewsParseFormBody(EwsContext_s *context);
/* Frees the later parts' per-request state (document contexts, form, CGI, multipart). */
void ewsServeCleanup(EwsContext_s *context);
/* The header lines an archive document adds (type, language, dates, cookies); 0, or 4. */
int ewsServeArchiveHeader(EwsContext_s *context, EwsDocument *document, int chunked);
/* Forwarding (state 17) and its slot's side of an abort: 1 when the slot took over. */
int ewsDistRun(EwsContext_s *context);
int ewsDistClientAbort(EwsContext_s *context);
void ewsDistFinish(void *slot, int status);
void ewsDistShutdown(void);
/* The answer's status line of the printer's web server, and its end of header block. */
int ewsDistAnswerHeader(EwsContext_s *context);
/* The engine reaches the forwarding through this table, which the first link to the printer's
 * web server installs (ewsSecondaryRegister): a program without links does not take in the
 * forwarding. Until then a request marked forwarded is aborted and a slot's data refused. */
typedef struct EwsForwardingOps {
    int (*run)(EwsContext_s *context);
    int (*clientAbort)(EwsContext_s *context);
    void (*finish)(void *slot, int status);
    void (*shutdown)(void);
    int (*answerHeader)(EwsContext_s *context);
    int (*secondaryData)(void *handle, EwsContext_s *context, const uint8_t *bytes, uint32_t count);
} EwsForwardingOps;
void ewsForwardingInstall(const EwsForwardingOps *ops);
int ewsForwardRun(EwsContext_s *context);
int ewsForwardClientAbort(EwsContext_s *context);
void ewsForwardFinish(void *slot, int status);
void ewsForwardShutdown(void);
int ewsForwardAnswerHeader(EwsContext_s *context);
int ewsForwardSecondaryData(void *handle, EwsContext_s *context, const uint8_t *bytes, uint32_t count);
void ewsUrlHookShutdown(void);
void ewsAuthShutdown(void);
EwsAuthRealm *ewsAuthRealmGet(const char *name);
/* 1 for a loopback client. */
int isLoopbackRequest(EwsContext_s *context);
uint32_t getDefaultPermissionSet(void);
int32_t getAccountPermissionIndexByRole(const char *role);
void ewaSessionDelete(const char *sessionId);
/* The Set-Cookie line of a new session into out; 0, or -1 when there is none. */
int ewaGenerateSessionIdCookie(EwsContext_s *context, int guest, char *out, uint32_t size);
int ewaSecondaryData(void *handle, EwsContext_s *context, const uint8_t *bytes, uint32_t count);

/* ---- strings over the context */
/* mode 0 the upload's file system, mode 1 the printer's web server. */
int ewsStringWrite(EwsContext_s *context, void *handle, int mode, EwsString *s);

/* ---- log of the runtime (the console) */
void ewsRuntimeLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
#endif
