// The web server's pipe bridge: a service task answers the requests of one web-server endpoint
// over three pipes. The web-server side (a URL hook and a file system of five callbacks) pours
// the body into the data pipe and reads the reply back out of it; the service side reads
// control records, serves the request from the data pipe through a SOAP context and writes
// its reply into the same pipe.
//
// One implementation serves every member; a member is its table row (WsBridgeMember) and its
// record. The web-server side runs in "VoraWebT"; the service side in the member's task.
#ifndef WS_BRIDGE_H
#define WS_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#include "ewsContext.h"

struct soap;

// Record states.
enum class WsBridgeState : uint32_t {
    None = 0,
    Body = 1, // the body is on its way
    ReplyWanted = 2, // the body is complete: the web server waits for the reply
    ReplyUnderWay = 5, // the service is writing the reply: read it, an empty pipe does not end it
    ReplyComplete = 6, // the reply is whole in the pipe
    Aborted = 7, // the request was given up (both sides confirm it with this state)
    Refused = 8, // the body was no request of the service: "400 Bad Request"
};

// The bridge record, as the web-server side holds it; a control record is a copy of it.
struct WsBridgeRecord {
    EwsFileSystem *fileSystem;
    int32_t ctrlOut; // web server to service
    int32_t ctrlIn; // service to web server
    int32_t data; // -1 when no request is in hand
    WsBridgeState state;
    uint8_t bodyPhase;
    uint8_t suspended;
    uint8_t busy;
    uint8_t reserved;
    uint8_t *rest; // the rest of a pipe message longer than the web server's read
    uint32_t restLength;
    uint32_t restOffset;
};
static_assert(sizeof(WsBridgeRecord) == 36, "the control pipes carry 36-byte records");

constexpr uint32_t kWsBridgeMessage = 5840; // longest data pipe message
constexpr int kWsBridgeControlDepth = 5;

// A member: what tells it from the others, its record and its named entry points (the web
// server's callbacks carry no member of their own).
struct WsBridgeMember {
    const char *path; // the endpoint
    const char *ctrlOutPipe;
    const char *ctrlInPipe;
    const char *dataPipe;
    int dataDepth; // messages of the data pipe
    const char *contentType;
    const char *realm; // null: none
    bool httpsOnly;
    uint32_t bodyLimit; // longer bodies are refused with "500 Internal Error"
    WsBridgeRecord *record;
    EwsUrlHook hook;
    EwsFileOpenFn get;
    EwsFileOpenFn put;
    EwsFileReadFn read;
    EwsFileWriteFn write;
    EwsFileCloseFn close;
    EwaFdSetFn setFds;
    EwaFdSetFn checkFds;
    // the request in hand (web-server side)
    EwsContext_s *request;
    uint32_t bodyBytes;
    bool closing; // aborted: busy until the service has confirmed
};

// ---- web-server side (the member's named entries call these)
const char *wsBridgeHook(WsBridgeMember *m, EwsContext_s *context, const char *url);
void *wsBridgeFilePut(WsBridgeMember *m, EwsContext_s *context);
int wsBridgeFileWrite(EwsContext_s *context, void *handle, const uint8_t *bytes, uint32_t count);
int wsBridgeFileClose(void *handle, int status);
void *wsBridgeFileGet(WsBridgeMember *m, EwsContext_s *context);
int wsBridgeFileRead(EwsContext_s *context, void *handle, uint8_t *bytes, uint32_t size);
void wsBridgeSetFds(WsBridgeMember *m, EwaNetHandle_s *connection, fd_set *reads, fd_set *writes);
void wsBridgeCheckFds(WsBridgeMember *m, EwaNetHandle_s *connection, fd_set *reads, fd_set *writes);
void wsBridgeSuspend(WsBridgeMember *m, EwsContext_s *context);
void wsBridgeResume(WsBridgeMember *m, EwsContext_s *context);
// Creates the member's three pipes: 0, or -1.
int wsBridgeCreate(const WsBridgeMember *m);
// Clears the record, opens the control pipes and registers the hook and the file system: the
// control-out descriptor (for the service task), or -1.
int wsBridgeInit(WsBridgeMember *m);
void wsBridgeShutdown(WsBridgeMember *m);
// The member's service answers a request's status: a POST without a body gets "400 Bad
// Request"; at the end of the body the web server waits (at most verdictMs) for the service's
// first record, and answers "202 Accepted" when the reply is empty, "400 Bad Request" for a
// refused body and "503 Service Unavailable" when the service does not answer in time.
void wsBridgeAnswerStatus(WsBridgeMember *m, uint32_t verdictMs);
// The member's reply header waits for the service: "200 OK" with its first bytes, "202 Accepted"
// without a body when the service completes the reply with none. The web server goes on serving
// other connections meanwhile.
void wsBridgeHeaderLater(WsBridgeMember *m);

// The named entries of a member for the web server (its callbacks carry no member), one set per
// member object: WsBridgeEntries<&member>::hook and the others.
template <WsBridgeMember *M> struct WsBridgeEntries {
    static const char *hook(EwsContext_s *context, const char *url) { return wsBridgeHook(M, context, url); }
    static void *get(EwsContext_s *context, EwsFileParams_s *, EwsFileSystem *) { return wsBridgeFileGet(M, context); }
    static void *put(EwsContext_s *context, EwsFileParams_s *, EwsFileSystem *) { return wsBridgeFilePut(M, context); }
    static void setFds(EwaNetHandle_s *connection, fd_set *reads, fd_set *writes)
    {
        wsBridgeSetFds(M, connection, reads, writes);
    }
    static void checkFds(EwaNetHandle_s *connection, fd_set *reads, fd_set *writes)
    {
        wsBridgeCheckFds(M, connection, reads, writes);
    }
};

// ---- service side
// What one request of the service side knows (its SOAP context's user data).
struct WsBridgeRequest {
    int ctrlOut; // the service's descriptor of the control-out pipe
    WsBridgeRecord record; // the control record of the request
    bool bodyEnded; // a state-2 record came
    bool replyStarted; // the state-5 record went out
    bool aborted; // a state-7 record came
    uint32_t bodyMs; // a body that stalls this long (0: no limit) ends the request's reading
    bool stalled; // the body stalled
};

// Reads one control record (blocking): 0, or -1.
int wsBridgeReadRecord(int fd, WsBridgeRecord *record);
// Writes a record with the state to the control-in descriptor the record names: 0, or -1.
int wsBridgeAnswer(const WsBridgeRecord *record, WsBridgeState state);
// A fresh SOAP context over the request's data pipe: no HTTP head either way, keep-alive for
// one request, output buffered. Null when none can be made.
struct soap *wsBridgeSoapSetup(WsBridgeRequest *request, const struct Namespace *namespaces);
void wsBridgeSoapDestroy(struct soap *soap);
// Drops what is left of the body once it is whole (or has stalled): false when the request was
// given up meanwhile.
bool wsBridgeDropBody(WsBridgeRequest *request);
// Serves one control record read from ctrlOut: a state-1 record by serve (on a fresh context,
// a failure answered with the context's fault), a state-2 record with state 6, a state-7
// record with its confirmation.
void wsBridgeServeRecord(int ctrlOut, const WsBridgeRecord &record, const struct Namespace *namespaces,
                         int (*serve)(struct soap *));

#endif
