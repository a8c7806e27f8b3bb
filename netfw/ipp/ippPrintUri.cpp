// The Print-URI job: the document fetched over http or https with libcurl's multi interface on
// the IPP task's reactor, streamed into the printer's IPP channel between the PJL header and
// trailer, paused while the channel is full.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "dmKeys01.h"
#include "dmKeys30.h"
#include "dmKeys43.h"
#include "dmKeys50.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "iosLib.h"
#include "ippDescriptors.h"
#include "ippJob.h"
#include "ippJobTicket.h"
#include "ippOperation.h"
#include "ippUtil.h"
#include "lmLib.h"
#include "msgQLib.h"
#include "pellorLib.h"
#include "secCert.h"
#include "secCertItems.h"
#include "secCurlHooks.h"
#include "sockLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vude.h"

// The printer's chain check, shared by the job and the task that asks the printer: the last
// of the two to let go frees it.
struct IppUriChainCheck {
    PrintUriCertContext context;
    char pipe[48]; // the job's fetch timer, where the verdict is announced
    std::atomic<int> holders{2};
    std::atomic<bool> done{false};
    // Held while the task announces on the job's pipe, so the job never deletes the pipe with
    // the task's descriptor open on it; the job marks itself gone under it.
    SEM_ID announce = nullptr;
    bool jobGone = false;
};

namespace {

constexpr LmSource kLog = {LM_MODULE_IPP, LM_LOCATION_IPP, __FILE__, 0};
constexpr int cPjlBufferSize = 4096;
constexpr long cReceiveBuffer = 32767;
constexpr long cConnectTimeout = 50;
constexpr long cMaxRedirections = 5;
constexpr int cJpegReceiveBuffer = 5840;
constexpr uint32_t cFormatJpeg = 0x80;
constexpr int cEojWait = 60;
const IppCurlPipe::eReadState cReadHeld = (IppCurlPipe::eReadState)4;
const IppCurlPipe::eWriteState cWriteHeld = (IppCurlPipe::eWriteState)4;

char *copyOf(const char *text) { return text != nullptr ? strdup(text) : nullptr; }

void setReason(char (&to)[64], const char *reason) { snprintf(to, sizeof to, "%s", reason); }

uint32_t idleTimeout()
{
    uint32_t seconds = 0;
    if (dmGetUint32(mirlKeyTcpConfigIdleTimeout, &seconds, 0) < 0)
        seconds = 0;
    return seconds;
}

// An address the card itself answers on: loopback, unspecified, or one of the card's own.
bool ownIpv4(const uint8_t *a)
{
    if (a[0] == 127 || (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0))
        return true;
    uint32_t ip = dmGetIpAddrOr(mirlKeyTcpConfigIP, 0, 0);
    return ip != 0 && memcmp(&ip, a, 4) == 0;
}

bool ownIpv6(const uint8_t *a)
{
    static const uint8_t zero[16] = {};
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (memcmp(a, zero, 15) == 0 && (a[15] == 0 || a[15] == 1))
        return true;
    if (memcmp(a, mapped, 12) == 0 || memcmp(a, zero, 12) == 0)
        return ownIpv4(a + 12);
    for (uint32_t row = 0; row < 16; row++) {
        uint8_t entry[24];
        if (dmGetStruct(mirlKeyTcpConfigIPv6Addrs, entry, sizeof entry, row) < 0)
            break;
        if (entry[20] != 0 && memcmp(entry, a, 16) == 0)
            return true;
    }
    return false;
}

bool ownAddress(const struct sockaddr *address)
{
    if (address == nullptr)
        return true;
    if (address->sa_family == AF_INET)
        return ownIpv4((const uint8_t *)&((const struct sockaddr_in *)(const void *)address)->sin_addr);
    if (address->sa_family == AF_INET6)
        return ownIpv6(((const struct sockaddr_in6 *)(const void *)address)->sin6_addr.s6_addr);
    return true;
}

// A transfer's destination in the stack's form (its family, port and address).
const rtos_sockaddr *destinationOf(const struct sockaddr *address, rtos_sockaddr_storage *to)
{
    memset(to, 0, sizeof *to);
    if (address->sa_family == AF_INET) {
        const sockaddr_in *in = (const sockaddr_in *)(const void *)address;
        rtos_sockaddr_in v4 = {};
        v4.sin_len = sizeof v4;
        v4.sin_family = RTOS_AF_INET;
        v4.sin_port = in->sin_port;
        memcpy(&v4.sin_addr, &in->sin_addr, 4);
        memcpy(to, &v4, sizeof v4);
    } else {
        const sockaddr_in6 *in6 = (const sockaddr_in6 *)(const void *)address;
        rtos_sockaddr_in6 v6 = {};
        v6.sin6_len = sizeof v6;
        v6.sin6_family = RTOS_AF_INET6;
        v6.sin6_port = in6->sin6_port;
        memcpy(&v6.sin6_addr, &in6->sin6_addr, 16);
        v6.sin6_scope_id = in6->sin6_scope_id;
        memcpy(to, &v6, sizeof v6);
    }
    return (const rtos_sockaddr *)to;
}

void release(IppUriChainCheck *r)
{
    if (r != nullptr && r->holders.fetch_sub(1) == 1) {
        free(r->context.chain);
        semDelete(r->announce);
        delete r;
    }
}

// The job lets go: from now on the task does not touch the job's pipe.
void leave(IppUriChainCheck *r)
{
    semTake(r->announce, -1);
    r->jobGone = true;
    semGive(r->announce);
    release(r);
}

// The verdict's message on the timer's pipe (an alarm's message carries its seconds).
constexpr uint32_t cChainChecked = 0xC4A1C4A1u;

int chainCheckTask(int record, int, int, int, int, int, int, int, int, int)
{
    IppUriChainCheck *r = reinterpret_cast<IppUriChainCheck *>(record);
    printUriCheckChain(&r->context);
    r->done = true;
    // A job that has ended has deleted its pipe: nothing to announce. A pipe still full of an
    // alarm's message is not waited on: the job reads that message and finds the check done.
    semTake(r->announce, -1);
    int fd = r->jobGone ? -1 : ::open(r->pipe, PIPE_O_WRONLY | PIPE_O_NONBLOCK, 0);
    if (fd >= 0) {
        uint32_t message[2] = {cChainChecked, 0};
        ::write(fd, (const char *)message, sizeof message);
        ::close(fd);
    }
    semGive(r->announce);
    release(r);
    return 0;
}

} // namespace

/* ---- the transfer's socket on the reactor */

int IppCurlPipe::openCurlPipe(int socket)
{
    Handle h(socket);
    return FileDescriptor::open(h, 2);
}

void IppCurlPipe::closeCurlPipe()
{
    // The transfer closes its socket itself.
    handle_.set(0);
    FileDescriptor::close();
}

void IppCurlPipe::fdSet(bool wantRead, bool wantWrite)
{
    readState_ = wantRead ? eReadWaiting : cReadHeld;
    writeState_ = wantWrite ? eWriteWaiting : cWriteHeld;
}

/* ---- the job */

IppPrintUri::IppPrintUri(IppPrinter &p, IppOpValidateJob &op) : IppJob(p, op)
{
    curl = curl_easy_init();
    multi = curl_multi_init();
    curlPipe = new IppCurlPipe(&p.application, p.application.dispatcher(), "", this);
    certContext = (PrintUriCertContext *)calloc(1, sizeof(PrintUriCertContext));
    for (Socket &s : sockets)
        s = {-1, -1};
    const IppRequest &request = op.getReq();
    if (request.supplies("document-uri"))
        pDocUri = copyOf(request.rec.documentUri);
    if (curl == nullptr || multi == nullptr || curlPipe == nullptr || certContext == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Memory failure");
        failed_ = true;
    } else
        curl_multi_add_handle(multi, curl);
    if (op.connection.clientKind == IppClientKind::Loopback)
        whichPrintUri = 3;
    else if (op.connection.clientKind == IppClientKind::PrinterFirmware)
        whichPrintUri = 2;
}

IppPrintUri::~IppPrintUri()
{
    IppPrintUri::releaseResources();
    delete curlPipe;
    free(pDocUri);
    free(uriUserName);
    free(uriPassword);
    if (certContext != nullptr)
        free(certContext->chain);
    free(certContext);
    free(print_uri_cookie);
    curl_slist_free_all((curl_slist *)headers);
}

void IppPrintUri::getVUDEName(char *name, size_t size)
{
    snprintf(name, size, "/dev/vude/ipp.%u", (unsigned)printer.getIndex());
}

void IppPrintUri::replaceDocumentUri(const char *uri)
{
    free(pDocUri);
    pDocUri = copyOf(uri);
}

int IppPrintUri::printUri(IppOperation &op)
{
    if (failed_ || pDocUri == nullptr || printUriState == cPrintUriReleased) {
        op.rsp.status = cIppStatusInternalError;
        state = eIppJobAborted;
        return -6;
    }
    CURL *c = (CURL *)curl;
    curl_easy_setopt(c, CURLOPT_URL, pDocUri);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, curlCallBack);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, cReceiveBuffer);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, cConnectTimeout);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, cMaxRedirections);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, setSockOpt);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, (long)idleTimeout());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    setPrintUriCookie(op);
    setUserNamePassword(op);
    setProxy();
    setSSLCallBack();

    char name[32];
    getVUDEName(name, sizeof name);
    if (printer.backplaneState == 4 && channel_->openVude(name, 2) > 0) {
        state = eIppJobPending;
        printUriState = cPrintUriSendSoj;
        dmSetString(mirlKeyTcpLastJobInetAddress, op.connection.address.client, 0);
        return 0;
    }
    channel_->close();
    op.rsp.status = cIppStatusDeviceError;
    state = eIppJobAborted;
    return -6;
}

void IppPrintUri::setPrintUriCookie(IppOperation &op)
{
    char *cookie = op.request->takeCookieHeader();
    if (cookie == nullptr)
        return;
    free(print_uri_cookie);
    print_uri_cookie = cookie;
    // The parser refused CR, LF and the other control characters; the header stays one line.
    if (headers == nullptr && strpbrk(cookie, "\r\n") == nullptr) {
        headers = curl_slist_append(nullptr, cookie);
        curl_easy_setopt((CURL *)curl, CURLOPT_HTTPHEADER, (curl_slist *)headers);
    }
}

void IppPrintUri::setUserNamePassword(IppOperation &op)
{
    const IppRequest &r = op.getReq();
    CURL *c = (CURL *)curl;
    if (r.supplies("print-uri-user-name")) {
        free(uriUserName);
        uriUserName = copyOf(r.rec.printUriUserName);
        curl_easy_setopt(c, CURLOPT_USERNAME, uriUserName);
    }
    if (r.supplies("print-uri-password")) {
        free(uriPassword);
        uriPassword = copyOf(r.rec.printUriPassword);
        curl_easy_setopt(c, CURLOPT_PASSWORD, uriPassword);
        if (uriUserName == nullptr)
            curl_easy_setopt(c, CURLOPT_USERNAME, "");
    }
}

void IppPrintUri::setProxy()
{
    CURL *c = (CURL *)curl;
    char host[256] = "";
    if (dmGetString(mirlKeyVoraWebProxyServerId, host, sizeof host, 0) < 0)
        host[0] = 0;
    host[sizeof host - 1] = 0;
    if (host[0] == 0) {
        // No proxy, whatever the process environment says.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        return;
    }
    uint32_t port = 0;
    if (dmGetUint32(mirlKeyVoraWebProxyServerPort, &port, 0) < 0)
        port = 0;
    char proxy[300];
    snprintf(proxy, sizeof proxy, "%s:%u", host, (unsigned)port);
    curl_easy_setopt(c, CURLOPT_PROXY, proxy);
    // Proxy credentials go to the proxy only.
    char user[65] = "", password[33] = "";
    if (dmGetString(mirlKeyVoraWebProxyUserName, user, sizeof user, 0) >= 0 && user[0] != 0) {
        user[sizeof user - 1] = 0;
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, user);
    }
    if (dmGetString(mirlKeyVoraWebProxyUserPasswd, password, sizeof password, 0) >= 0 && password[0] != 0) {
        password[sizeof password - 1] = 0;
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, password);
    }
    setProxyExceptionList(c);
}

void IppPrintUri::setSSLCallBack()
{
    if (pDocUri == nullptr || curl == nullptr)
        return;
    CURL *c = (CURL *)curl;
    // A cloud job's transfer runs under the connector's options: its cancel command, its total
    // time limit and connect time-out, its trust store's path.
    if (whichPrintUri == 3)
        PellorSetCurlOpt(c, nullptr);
    // A priority job's (kind 2) server is always checked; the others follow their key.
    uint32_t on = 1;
    if (whichPrintUri != 2) {
        uint32_t key = whichPrintUri == 3 ? cKeyPellorOffRampCertValidation : cKeyPellorPrintUriCertCheck;
        if (dmGetUint32(key, &on, 0) < 0)
            on = 0;
    }
    if (on == 0) {
        certCheck = false;
        lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "Server cert validation is off");
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
        return;
    }
    certCheck = true;
    certContext->kind = whichPrintUri;
    certContext->status = -1;
    extractHostFromURI(pDocUri, certContext->host);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // The printer's second opinion on a refused chain is asked outside the IPP task.
    certContext->deferChain = 1;
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, PellorPrintUriSslCtxCallback);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, certContext);
}

/* ---- the transfer's callbacks */

int IppPrintUri::openSocket(void *job, int purpose, void *address)
{
    IppPrintUri *j = (IppPrintUri *)job;
    curl_sockaddr *a = (curl_sockaddr *)address;
    if (purpose != CURLSOCKTYPE_IPCXN || a == nullptr)
        return CURL_SOCKET_BAD;
    // Jobs of clients other than the cloud connector never reach the card itself, at the first
    // request nor after a redirection.
    if (j->whichPrintUri != 3 && ownAddress(&a->addr)) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "document host refused: the card's own address");
        j->hostRefused = true;
        return CURL_SOCKET_BAD;
    }
    int family = a->family == AF_INET ? RTOS_AF_INET : a->family == AF_INET6 ? RTOS_AF_INET6 : -1;
    if (family < 0 || a->socktype != SOCK_STREAM)
        return CURL_SOCKET_BAD;
    for (Socket &s : j->sockets)
        if (s.fd < 0) {
            int fd = rtosSocket(family, RTOS_SOCK_STREAM, 0);
            int hostFd = fd >= 0 ? rtosSocketHostFd(fd) : -1;
            // The transfer connects the host socket itself: the stack's gate is asked first.
            rtos_sockaddr_storage to;
            if (hostFd >= 0 && sockStackGateAsk(fd, destinationOf(&a->addr, &to)) != 0) {
                lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "document fetch refused by the stack: %d", errnoGet());
                hostFd = -1;
            }
            if (hostFd < 0) {
                if (fd >= 0)
                    ::close(fd);
                return CURL_SOCKET_BAD;
            }
            s = {fd, hostFd};
            return hostFd;
        }
    return CURL_SOCKET_BAD;
}

int IppPrintUri::closeSocket(void *job, int hostFd)
{
    IppPrintUri *j = (IppPrintUri *)job;
    int k = j->socketFor(hostFd);
    if (k < 0)
        return 1;
    Socket &s = j->sockets[k];
    if (j->curlPipe != nullptr && j->curlPipe->isOpen() && j->curlPipe->getHandle().fd() == s.fd)
        j->curlPipe->closeCurlPipe();
    ::close(s.fd);
    s = {-1, -1};
    return 0;
}

int IppPrintUri::socketFor(int hostFd) const
{
    for (int k = 0; k < cMaxSockets; k++)
        if (sockets[k].fd >= 0 && sockets[k].hostFd == hostFd)
            return k;
    return -1;
}

int IppPrintUri::setSockOpt(void *job, int hostFd, int)
{
    IppPrintUri *j = (IppPrintUri *)job;
    int k = j->socketFor(hostFd);
    if (k >= 0) {
        uint32_t window = 0;
        if (dmGetUint32(mirlKeyTcpConfigWindowSize, &window, 0) < 0)
            window = 0;
        int size = j->documentFormat == cFormatJpeg ? cJpegReceiveBuffer : (int)window;
        if (size > 0)
            rtosSetsockopt(j->sockets[k].fd, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &size, sizeof size);
    }
    return CURL_SOCKOPT_OK;
}

size_t IppPrintUri::curlCallBack(char *data, size_t size, size_t count, void *job)
{
    size_t n = size * count;
    int r = ((IppPrintUri *)job)->sendDataToBp(data, (int)n);
    if (r == cPauseCode)
        return CURL_WRITEFUNC_PAUSE;
    return r < 0 ? 0 : (size_t)r;
}

int IppPrintUri::sendDataToBp(const char *data, int length)
{
    CURL *c = (CURL *)curl;
    if (httpCode == 0) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &httpCode);
        if (httpCode != 200) {
            bpError = true;
            accessError = true;
            setReason(jobStateReasons, "document-access-error");
            return -1;
        }
    }
    if (channel_->writeState() != FileDescriptor::eWriteReady) {
        printUriState = cPrintUriPaused;
        pauses++;
        return cPauseCode;
    }
    if (documentFormat == cFormatJpeg) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "JPEG is not supported, It should not be here");
        bpError = true;
        return -1;
    }
    // The channel's end is left to the reactor callback, never inside the transfer.
    if (printer.backplaneState != 4) {
        bpError = true;
        return -1;
    }
    if (timer_ != nullptr)
        timer_->resetTimer(0);
    return writeToBpAfterCheck(data, length);
}

int IppPrintUri::checkCurlStatus()
{
    int queued = 0;
    CURLMsg *m = multi != nullptr ? curl_multi_info_read(multi, &queued) : nullptr;
    // The verify result means something only while the check runs (unchecked, it reads -1).
    long verify = 0;
    if (certCheck)
        curl_easy_getinfo((CURL *)curl, CURLINFO_SSL_VERIFYRESULT, &verify);
    sslVerifyResult = verify;
    if (httpCode == 0)
        curl_easy_getinfo((CURL *)curl, CURLINFO_RESPONSE_CODE, &httpCode);
    bool done = m != nullptr && m->msg == CURLMSG_DONE;
    CURLcode result = done ? m->data.result : CURLE_RECV_ERROR;
    if (done && result == CURLE_OK && httpCode == 200)
        return 0;
    // The handshake left its chain for the printer's check.
    if (certCheck && certContext->status == 2 && certContext->chain != nullptr)
        return 1;
    if (certCheck && (result == CURLE_PEER_FAILED_VERIFICATION || certContext->status == 0)) {
        if (sslVerifyResult == 0)
            sslVerifyResult = X509_V_ERR_APPLICATION_VERIFICATION;
    }
    lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "document fetch failed: %d (%s), HTTP %ld", (int)result,
              curl_easy_strerror(result), httpCode);
    bpError = true;
    accessError = true;
    setReason(jobStateReasons, "document-access-error");
    return -1;
}

void IppPrintUri::selectOnCurlHandle()
{
    if (multi == nullptr || curlPipe == nullptr)
        return;
    fd_set r, w, e;
    FD_ZERO(&r);
    FD_ZERO(&w);
    FD_ZERO(&e);
    int most = -1;
    curl_multi_fdset(multi, &r, &w, &e, &most);
    const Socket *chosen = nullptr;
    bool wantRead = false, wantWrite = false;
    for (const Socket &s : sockets)
        if (s.fd >= 0 && s.hostFd < FD_SETSIZE && (FD_ISSET(s.hostFd, &r) || FD_ISSET(s.hostFd, &w))) {
            chosen = &s;
            wantRead = FD_ISSET(s.hostFd, &r);
            wantWrite = FD_ISSET(s.hostFd, &w);
            break;
        }
    if (chosen == nullptr) {
        if (curlPipe->isOpen())
            curlPipe->fdSet(false, false);
        return;
    }
    // The pipe follows the socket the transfer uses now (a redirection may open another).
    if (curlPipe->isOpen() && curlPipe->getHandle().fd() != chosen->fd)
        curlPipe->closeCurlPipe();
    if (!curlPipe->isOpen() && curlPipe->openCurlPipe(chosen->fd) < 0)
        return;
    curlPipe->fdSet(wantRead, wantWrite);
}

/* ---- the reactor callback */

void IppPrintUri::abortWith(const char *reason)
{
    accessError = true;
    setReason(jobStateReasons, reason);
    abort();
}

void IppPrintUri::startFetchTimer()
{
    snprintf(timerName_, sizeof timerName_, "%s.%u", cIppTimerPrintUri, (unsigned)jobId);
    pipeDevDelete(timerName_, 1);
    if (pipeDevCreate(timerName_, 1, cIppTimerMessageSize) == 0)
        timer_ = new IppTimer(&printer.application, printer.application.dispatcher(), timerName_, this);
    if (timer_ == nullptr || timer_->getHandle().fd() <= 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Memory failure");
        abortWith("document-access-error");
        return;
    }
    timer_->setTimer(0);
}

void IppPrintUri::performStep()
{
    if (multi == nullptr)
        return;
    curl_multi_perform(multi, &runningHandles);
    if (runningHandles == 0) {
        int status = checkCurlStatus();
        if (status == 0)
            printUriState = cPrintUriSendEoj;
        else if (status == 1)
            startChainCheck();
        else {
            if (hostRefused)
                setReason(jobStateReasons, "document-access-error");
            abort();
        }
        return;
    }
    if (bpError) {
        abortWith("document-access-error");
        return;
    }
    selectOnCurlHandle();
}

void IppPrintUri::sendTrailer()
{
    if (pjlHeader && printer.eojSupport == 1) {
        char *trailer = (char *)calloc(1, cPjlBufferSize);
        int n = trailer != nullptr && ticket_ != nullptr ? ticket_->GetPJLBuffer(trailer, cPjlBufferSize, 2) : 0;
        if (n > 0)
            writeToBpAfterCheck(trailer, n);
        free(trailer);
        if (!bpError)
            channel_->ioctl_(cVudeFlush, 4);
    }
    if (bpError) {
        abort();
        return;
    }
    printUriState = cPrintUriEojSent;
    if (!pjlHeader || printer.eojSupport != 1) {
        close();
        return;
    }
    timerRole = 2;
    if (timer_ != nullptr)
        timer_->resetTimer(cEojWait);
    waitForPrinterEnd();
}

void IppPrintUri::call()
{
    if (closed || printUriState == cPrintUriReleased)
        return;
    // The printer's replies on the back channel.
    if (channel_->readState() == FileDescriptor::eReadReady && readBpFlush() != 0) {
        abort();
        return;
    }
    if (closed)
        return;
    // The fetch timer: silence aborts the fetch; after the trailer, the printer's end is asked.
    if (timer_ != nullptr && timerName_[0] != 0 && timer_->readState() == FileDescriptor::eReadReady) {
        uint32_t message[2] = {};
        if (timer_->readExpiry(message) < 1) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Timer Read Failed");
            setOpStatusCode(cIppStatusInternalError);
            abortWith("document-access-error");
            return;
        }
        if (timerRole == cTimerAwaitReply) {
            close();
            return;
        }
        if (timerRole == cTimerChainCheck) {
            chainChecked();
            return;
        }
        if (timerRole != 2) {
            abortWith("document-access-error");
            return;
        }
        checkForEOJ();
        return;
    }
    bool channelReady = channel_->writeState() == FileDescriptor::eWriteReady;
    bool curlReady = curlPipe->isOpen() && (curlPipe->readState() == FileDescriptor::eReadReady ||
                                            curlPipe->writeState() == FileDescriptor::eWriteReady);
    switch (printUriState) {
    case cPrintUriSendSoj: {
        if (!channelReady)
            break;
        changeState(eIppJobProcessing);
        if (printer.checkJobAccounting() == 1 && ticket_ != nullptr) {
            snprintf(ticket_->ticket->jobName, sizeof ticket_->ticket->jobName, "%s", pjlJobName);
            char *header = (char *)calloc(1, cPjlBufferSize);
            int n = header != nullptr ? ticket_->GetPJLBuffer(header, cPjlBufferSize, 1) : 0;
            if (n > 0)
                writeToBpAfterCheck(header, n);
            free(header);
            if (n <= 0 || bpError) {
                setOpStatusCode(cIppStatusInternalError);
                abort();
                return;
            }
            pjlHeader = true;
        }
        printUriState = cPrintUriSendRequest;
    }
        // The request goes out at once.
        [[fallthrough]];
    case cPrintUriSendRequest:
        printUriState = cPrintUriTransfer;
        startFetchTimer();
        if (closed)
            return;
        performStep();
        break;
    case cPrintUriPaused:
        if (!channelReady)
            break;
        printUriState = cPrintUriTransfer;
        curl_easy_pause((CURL *)curl, CURLPAUSE_CONT);
        if (!closed)
            performStep();
        break;
    case cPrintUriTransfer:
        if (curlReady || (channelReady && !curlPipe->isOpen()))
            performStep();
        break;
    default: break;
    }
    if (closed)
        return;
    // While the transfer has no socket yet (the name is being resolved), come back next cycle.
    if (printUriState == cPrintUriTransfer && !curlPipe->isOpen() &&
        channel_->writeState() == FileDescriptor::eWriteReady)
        channel_->changeState(FileDescriptor::eWriteWaiting);
    if (printUriState == cPrintUriSendEoj && channel_->writeState() == FileDescriptor::eWriteReady)
        sendTrailer();
}

/* ---- end and attributes */

void IppPrintUri::startChainCheck()
{
    IppUriChainCheck *r = new (std::nothrow) IppUriChainCheck;
    if (r != nullptr)
        r->announce = semMCreate(0);
    if (r == nullptr || r->announce == nullptr || timer_ == nullptr) {
        if (r != nullptr)
            semDelete(r->announce);
        delete r;
        certContext->status = 0;
        printUriState = cPrintUriChainCheck;
        chainChecked();
        return;
    }
    r->context = *certContext;
    certContext->chain = nullptr; // the check's now
    snprintf(r->pipe, sizeof r->pipe, "%s", timerName_);
    chainCheck = r;
    timer_->cancelTimer();
    timerRole = cTimerChainCheck;
    printUriState = cPrintUriChainCheck;
    if (taskSpawn("tIppUriChain", 100, 0, 16384, chainCheckTask, reinterpret_cast<int>(r), 0, 0, 0, 0, 0, 0, 0, 0, 0) ==
        -1) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "chain check not started");
        release(r); // the task's hold
        r->context.status = 0;
        r->done = true;
        chainChecked();
    }
}

void IppPrintUri::chainChecked()
{
    IppUriChainCheck *r = chainCheck;
    if (r != nullptr) {
        if (!r->done)
            return; // an earlier alarm's message: the verdict is still to come
        certContext->status = r->context.status;
        chainCheck = nullptr;
        leave(r);
    }
    timerRole = 1;
    if (certContext->status != 1) {
        if (sslVerifyResult == 0)
            sslVerifyResult = X509_V_ERR_APPLICATION_VERIFICATION;
        lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "document fetch failed: the server's chain refused");
        bpError = true;
        abortWith("document-access-error");
        return;
    }
    // The printer passed the chain: the same request again, its chain accepted this time.
    CURL *c = (CURL *)curl;
    if (curlPipe->isOpen())
        curlPipe->closeCurlPipe();
    curl_multi_remove_handle(multi, c);
    httpCode = 0;
    sslVerifyResult = 0;
    runningHandles = -1;
    curl_multi_add_handle(multi, c);
    if (timer_ != nullptr)
        timer_->resetTimer(0);
    printUriState = cPrintUriTransfer;
    performStep();
}

void IppPrintUri::releaseResources()
{
    if (chainCheck != nullptr) {
        leave(chainCheck);
        chainCheck = nullptr;
    }
    if (printUriState != cPrintUriReleased) {
        if (curlPipe != nullptr && curlPipe->isOpen())
            curlPipe->closeCurlPipe();
        if (multi != nullptr && curl != nullptr)
            curl_multi_remove_handle(multi, curl);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
        if (curl != nullptr)
            curl_easy_cleanup(curl);
        multi = curl = nullptr;
        for (Socket &s : sockets)
            if (s.fd >= 0) {
                ::close(s.fd);
                s = {-1, -1};
            }
        printUriState = cPrintUriReleased;
    }
    IppJob::releaseResources();
}

uint32_t IppPrintUri::getSupportedJobAttributes() { return IppJob::getSupportedJobAttributes() | 0x4u; }

int IppPrintUri::getAttributes(uint32_t mask, jobs &record)
{
    int r = IppJob::getAttributes(mask, record);
    if ((mask & (0x4u | 0x10000000u)) != 0 && accessError) {
        if (sslVerifyResult == 0)
            snprintf(record.documentAccessError, sizeof record.documentAccessError, "(%ld) %.1000s", httpCode,
                     documentUri());
        else
            snprintf(record.documentAccessError, sizeof record.documentAccessError,
                     "(Certificate validation failed) %.990s", documentUri());
    }
    return r;
}
