// A test runtime in place of the web server's pending parts (ewsRuntime.h): a request is
// everything up to the first empty line; the answer is fixed bytes, "/big" a body of
// testRuntimeBigBytes bytes of a known pattern, streamed buffer by buffer as the socket takes
// them; then the connection ends. "/hold" is never answered. Everything else of the later
// parts does nothing.
#include "testRuntime.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <string>

#include "ewsDist.h"
#include "ewsRuntime.h"

uint32_t testRuntimeBigBytes = 5u * 1024u * 1024u;
std::atomic<int> testRuntimeStarted{0};
std::atomic<int> testRuntimeAnswered{0};

namespace {

struct Request {
    std::string received;
    bool answered = false;
    uint32_t bigLeft = 0;
    uint32_t bigSent = 0;
};
std::map<EwaNetHandle_s *, Request> g_requests;

EwaNetHandle_s *conn(EwsContext_s *c) { return (EwaNetHandle_s *)c; }

void end(EwaNetHandle_s *c)
{
    g_requests.erase(c);
    c->context = nullptr;
    ewaNetHTTPEnd(c);
}

bool sendText(EwaNetHandle_s *c, const std::string &text)
{
    EwaNetBuffer_s *b = ewaNetBufferAlloc();
    if (b == nullptr || text.size() > b->length)
        return false;
    memcpy(b->data, text.data(), text.size());
    b->length = (uint32_t)text.size();
    return ewaNetHTTPSend(c, b) == 0;
}

// Queues the next pieces of a big body while the socket takes them at once.
void pump(EwaNetHandle_s *c, Request &r)
{
    while (r.bigLeft > 0 && c->txChain == nullptr) {
        EwaNetBuffer_s *b = ewaNetBufferAlloc();
        if (b == nullptr)
            return;
        uint32_t n = r.bigLeft < b->length ? r.bigLeft : b->length;
        for (uint32_t k = 0; k < n; k++)
            b->data[k] = testRuntimePattern(r.bigSent + k);
        b->length = n;
        r.bigLeft -= n;
        r.bigSent += n;
        if (ewaNetHTTPSend(c, b) != 0) {
            end(c);
            return;
        }
    }
    if (r.bigLeft == 0)
        end(c);
}

void answer(EwaNetHandle_s *c, Request &r)
{
    r.answered = true;
    testRuntimeAnswered++;
    if (r.received.find("GET /hold") == 0)
        return;
    if (r.received.find("GET /big") == 0) {
        char head[128];
        snprintf(head, sizeof head, "HTTP/1.0 200 OK\r\nContent-Length: %u\r\n\r\n", (unsigned)testRuntimeBigBytes);
        sendText(c, head);
        r.bigLeft = testRuntimeBigBytes;
        pump(c, r);
        return;
    }
    sendText(c, "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nfixed\n");
    end(c);
}

} // namespace

uint8_t testRuntimePattern(uint32_t offset) { return (uint8_t)((offset * 2654435761u) >> 24); }

extern "C" {

int ewsInit(void) { return 0; }
int ewsRun(void)
{
    for (auto it = g_requests.begin(); it != g_requests.end();) {
        auto next = std::next(it);
        if (it->second.bigLeft > 0)
            pump(it->first, it->second);
        it = next;
    }
    return 0;
}
int ewsShutdown(void) { return 0; }
EwsContext_s *ewsNetHTTPStart(EwaNetHandle_s *c)
{
    testRuntimeStarted++;
    g_requests[c] = Request();
    return (EwsContext_s *)c;
}
EwsContext_s *ewsNetSSLStart(EwaNetHandle_s *c) { return ewsNetHTTPStart(c); }
void ewsContextSetSSL(EwsContext_s *) {}
int ewsNetHTTPReceive(EwsContext_s *context, EwaNetBuffer_s *buffer)
{
    EwaNetHandle_s *c = conn(context);
    Request &r = g_requests[c];
    for (EwaNetBuffer_s *b = buffer; b != nullptr; b = b->next)
        r.received.append((const char *)b->data, b->length);
    ewaNetBufferFree(buffer);
    if (!r.answered && r.received.find("\r\n\r\n") != std::string::npos) {
        c->headDone = 1;
        answer(c, r);
    }
    return 0;
}
void ewsNetHTTPAbort(EwsContext_s *context) { end(conn(context)); }
void ewsInternalAbort(EwsContext_s *context, uint32_t) { end(conn(context)); }
void ewsNetFlowControl(EwsContext_s *) {}
void ewsNetUnFlowControl(EwsContext_s *) {}
void ewsResume(EwsContext_s *, int) {}
int ewsParseAwaitingRequest(EwsContext_s *) { return 1; }
int ewsParseInRequestHead(EwsContext_s *context)
{
    const Request &r = g_requests[conn(context)];
    return !r.answered && !r.received.empty() ? 1 : 0;
}
int ewsContextUpgrade(EwsContext_s *, char *, int) { return -1; }
int ewsContextForwardingGone(EwsContext_s *) { return 0; }
// No forwarding under the test runtime: the link slots get no records.
EwsSecondary *ewsSecondaryRegister(void *, const EwsSecondaryOps *) { return nullptr; }
void ewsSecondaryOpened(EwsSecondary *) {}
void ewsSecondaryClosed(EwsSecondary *) {}
int ewsSecondaryData(EwsSecondary *, const uint8_t *, uint32_t) { return 10; }
int ewsSecondaryRedirect(EwsContext_s *, EwsSecondary *) { return 0; }
EwsContext_s *ewsSecondaryCurrent(const EwsSecondary *) { return nullptr; }
int ewsDocumentInstallArchive(struct EwsArchive *, const uint8_t *) { return 0; }
int ewsAuthRegister(const char *, const EwsAuthRealmParams *) { return 0; }
int ewsAuthRealmDisable(const char *) { return 0; }
int ewsAuthRealmEnable(const char *) { return 0; }
int ewsUrlHookRegisterPosition(EwsUrlHook, int, EwsUrlHook) { return 0; }
const char *ewaURLHook(EwsContext_s *, const char *) { return nullptr; }
void ewaBlockUrlsInArchive(void) {}
void accountLockOutInit(void) {}
void accountLockoutUrlHookInit(void) {}
void ewaAccLockoutFdSet(fd_set *, fd_set *) {}
void ewaAccLockoutFdCheck(fd_set *, fd_set *) {}
void getUserRolePermissionFromPeriperal(void) {}
void updateSessionValidity(uint32_t) {}
void xmlPwdInit(void) {}
void certSyncInit(void) {}
// the security event bridge registers with the engine this runtime stands in for
int securityLogInit(void) { return 0; }
// and so do the cloud connector's web service and configuration resources
int wseEwsFsRegister(void) { return 0; }
int PellorQdmInit(void) { return 0; }
int postCaCert(void) { return 0; }
void InitializeIppPipes(void) {}
void SelectOnIppPipes(fd_set *, fd_set *) {}
void CheckIppPipes(fd_set *, fd_set *) {}
int ippWaitToClose(EwaNetHandle_s *) { return 0; }
int ippDataCtlClosing(uint32_t) { return 0; }
void ippReadFlush(uint32_t) {}
void CloseIppDataChannel(uint32_t) {}
void ippDetachRequest(EwsContext_s *) {}
void ippEndConnectionChannel(EwaNetHandle_s *) {}
int ippCtlReadFd(void) { return -1; }
// what the page handlers call of the engine (no page is served here)
int ewsContextSendReply(EwsContext_s *, const char *) { return 0; }
uint32_t ewsContextRepetition(EwsContext_s *) { return 0; }
int ewsContextSetFile(EwsContext_s *, EwsFileParams_s *, EwsFileSystem *) { return -1; }
// (C linkage: the callbacks' types do not take part)
EwsFileSystem *ewaExtAppRegister(EwsUrlHook, void *, void *, void *, void *, void *) { return nullptr; }
void *ewsContextIteratorN(EwsContext_s *, uint32_t) { return nullptr; }
EwaNetHandle_s *ewaExtAppReset(EwsContext_s *) { return nullptr; }
int ewsContextIsAuthenticated(EwsContext_s *) { return 0; }
int ewsAuthManual(EwsContext_s *) { return 0; }
const char *ewaGetDisplayName(EwsContext_s *) { return nullptr; }
uint32_t getPermissionByContext(EwsContext_s *) { return 0; }
int ippStateForWeb(void) { return 0; }

} // extern "C"
