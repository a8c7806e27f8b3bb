// The configuration resources on the web server: the URL hook with each path's rules and the
// file system through which their documents are read and their bodies written.
//
// Everything here runs in the web server's task, which must never wait on the printer or the
// cloud: the dynamic document (PML reads, the cloud's switches) and the discovery tree (the
// printer's web server) are made by the worker task "tPellorQdm" while the request waits
// suspended; a PUT or POST only writes keys, and the cloud manager does the cloud's part in its
// own task (command 5 pushes the switches, command 4 asks for the instruction page).
#include "pellorQdm.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "dmKeys34.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "ewsRuntime.h"
#include "httpClient.h"
#include "msgQLib.h"
#include "pellorLog.h"
#include "pellorMgr.h"
#include "vslSemLib.h"
#include "valLib.h"
#include "vslTaskLib.h"

namespace {

constexpr LmSource kLog = PELLOR_LOG_SOURCE("PellorQdm");

// The values index kPaths, and pathOf's result is cast straight to this type. A new path needs its
// entry at the same position in both lists, ahead of PathCount.
enum Path { Manifest, Capabilities, Dynamic, Xmpp, Email, Signature, Instruction, Tree, PathCount };

const char *const kPaths[PathCount] = {
    "/PellorManifest.xml",  "/Pellor/PellorConfigCap.xml", "/Pellor/PellorConfigDyn.xml", "/Pellor/XMPPConfiguration",
    "/Pellor/EmailAddress", "/Pellor/PrinterSignature",    "/Pellor/InstructionPage",     "/DevMgmt/DiscoveryTree.xml"};

// The documents' room: the tree's is the printer's kept text and the card's block.
constexpr size_t kDocumentMax = kPellorQdmTreeMax + 2048;
constexpr int kTreeWaitMs = 30000;

// None has to stay the first value: requests come zeroed from calloc, and 0 must mean that the
// worker was not asked.
enum class Job { None, Queued, Done, Failed };

// One request per opened file. The web server's calls own it until it is queued; while job is
// Queued the worker fills document and length. PellorQdmFileClose frees it, unless the worker
// still holds it, in which case orphaned passes that duty to the worker.
struct QdmRequest {
    EwsContext_s *context;
    Path path;
    uint32_t method;
    char *document; // a GET's document, kDocumentMax bytes
    int length, offset;
    Job job;
    bool orphaned; // the web server gave the request up while the worker held it
    char body[kPellorQdmBodyMax];
    size_t bodyLength;
    bool tooLong;
};

EwsFileSystem *g_fs;
MSG_Q_ID g_jobs;
SEM_ID g_lock;
std::atomic<int> g_treeState{0};
// The printer's text as it arrived, without the card's entries and without a terminator, so it is
// used together with g_treeLength. The splice is done anew for each request.
char g_tree[kPellorQdmTreeMax];
size_t g_treeLength;

// The whole URL has to match, case included: one more character, such as a closing slash, gives
// -1.
int pathOf(const char *url)
{
    for (int i = 0; i < PathCount; i++)
        if (strcmp(url, kPaths[i]) == 0)
            return i;
    return -1;
}

bool noEmailAddress()
{
    char address[256] = {};
    return dmGetString(cKeyPellorEmailAddr, address, sizeof address, 0) < 0 || address[0] == 0;
}

bool printerPort(uint32_t *port) { return dmGetUint32(cKeyXip2PrinterWebPort, port, 0) != -1; }

// Returns null when the method is allowed. HEAD counts as GET. A POST to the capabilities gets
// 405, while a POST to the e-mail address falls to the default and gets 404. The verbs listed by
// pellorQdmManifest follow the same rules, so change both together.
const char *refusal(Path path, uint32_t method)
{
    bool get = method == EWS_METHOD_GET || method == EWS_METHOD_HEAD;
    bool put = method == EWS_METHOD_PUT, post = method == EWS_METHOD_POST;
    if (!get && !put && !post)
        return ews_http_status_405;
    switch (path) {
    case Capabilities: return get ? nullptr : ews_http_status_405;
    case Dynamic:
    case Xmpp: return post ? ews_http_status_404 : nullptr;
    case Instruction: return post ? nullptr : ews_http_status_404;
    default: return get ? nullptr : ews_http_status_404;
    }
}

void release(QdmRequest *q)
{
    free(q->document);
    free(q);
}

// ---- the worker

// Fetches the printer's tree once (state 1 while under way, 2 kept, back to 0 on failure).
bool fetchTree()
{
    uint32_t port = 0;
    if (!printerPort(&port)) {
        printf("PellorQdmFileRead: get on cKeyXip2PortRemapBase failed!\n");
        return false;
    }
    HttpClient_s client;
    char reply[4096];
    // Starting at -1 lets a failed connection or a failed send end in the same test as an answer
    // other than 200.
    int status = -1;
    if (httpClientConn(&client, "127.0.0.1", (int)port) == 0) {
        httpClientSetLang(&client, 20);
        if (httpClientGet(&client, "/DevMgmt/DiscoveryTree.xml") == 0)
            status = httpClientWaitForResponse(&client, kTreeWaitMs, reply);
        httpClientClose(&client);
    }
    if (status != 200)
        return false;
    size_t n = strnlen(reply, sizeof reply);
    memcpy(g_tree, reply, n);
    g_treeLength = n;
    return true;
}

bool makeTree(QdmRequest *q)
{
    if (!fetchTree()) {
        g_treeState = 0;
        return false;
    }
    // The text counts as kept before it is spliced, since the fetch itself succeeded. If the
    // splice then finds no place for the card's entries, the state goes back to 0.
    g_treeState = 2;
    q->length = pellorQdmSpliceTree(g_tree, g_treeLength, isSenwell(0) != 0, q->document, kDocumentMax);
    if (q->length < 0) {
        g_treeState = 0; // fetched again by the next request
        return false;
    }
    return true;
}

// A cloud that cannot be asked does not fail the document: a null pointer goes to
// pellorQdmDynamic, which then shows the cloud's switches as disabled. Only a document that does
// not fit fails the request.
bool makeDynamic(QdmRequest *q)
{
    PellorQdmCloudSwitches cloud = {false, false, false};
    int http = 0;
    bool known = pellorCloud->getCloudConfig(&cloud.sip, &cloud.apps, &cloud.email, &http) == eSuccess;
    if (!known)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : the cloud's switches could not be read\n",
                  "PellorQdmFileRead");
    q->length = pellorQdmDynamic(q->document, kDocumentMax, known ? &cloud : nullptr);
    return q->length >= 0;
}

int worker(int, int, int, int, int, int, int, int, int, int)
{
    for (;;) {
        QdmRequest *q = nullptr;
        // The queue carries the pointer and not the request, so the length to expect is that of a
        // pointer, and the request must stay allocated until this task is done with it.
        if (msgQReceive(g_jobs, (char *)&q, sizeof q, MSGQ_WAIT_FOREVER) != (int)sizeof q || q == nullptr)
            continue;
        bool made = q->path == Tree ? makeTree(q) : makeDynamic(q);
        semTake(g_lock, -1);
        // The web server has closed this request, so its context must not be resumed.
        // PellorQdmFileClose left the memory alone, and this is the place that frees it.
        if (q->orphaned) {
            semGive(g_lock);
            release(q);
            continue;
        }
        q->job = made ? Job::Done : Job::Failed;
        // resumed under the lock: the request cannot be given up meanwhile
        ewsResume(q->context, 0);
        semGive(g_lock);
    }
    return 0;
}

// ---- the file system

void *fileOpen(EwsContext_s *c, const EwsFileParams_s *params)
{
    int path = params != nullptr ? pathOf(params->fileName) : -1;
    if (path < 0)
        return nullptr;
    // calloc matters here: a null document marks the first read, and job, offset, bodyLength and
    // tooLong all rely on starting at zero.
    QdmRequest *q = (QdmRequest *)calloc(1, sizeof(QdmRequest));
    if (q == nullptr)
        return nullptr;
    q->context = c;
    q->path = (Path)path;
    q->method = ewsContextRequestMethod(c);
    return q;
}

void *PellorQdmFileGet(EwsContext_s *c, EwsFileParams_s *params, EwsFileSystem *) { return fileOpen(c, params); }

void *PellorQdmFilePut(EwsContext_s *c, EwsFileParams_s *params, EwsFileSystem *) { return fileOpen(c, params); }

int formatNow(QdmRequest *q)
{
    switch (q->path) {
    case Manifest: return pellorQdmManifest(q->document, kDocumentMax);
    case Capabilities: return pellorQdmCapabilities(q->document, kDocumentMax);
    case Xmpp: {
        // The port in use is stored first because pellorQdmXmppSettings reads it back from the
        // key. If the manager has none to give, the document shows the value stored before.
        uint16_t port = 0;
        if (pellorCloud->getActivePort(&port) == eSuccess)
            dmSetUint32(cKeyPellorActivePort, port, 0);
        return pellorQdmXmppSettings(q->document, kDocumentMax);
    }
    case Email: return pellorQdmEmail(q->document, kDocumentMax);
    case Signature: return pellorQdmSignature(q->document, kDocumentMax);
    default: return -1;
    }
}

int PellorQdmFileRead(EwsContext_s *c, void *handle, uint8_t *bytes, uint32_t size)
{
    QdmRequest *q = (QdmRequest *)handle;
    if (q == nullptr)
        return -1;
    // The first read makes or orders the document. Later reads, including the one after a resume,
    // find it allocated and go on to the job's state below.
    if (q->document == nullptr) {
        q->document = (char *)malloc(kDocumentMax);
        if (q->document == nullptr)
            return -1;
        q->length = -1;
        // The exchange below moves the state from 0 to 1 for one request and fails for the others,
        // so requests arriving together do not each queue a fetch.
        int idle = 0;
        if (q->path == Tree && g_treeState.load() == 2) {
            q->length = pellorQdmSpliceTree(g_tree, g_treeLength, isSenwell(0) != 0, q->document, kDocumentMax);
            if (q->length < 0)
                g_treeState = 0; // fetched again by the next request
        } else if (q->path != Dynamic && q->path != Tree) {
            q->length = formatNow(q);
        } else if (q->path == Tree && !g_treeState.compare_exchange_strong(idle, 1)) {
            return -1; // another request's fetch is under way
        } else {
            // Set before the send, because the worker may finish as soon as the pointer is in the
            // queue; setting it afterwards could overwrite Done. The send does not wait, so a full
            // queue fails this request instead of holding up the web server's task.
            q->job = Job::Queued;
            if (msgQSend(g_jobs, (const char *)&q, sizeof q, MSGQ_NO_WAIT, 0) != (int)sizeof q) {
                q->job = Job::Failed;
                if (q->path == Tree)
                    g_treeState = 0;
            }
        }
        if (q->job == Job::None && q->length < 0)
            return -1;
    }
    // Suspended under the lock: the worker's resume comes after it.
    semTake(g_lock, -1);
    // Copied under the lock, since the worker may change it once the lock is given back. If the
    // worker is already done, the request is not suspended and the data is copied at once.
    Job job = q->job;
    if (job == Job::Queued)
        ewsSuspend(c);
    semGive(g_lock);
    // This 0 means suspended, not the end of the document; the bytes come with a later call.
    if (job == Job::Queued)
        return 0;
    if (job == Job::Failed)
        return -1;
    // A document of 5000 bytes read in pieces of 2048 gives 2048, 2048, 904 and then 0, which ends
    // it.
    uint32_t left = (uint32_t)(q->length - q->offset);
    uint32_t n = left < size ? left : size;
    memcpy(bytes, q->document + q->offset, n);
    q->offset += (int)n;
    return (int)n;
}

int PellorQdmFileWrite(EwsContext_s *, void *handle, const uint8_t *bytes, uint32_t count)
{
    QdmRequest *q = (QdmRequest *)handle;
    if (q == nullptr)
        return -1;
    // The body is kept whole (pieces of any size) or, past its room, refused whole at the end.
    if (!q->tooLong && q->bodyLength + count < sizeof q->body) {
        // The test is strictly less than the room, which keeps one byte for the terminator written
        // below.
        memcpy(q->body + q->bodyLength, bytes, count);
        q->bodyLength += count;
        q->body[q->bodyLength] = 0;
    } else {
        // Once set this stays set, so a later small piece cannot be appended after a gap. The
        // count is still returned as taken, and PellorQdmPutHandler answers 413 when the file is
        // closed.
        q->tooLong = true;
    }
    return (int)count;
}

// A status answer; one without a text says so in its header.
void answer(EwsContext_s *c, const char *status, const char *body)
{
    ewsSendStatusString(c, body != nullptr ? body : "Content-Length: 0\r\n\r\n", status);
}

int PellorQdmFileClose(void *handle, int status)
{
    QdmRequest *q = (QdmRequest *)handle;
    if (q == nullptr)
        return -1;
    bool body = q->method == EWS_METHOD_PUT || q->method == EWS_METHOD_POST;
    // The body is acted on at close, when all its pieces have arrived, and only if the server
    // reports status 0.
    if (body && status == 0) {
        if (q->path == Instruction) {
            // The content of an instruction page request is not looked at; storing the command is
            // all that happens here. The answer is 202 because the cloud manager does the work
            // later.
            if (dmSetUint32(cKeyPellorMgrCommand, PellorCmd::WelcomePage, 0) < 0)
                answer(q->context, ews_http_status_500, ews_http_string_500);
            else
                answer(q->context, "202 Accepted", nullptr);
        } else {
            PellorQdmPutHandler(q);
        }
    }
    // Under the lock exactly one side ends up with the duty to free: if the job is still queued
    // the worker sees orphaned and frees it, otherwise it is freed here.
    semTake(g_lock, -1);
    bool held = q->job == Job::Queued;
    q->orphaned = held;
    semGive(g_lock);
    if (!held)
        release(q);
    return 0;
}

} // namespace

int pellorQdmTreeState(void) { return g_treeState.load(); }

void pellorQdmTreeReset(void)
{
    g_treeState = 0;
    g_treeLength = 0;
}

extern "C" {

int PellorQdmPutHandler(void *request)
{
    QdmRequest *q = (QdmRequest *)request;
    // Tested before parsing, because an overlong body holds only the pieces that fitted.
    if (q->tooLong) {
        answer(q->context, ews_http_status_413, ews_http_string_413);
        return -1;
    }
    PellorQdmParse r;
    // Stays -1 unless the parse succeeded and the values were applied. The path is either Dynamic
    // or Xmpp, since refusal turns a PUT to the others away and the instruction page is handled at
    // close.
    int applied = -1;
    if (q->path == Dynamic) {
        PellorQdmDyn v;
        r = PellorQdm_XMLParse(q->body, q->bodyLength, &v);
        if (r == PellorQdmParse::Ok)
            applied = PellorOperResult(v);
    } else {
        PellorQdmXmpp v;
        r = PellorQdmXMPP_XMLParse(q->body, q->bodyLength, &v);
        if (r == PellorQdmParse::Ok)
            applied = PellorXMPPOperResult(v);
    }
    if (r == PellorQdmParse::ReadOnly) {
        answer(q->context, ews_http_status_405, ews_http_string_405);
        return -1;
    }
    if (r != PellorQdmParse::Ok || applied != 0) {
        answer(q->context, ews_http_status_500, ews_http_string_500);
        return -1;
    }
    answer(q->context, ews_http_status_200, nullptr);
    return 0;
}

// Returns null for a URL that is not in kPaths. For the others it returns url, whether it answered
// with an error or handed the request to the file system.
const char *PellorQdmHook(EwsContext_s *c, const char *url)
{
    if (c == nullptr || url == nullptr)
        return nullptr;
    int found = pathOf(url);
    if (found < 0)
        return nullptr;
    Path path = (Path)found;
    uint32_t method = ewsContextRequestMethod(c);
    bool local = isLoopbackRequest(c) != 0;
    // The order decides which answer wins. The tree is refused with 503 during a fetch whatever
    // the method, and a remote request for the XMPP settings gets 404 before its method is looked
    // at. The empty branch keeps the text that refusal returned. The e-mail tests come last; a PUT
    // of the XMPP settings passes without an address, so they can be set before one exists.
    const char *status = nullptr;
    uint32_t port = 0;
    if (path == Tree && (g_treeState.load() == 1 || !printerPort(&port)))
        status = ews_http_status_503;
    else if (path == Xmpp && !local)
        status = ews_http_status_404;
    else if ((status = refusal(path, method)) != nullptr)
        ;
    else if ((path == Email || path == Xmpp) && method != EWS_METHOD_PUT && noEmailAddress())
        status = ews_http_status_403;
    else if ((path == Signature || path == Instruction) && noEmailAddress())
        status = "409 Conflict";
    if (status != nullptr) {
        ewsContextSendError(c, status);
        return url;
    }
    EwsFileParams_s p;
    memset(&p, 0, sizeof p);
    snprintf(p.fileName, sizeof p.fileName, "%s", url);
    snprintf(p.mimeType, sizeof p.mimeType, "%s", "text/xml");
    // The tree and requests from the device itself carry no realm; the other paths name one.
    p.realm = path != Tree && !local ? "Master" : nullptr;
    // The length is unknown here, as the document is made only in the first read.
    p.contentLength = -1;
    p.flags = method == EWS_METHOD_PUT ? 0x20u : method == EWS_METHOD_POST ? 0x2u : 0x1u;
    p.noCache = 1;
    if (ewsContextSetFile(c, &p, g_fs) != 0)
        ewsContextSendError(c, ews_http_status_500);
    return url;
}

int PellorQdmInit(void)
{
    // May be called again: lock, queue and worker are kept once made, and only the registration is
    // repeated. Lock and queue must exist before the worker starts, because it waits on the queue
    // at once.
    if (g_lock == nullptr)
        g_lock = semBCreate(0, 1);
    if (g_jobs == nullptr)
        g_jobs = msgQCreate(8, sizeof(QdmRequest *), 0);
    if (g_lock == nullptr || g_jobs == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : no lock or queue\n", "PellorQdmInit");
        return -1;
    }
    static bool started;
    if (!started && taskSpawn("tPellorQdm", 70, 0, 32768, worker, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : the worker did not start\n", "PellorQdmInit");
        return -1;
    }
    started = true;
    g_fs = ewaExtAppRegister(PellorQdmHook, PellorQdmFileGet, PellorQdmFilePut, PellorQdmFileRead, PellorQdmFileWrite,
                             PellorQdmFileClose);
    if (g_fs == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : ewaExtAppRegister failed\n", "PellorQdmInit");
        return -1;
    }
    return 0;
}

} // extern "C"
