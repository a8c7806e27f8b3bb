// The web server's side of the IPP bridge: the URL hook that admits IPP requests, the IPP file
// system through which the runtime pours a request body into a data channel and reads the
// response out of it, the control pipes' commands (listen, unlisten, reset, free channel) and
// the select-loop service of the ten data channels. Everything but the channel sockets'
// publication runs in "VoraWebT".
#include <fcntl.h>
#include <initializer_list>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dmKeys01.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "ewsContext.h"
#include "ewsInternal.h"
#include "ewsLib.h"
#include "ewsServer.h"
#include "ewsPage.h"
#include "ewsRuntime.h"
#include "iosLib.h"
#include "ippPipes.h"
#include "msgQLib.h"
#include "qvUtilLib.h"
#include "qvApi.h"
#include "sockLib.h"
#include "valLib.h"
#include "vslMemLib.h"
#include "vslSemLib.h"

namespace {

constexpr uint32_t kBatchSize = 30720;
// Channel flags.
constexpr uint32_t kBatching = 1; // a body batch is being filled
constexpr uint32_t kBatchBody = 2; // the IPP task asked for big pieces (word 4)
constexpr uint32_t kIppReady = 4; // the IPP task was ready during the body phase
constexpr uint32_t kWrittenAfterReady = 8;
constexpr uint32_t kAborted = 16; // the IPP task aborted the channel (word 5)
// Write modes.
constexpr int kDirect = 1;
constexpr int kBatch = 2;
constexpr int kFlush = 4;
// The connection's hex flag: bit 0 of the first word of its service area.
constexpr int kHexWord = 0;

struct Channel {
    int ctlRead; // data-control read pipe (IPP -> web)
    int ctlWrite; // data-control write pipe (web -> IPP)
    int body; // body pipe (web -> IPP)
    uint32_t bodyWritable;
    int response; // response pipe (IPP -> web)
    uint32_t responseReadable;
    uint32_t busy;
    uint32_t reserved;
    EwsContext_s *request; // cleared before the request is freed (ippDetachRequest)
    EwaNetHandle_s *connection; // the request's connection, for the close after the request
    uint32_t waiting;
    uint32_t phase; // 0 body, 1 response
    uint32_t position;
    uint8_t *buffer;
    uint32_t length;
    uint32_t flags;
    int pendingHex; // the unpaired digit of a hex body, or -1
    uint8_t operation[4]; // version and operation id, 0xFF until received
    uint32_t operationBytes;
};

Channel g_ci[cIppDataChannels];
int g_ctlRead = -1; // "/ipp/outCtl"
int g_ctlWrite = -1; // "/ipp/inCtl"
EwsFileSystem *g_fs = nullptr;
bool g_hooked = false;

const char kStatus415[] = "415 Unsupported Media Type";
const char kString415[] = "\r\n415 Unsupported Media Type\r\n";
const char kStatus411[] = "411 Length Required";
const char kString411[] = "\r\n411 Length Required\r\n";

void logError(int level, int line, const char *format, int value)
{
    lmcLog(level, 0, "ewsIpp", line, 0, 0, 0, format, value);
}

uint32_t &hexWord(EwaNetHandle_s *c) { return *reinterpret_cast<uint32_t *>(c->serviceArea + kHexWord); }
bool hexMode(EwaNetHandle_s *c) { return c != nullptr && (hexWord(c) & 1u); }

// The word after the connection's IPP channel number, set when a reset tears it down.
void markReset(EwaNetHandle_s *c) { c->reserved1 = 1; }

int messagesWaiting(int fd)
{
    int n = 0;
    if (fd < 0 || ioctl(fd, PIPE_FIONMSGS, (intptr_t)&n) < 0)
        return 0;
    return n;
}

void closePipe(int &fd, bool flush)
{
    if (fd >= 0) {
        if (flush)
            ioctl(fd, PIPE_FIOFLUSH, 0);
        close(fd);
    }
    fd = -1;
}

void clearChannel(Channel &ch)
{
    memset(&ch, 0, sizeof ch);
    ch.ctlRead = ch.ctlWrite = ch.body = ch.response = -1;
    ch.pendingHex = -1;
    memset(ch.operation, 0xFF, sizeof ch.operation);
}

bool isLoopbackClient(EwaNetHandle_s *c)
{
    char address[64] = {};
    if (c == nullptr)
        return false;
    ewaGetClientIp(c, address);
    return strcmp(address, "127.0.0.1") == 0;
}

void resumeWaiting(Channel &ch)
{
    if (!ch.waiting || ch.request == nullptr)
        return;
    ch.waiting = 0;
    if (ch.connection != nullptr)
        ch.connection->rxFlowControl = 0;
    ewsResume(ch.request, 0);
}

void writeCtl(const IppCtlCommand &command)
{
    if (g_ctlWrite < 0 || write(g_ctlWrite, &command, sizeof command) != (int)sizeof command)
        logError(8, __LINE__, "IPP control answer %d not sent", (int)command.command);
}

void writeDataCtl(Channel &ch, uint32_t word)
{
    if (ch.ctlWrite < 0 || write(ch.ctlWrite, &word, sizeof word) != (int)sizeof word)
        logError(8, __LINE__, "Write to pipe failed, errno = %d\n", errnoGet());
}

int hexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

int sendMessage(Channel &ch, uint8_t *buffer, uint32_t length)
{
    IppDataMessage m = {(uint32_t)(uintptr_t)buffer, length, 0};
    ch.bodyWritable = 0;
    if (ch.body < 0 || write(ch.body, &m, sizeof m) != (int)sizeof m) {
        logError(8, __LINE__, "Write to pipe failed, errno = %d\n", errnoGet());
        free(buffer);
        return -1;
    }
    return 0;
}

// The bytes of a body piece into a block: decoded in hex mode. The count of stored bytes, or -1.
int fill(int index, EwaNetHandle_s *c, const uint8_t *bytes, uint32_t count, uint8_t *out, uint32_t *used)
{
    if (hexMode(c)) {
        int n = ippBase16Decode(index, (const char *)bytes, out, used, count);
        return n;
    }
    memcpy(out + *used, bytes, count);
    *used += count;
    return (int)count;
}

int writeToPipe(int index, const uint8_t *bytes, uint32_t count, int mode)
{
    Channel &ch = g_ci[index];
    EwaNetHandle_s *c = ch.request != nullptr ? ch.connection : nullptr;
    if (ch.flags & kAborted) {
        if (ch.flags & kBatching) {
            free(ch.buffer);
            ch.buffer = nullptr;
            ch.length = 0;
            ch.flags &= ~kBatching;
        }
        return (int)count;
    }
    if (mode == kFlush) {
        if (!(ch.flags & kBatching) || ch.buffer == nullptr)
            return 0;
        uint8_t *b = ch.buffer;
        uint32_t n = ch.length;
        ch.buffer = nullptr;
        ch.length = 0;
        ch.flags &= ~kBatching;
        return sendMessage(ch, b, n);
    }
    if (mode == kBatch) {
        if (!(ch.flags & kBatching)) {
            ch.buffer = (uint8_t *)malloc(kBatchSize);
            if (ch.buffer == nullptr) {
                logError(8, __LINE__, "Failed to allocate memory of %d bytes\n", (int)kBatchSize);
                return -1;
            }
            ch.length = 0;
            ch.flags |= kBatching;
        }
        uint32_t room = kBatchSize - ch.length;
        uint32_t take = hexMode(c) ? (count < 2 * room ? count : 2 * room) : (count < room ? count : room);
        if (fill(index, c, bytes, take, ch.buffer, &ch.length) < 0)
            return -1;
        if (ch.length >= kBatchSize) {
            uint8_t *b = ch.buffer;
            uint32_t n = ch.length;
            ch.buffer = nullptr;
            ch.length = 0;
            ch.flags &= ~kBatching;
            if (sendMessage(ch, b, n) < 0)
                return -1;
        }
        return (int)take;
    }
    if (count == 0)
        return sendMessage(ch, nullptr, 0);
    uint8_t *block = (uint8_t *)malloc(count);
    if (block == nullptr) {
        logError(8, __LINE__, "Failed to allocate memory of %d bytes\n", (int)count);
        return -1;
    }
    uint32_t used = 0;
    if (fill(index, c, bytes, count, block, &used) < 0) {
        free(block);
        return -1;
    }
    if (used == 0) { // one odd hex digit: kept for the next piece
        free(block);
        return (int)count;
    }
    if (sendMessage(ch, block, used) < 0)
        return -1;
    return (int)count;
}

int channelOf(void *handle)
{
    uintptr_t n = (uintptr_t)handle;
    return n >= 1 && n <= (uintptr_t)cIppDataChannels ? (int)n - 1 : -1;
}

int ippAuthentication(int index, EwsContext_s *request, const uint8_t *bytes, uint32_t count)
{
    Channel &ch = g_ci[index];
    EwaNetHandle_s *c = request->connection;
    if (isLoopbackClient(c)) {
        c->ippAuthenticated = 1;
        return 0;
    }
    uint32_t on = 0;
    if (dmGetUint32(cKeyIppAuth, &on, 0) < 0 || on != 1)
        return 0;
    uint32_t k = 0;
    while (ch.operationBytes < 4 && k < count)
        ch.operation[ch.operationBytes++] = bytes[k++];
    if (ch.operationBytes < 4)
        return 0; // the next piece tries again
    uint32_t op = (uint32_t)ch.operation[2] << 8 | ch.operation[3];
    bool job = (op >= 2 && op <= 10) || op == 12 || op == 13 || op == 16 || op == 17;
    if (!job)
        return 0;
    EwsAuthRealm *realm = ewsAuthRealmGet("AirPrint Authentication");
    int r = realm != nullptr ? ewsAuthAuthenticate(request, realm) : EWS_STATUS_REFUSED;
    if (r != EWS_STATUS_REFUSED && r != EWS_STATUS_NO_AUTHORIZATION) {
        c->ippAuthenticated = 1;
        return 0;
    }
    if (ewsSendHeader(request, nullptr, ews_http_status_401, ews_http_string_401) != 0)
        return -1;
    if (realm != nullptr && ewsAuthChallenge(realm, request) == 0)
        ewsSendStatusString(request, ews_http_string_401, nullptr);
    else
        ewsInternalFinish(request);
    return -1;
}

int openChannel(EwsContext_s *request)
{
    int index = -1;
    for (int i = 0; i < cIppDataChannels && index < 0; i++)
        if (!g_ci[i].busy && !g_ci[i].reserved)
            index = i;
    if (index < 0)
        return -1;
    Channel &ch = g_ci[index];
    clearChannel(ch);
    ch.busy = 1;
    ch.reserved = 1;
    ch.request = request;
    ch.connection = request->connection;
    const IppDataPipeName &row = cDataPipes[index];
    ch.ctlRead = open(row.outCtl, 0, 0);
    ch.ctlWrite = open(row.inCtl, PIPE_O_WRONLY, 0);
    ch.body = open(row.inData, PIPE_O_WRONLY, 0);
    ch.response = open(row.outData, 0, 0);
    for (int fd : {ch.ctlRead, ch.ctlWrite, ch.body, ch.response})
        if (fd >= 0)
            ioctl(fd, PIPE_FIOFLUSH, 0);
    // A full pipe fails a write instead of holding the web server.
    for (int fd : {ch.ctlWrite, ch.body})
        if (fd >= 0)
            ioctl(fd, PIPE_FIONBIO, 1);
    if (ch.ctlRead < 0 || ch.ctlWrite < 0 || ch.body < 0 || ch.response < 0) {
        logError(8, __LINE__, "IPP data channel %d could not be opened", index + 1);
        closePipe(ch.ctlRead, true);
        closePipe(ch.ctlWrite, false);
        closePipe(ch.body, false);
        closePipe(ch.response, true);
        clearChannel(ch);
        return -1;
    }
    if (request->connection != nullptr)
        ippPublishChannelSocket((uint32_t)index + 1, request->connection->socket);
    return index;
}

// Copies a header of the request into a field of size bytes, cut and NUL-terminated.
void copyField(int (*get)(EwsContext_s *, char *, int), EwsContext_s *request, char *field, int size)
{
    field[0] = 0;
    if (get(request, field, size) < 0)
        field[0] = 0;
    field[size - 1] = 0;
}

void handleControl(IppCtlCommand &command)
{
    switch (command.command) {
    case cIppCmdListen: {
        if (g_fs == nullptr)
            g_fs = initIppFs();
        if (!g_hooked)
            g_hooked = ewsUrlHookRegisterPosition(IPPURLHook, 1, nullptr) == 0;
        if (command.port == 80 || command.port == 0) {
            g_ews.IPP_s = get_http_socket();
            return;
        }
        if (g_ews.IPP_s <= 0 || g_ews.IPP_s == get_http_socket()) {
            int s = open_http_socket((int)command.port);
            g_ews.IPP_s = s < 0 ? 0 : s;
            command.result = s < 0 ? cIppCtlListenFailed : cIppCtlOk;
        } else {
            command.result = cIppCtlOk;
        }
        command.command = cIppCmdListening;
        writeCtl(command);
        return;
    }
    case cIppCmdUnlisten:
    case cIppCmdReset:
        if (g_hooked)
            ewsUrlHookUnRegister(IPPURLHook);
        g_hooked = false;
        if (g_fs != nullptr)
            ewsFileSystemUnregister(g_fs);
        g_fs = nullptr;
        ResetIppChannels();
        return;
    case cIppCmdFreeChannel: {
        const IppDataPipeName *row = nullptr;
        for (int i = 0; i < cIppDataChannels; i++)
            if ((uint32_t)(uintptr_t)&cDataPipes[i] == command.pipes)
                row = &cDataPipes[i];
        if (row == nullptr)
            return;
        Channel &ch = g_ci[row->channel - 1];
        ch.reserved = 0;
        if (!ch.busy)
            ippPublishChannelSocket(row->channel, 0);
        command.command = cIppCmdChannelFreed;
        command.result = cIppCtlOk;
        writeCtl(command);
        return;
    }
    default: return;
    }
}

} // namespace

extern "C" {

int ippBase16Encode(const uint8_t *bytes, char *out, uint32_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < count; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return (int)(2 * count);
}

int ippBase16Decode(int index, const char *text, uint8_t *out, uint32_t *outLength, uint32_t count)
{
    if (index < 0 || index >= cIppDataChannels)
        return -1;
    int &pending = g_ci[index].pendingHex;
    for (uint32_t i = 0; i < count; i++)
        if (hexValue((uint8_t)text[i]) < 0)
            return -1;
    for (uint32_t i = 0; i < count; i++) {
        int v = hexValue((uint8_t)text[i]);
        if (pending < 0) {
            pending = v;
        } else {
            out[(*outLength)++] = (uint8_t)(pending << 4 | v);
            pending = -1;
        }
    }
    return (int)count;
}

void extractHostWithoutPort(EwsContext_s *request, char *buffer, int size)
{
    if (size <= 0)
        return;
    buffer[0] = 0;
    if (ewsContextHost(request, buffer, size) < 0) {
        buffer[0] = 0;
        return;
    }
    buffer[size - 1] = 0;
    char *cut = nullptr;
    if (strchr(buffer, '[') != nullptr) {
        cut = strchr(buffer, ']');
        if (cut != nullptr)
            cut++;
    } else {
        cut = strchr(buffer, ':');
    }
    if (cut != nullptr)
        *cut = 0;
}

int CheckAvailableDataPipes(void)
{
    for (int i = 0; i < cIppDataChannels; i++)
        if (!g_ci[i].busy && !g_ci[i].reserved) {
            memset(g_ci[i].operation, 0xFF, sizeof g_ci[i].operation);
            g_ci[i].operationBytes = 0;
            return 1;
        }
    return -1;
}

int ippFindDataChannelIndex(EwsContext_s *request)
{
    for (int i = 0; i < cIppDataChannels; i++)
        if (g_ci[i].busy && g_ci[i].request == request)
            return i;
    return -1;
}

int freeCacheDmaMemory(void *block)
{
    cacheDmaFree(block);
    return 0;
}

void InitializeIppPipes(void)
{
    createPipes();
    for (Channel &ch : g_ci)
        clearChannel(ch);
    g_ctlRead = open(cIppPipeCtl.out, 0, 0);
    if (g_ctlRead < 0) {
        lmcLog(8, 0, "ewsIpp", __LINE__, 0, 0, 0, "Ipp control pipe read open failed: %s\n", strerror(errnoGet()));
        ews_taskSuspend(0);
        return;
    }
    g_ctlWrite = open(cIppPipeCtl.in, PIPE_O_WRONLY, 0);
    if (g_ctlWrite < 0) {
        lmcLog(8, 0, "ewsIpp", __LINE__, 0, 0, 0, "ipp control pipe write open failed: %s\n", strerror(errnoGet()));
        ews_taskSuspend(0);
        return;
    }
    // A full answer pipe loses the answer rather than holding the web server.
    ioctl(g_ctlWrite, PIPE_FIONBIO, 1);
}

int ippCtlReadFd(void) { return g_ctlRead; }

int ippStateForWeb(void) { return IPPStateForEWS == 1 ? 1 : 0; }

void SelectOnIppPipes(fd_set *readSet, fd_set *writeSet)
{
    for (Channel &ch : g_ci) {
        if (!ch.busy)
            continue;
        if (ch.ctlRead >= 0 && ch.ctlRead < FD_SETSIZE)
            FD_SET(ch.ctlRead, readSet);
        if (ch.phase == 0) {
            if (!ch.bodyWritable && ch.body >= 0 && ch.body < FD_SETSIZE)
                FD_SET(ch.body, writeSet);
        } else if (!ch.responseReadable && ch.response >= 0 && ch.response < FD_SETSIZE &&
                   (ch.request == nullptr || ch.request->flowControl == 0)) {
            FD_SET(ch.response, readSet);
        }
    }
    if (g_ctlRead >= 0 && g_ctlRead < FD_SETSIZE)
        FD_SET(g_ctlRead, readSet);
}

void CheckIppPipes(fd_set *readSet, fd_set *writeSet)
{
    if (g_ctlRead >= 0 && g_ctlRead < FD_SETSIZE && FD_ISSET(g_ctlRead, readSet)) {
        IppCtlCommand command;
        if (read(g_ctlRead, &command, sizeof command) == (int)sizeof command)
            handleControl(command);
    }
    for (Channel &ch : g_ci) {
        if (!ch.busy)
            continue;
        if (ch.ctlRead >= 0 && ch.ctlRead < FD_SETSIZE && FD_ISSET(ch.ctlRead, readSet)) {
            uint32_t word = 0;
            if (read(ch.ctlRead, &word, sizeof word) == (int)sizeof word) {
                EwaNetHandle_s *c = ch.request != nullptr ? ch.connection : nullptr;
                if (word == cIppDataGoOn) {
                    if (c != nullptr)
                        c->bigBuffers = 1;
                    ch.flags |= kBatchBody;
                } else if (word == cIppDataAbort) {
                    ch.flags |= kAborted;
                    if (c != nullptr)
                        c->aborted = 1;
                    if (ch.request != nullptr)
                        ewsNetHTTPAbort(ch.request);
                    continue;
                } else if (word == cIppDataReady) {
                    if (ch.phase == 0)
                        ch.flags |= kIppReady;
                    resumeWaiting(ch);
                }
            }
        }
        if (!ch.busy)
            continue;
        if (ch.phase == 1) {
            if (ch.response >= 0 && ch.response < FD_SETSIZE && FD_ISSET(ch.response, readSet)) {
                ch.responseReadable = 1;
                resumeWaiting(ch);
            }
        } else if (ch.body >= 0 && ch.body < FD_SETSIZE && FD_ISSET(ch.body, writeSet)) {
            ch.bodyWritable = 1;
            resumeWaiting(ch);
        }
    }
}

int ippWaitToClose(EwaNetHandle_s *c)
{
    if (c == nullptr || !c->ippDataChannel)
        return 0;
    if (c->ippDataState == 1) {
        c->ippDataState = 2;
        return 1;
    }
    return c->ippDataState == 2 ? 1 : 0;
}

int ippDataCtlClosing(uint32_t channel)
{
    if (channel < 1 || channel > (uint32_t)cIppDataChannels)
        return -1;
    writeDataCtl(g_ci[channel - 1], cIppDataClosing);
    return 0;
}

void ippReadFlush(uint32_t channel)
{
    if (channel < 1 || channel > (uint32_t)cIppDataChannels)
        return;
    Channel &ch = g_ci[channel - 1];
    while (messagesWaiting(ch.response) > 0) {
        IppDataMessage m;
        if (read(ch.response, &m, sizeof m) != (int)sizeof m)
            break;
        free((void *)(uintptr_t)m.buffer);
    }
}

void CloseIppDataChannel(uint32_t channel)
{
    if (channel < 1 || channel > (uint32_t)cIppDataChannels)
        return;
    Channel &ch = g_ci[channel - 1];
    if (!ch.busy)
        return;
    EwaNetHandle_s *c = ch.connection;
    if (c != nullptr) {
        c->ippDataChannel = 0;
        c->ippAuthenticated = 0;
    }
    ch.busy = 0;
    ch.request = nullptr;
    ch.connection = nullptr;
    ch.waiting = 0;
    free(ch.buffer);
    ch.buffer = nullptr;
    ch.length = 0;
    closePipe(ch.ctlRead, true);
    closePipe(ch.ctlWrite, false);
    closePipe(ch.body, false);
    closePipe(ch.response, true);
    if (!ch.reserved)
        ippPublishChannelSocket(channel, 0);
    if (c != nullptr && c->ippDataState == 2) {
        c->ippDataState = 0;
        if (c->closeAfterOutput || c->context == nullptr)
            ewaNetHTTPEnd(c);
        else
            ewsNetHTTPAbort(c->context);
    }
}

void ippDetachRequest(EwsContext_s *request)
{
    int index = ippFindDataChannelIndex(request);
    if (index < 0)
        return;
    Channel &ch = g_ci[index];
    // The connection ends with its request: the close must not end it a second time.
    if (ch.connection != nullptr)
        ch.connection->ippDataState = 0;
    ch.request = nullptr;
    ch.waiting = 0;
    writeDataCtl(ch, cIppDataClosing);
    semTake(g_ews.EwsIppSem, 10 * sysClkRateGet());
    ippReadFlush((uint32_t)index + 1);
    CloseIppDataChannel((uint32_t)index + 1);
}

void ippEndConnectionChannel(EwaNetHandle_s *c)
{
    if (!c->ippDataChannel)
        return;
    uint32_t channel = c->ippChannel;
    c->ippDataChannel = 0;
    c->ippDataState = 0; // ended here: the channel's close must not end the connection again
    if (channel < 1 || channel > (uint32_t)cIppDataChannels)
        return;
    Channel &ch = g_ci[channel - 1];
    if (!ch.busy || ch.connection != c)
        return;
    if (isIPPPrint()) {
        ippDataCtlClosing(channel);
        semTake(g_ews.EwsIppSem, 10 * sysClkRateGet());
        ippReadFlush(channel);
    }
    CloseIppDataChannel(channel);
}

void ResetIppChannels(void)
{
    for (int i = 0; i < cIppDataChannels; i++) {
        Channel &ch = g_ci[i];
        if (!ch.busy)
            continue;
        EwsContext_s *request = ch.request;
        EwaNetHandle_s *c = ch.connection;
        ch.busy = 0;
        ch.request = nullptr;
        ch.connection = nullptr;
        if (c != nullptr) {
            markReset(c);
            c->ippDataChannel = 0;
            c->ippDataState = 0;
            struct rtos_linger linger = {1, 0};
            qvBSDSetsockopt(c->socket, RTOS_SOL_SOCKET, RTOS_SO_LINGER, &linger, sizeof linger);
            c->aborted = 1;
        }
        if (request != nullptr)
            ewsNetHTTPAbort(request);
        ippReadFlush((uint32_t)i + 1);
        closePipe(ch.ctlRead, true);
        closePipe(ch.ctlWrite, false);
        closePipe(ch.body, false);
        closePipe(ch.response, true);
        free(ch.buffer);
        clearChannel(ch);
        ippPublishChannelSocket((uint32_t)i + 1, 0);
    }
    if (g_ews.IPP_s > 0) {
        if (g_ctlRead >= 0)
            ioctl(g_ctlRead, PIPE_FIOFLUSH, 0);
        if (g_ews.IPP_s != get_http_socket()) // the shared HTTP socket stays open
            ewsCloseListen(&g_ews.IPP_s);
        g_ews.IPP_s = 0;
    }
}

const char *IPPURLHook(EwsContext_s *request, const char *url)
{
    if (request == nullptr || url == nullptr)
        return nullptr;
    EwaNetHandle_s *c = request->connection;
    if (c == nullptr)
        return nullptr;
    char type[64] = {};
    bool hasType = ewsCGIContentType(request, type, sizeof type) >= 0;
    bool ippType = hasType && strcmp(type, "application/ipp") == 0;
    const char *path = nullptr;
    const char *ipp = strstr(url, "/ipp");
    if (ipp == nullptr) {
        if (!ippType)
            return nullptr;
        path = strchr(url, '/') != nullptr ? url : "";
    } else {
        path = ipp;
    }
    // 2. the hex path
    hexWord(c) &= ~1u;
    if (strcmp(url, "/ipp/print/hex") == 0) {
        if (getDeviceExecutionMode() == 1 && !isLoopbackClient(c)) {
            ewsSendHeaderAndEnd(request, ews_http_status_503, ews_http_string_503);
            return url;
        }
        hexWord(c) |= 1u;
    }
    // 3. the IPP mode
    if (!isLoopbackClient(c)) {
        uint32_t mode = 0;
        dmGetUint32(cKeyTcpAppIPPCtrl, &mode, 0);
        if (!c->tlsActive) {
            if (mode == 0 || mode == 2)
                return nullptr;
        } else if ((mode == 0 || mode == 3) && c->upgradeState != 2) {
            return nullptr;
        }
    }
    // 4. methods
    char upgrade[32];
    bool hasUpgrade = ewsContextUpgrade(request, upgrade, sizeof upgrade) >= 0;
    if (request->method == EWS_METHOD_OPTIONS) {
        if (hasUpgrade)
            return nullptr;
        ewsSendHeaderAndEnd(request, ews_http_status_405, ews_http_string_405);
        return url;
    }
    if (request->method != EWS_METHOD_POST) {
        ewsSendHeaderAndEnd(request, ews_http_status_405, ews_http_string_405);
        return url;
    }
    // 5. fax-out
    if (strncmp(url, "/ipp/faxout", 11) == 0) {
        uint32_t supported = 0, enabled = 0;
        dmGetUint32(cKeyIppFaxSupported, &supported, 0);
        dmGetUint32(cKeyIppFaxStatus, &enabled, 0);
        if (supported == 0 || enabled == 0) {
            ewsSendHeaderAndEnd(request, ews_http_status_503, ews_http_string_503);
            return url;
        }
    }
    // 6. a free channel
    if (CheckAvailableDataPipes() < 0) {
        ewsSendHeaderAndEnd(request, ews_http_status_503, ews_http_string_503);
        return url;
    }
    // 7. the body
    memset(&c->fileParams, 0, sizeof c->fileParams);
    if (!ippType) {
        ewsSendHeaderAndEnd(request, kStatus415, kString415);
        return url;
    }
    char encoding[32];
    bool encoded = ewsCGIContentEncoding(request, encoding, sizeof encoding) >= 0;
    if (!encoded && !request->chunked && request->contentLength == 0) {
        ewsSendHeaderAndEnd(request, kStatus411, kString411);
        return url;
    }
    // 8. bound to the IPP file system
    snprintf(c->fileParams.fileName, sizeof c->fileParams.fileName, "%s", path);
    snprintf(c->fileParams.mimeType, sizeof c->fileParams.mimeType, "%s", type);
    c->fileParams.contentLength = -1;
    c->fileParams.flags = 42;
    if (g_fs == nullptr || ewsContextSetFile(request, &c->fileParams, g_fs) != 0)
        return nullptr;
    if (hasUpgrade)
        request->upgradeFlags |= 2u;
    return url;
}

int ippFileWrite(EwsContext_s *request, void *handle, const uint8_t *bytes, uint32_t count)
{
    int index = channelOf(handle);
    if (index < 0 || request == nullptr || request->connection == nullptr)
        return -1;
    Channel &ch = g_ci[index];
    EwaNetHandle_s *c = request->connection;
    if (!c->ippAuthenticated && ippAuthentication(index, request, bytes, count) < 0)
        return -1;
    int mode = (ch.flags & kBatchBody) ? kBatch : kDirect;
    // The IPP task reads every piece, also after it answered: a full body pipe is waited for.
    if (messagesWaiting(ch.body) > 0) {
        ch.waiting = 1;
        ch.bodyWritable = 0;
        c->rxFlowControl = 1;
        ewsSuspend(request);
        return 0;
    }
    if (ch.flags & kIppReady)
        ch.flags |= kWrittenAfterReady;
    return writeToPipe(index, bytes, count, mode);
}

int ippFileRead(EwsContext_s *request, void *handle, uint8_t *buffer, uint32_t room)
{
    int index = channelOf(handle);
    if (index < 0 || request == nullptr)
        return -1;
    Channel &ch = g_ci[index];
    if (ch.buffer == nullptr) {
        if (messagesWaiting(ch.response) == 0) {
            ch.waiting = 1;
            ch.responseReadable = 0;
            ewsSuspend(request);
            return 0;
        }
        IppDataMessage m;
        if (read(ch.response, &m, sizeof m) != (int)sizeof m)
            return -1;
        ch.buffer = (uint8_t *)(uintptr_t)m.buffer;
        ch.length = m.length;
        ch.position = 0;
        ch.responseReadable = 0;
        if (m.length == 0 || ch.buffer == nullptr) {
            free(ch.buffer);
            ch.buffer = nullptr;
            ch.length = 0;
            return 0;
        }
    }
    uint32_t n = ch.length - ch.position;
    int result;
    if (hexMode(request->connection)) {
        uint32_t bytes = n < room / 2 ? n : room / 2;
        result = ippBase16Encode(ch.buffer + ch.position, (char *)buffer, bytes);
        ch.position += bytes;
    } else {
        if (n > room)
            n = room;
        memcpy(buffer, ch.buffer + ch.position, n);
        ch.position += n;
        result = (int)n;
    }
    if (ch.position >= ch.length) {
        free(ch.buffer);
        ch.buffer = nullptr;
        ch.length = 0;
    }
    return result;
}

int ippFileClose(void *handle, int status)
{
    int index = channelOf(handle);
    if (index < 0)
        return -1;
    Channel &ch = g_ci[index];
    if (!ch.busy) // already ended with its connection: nothing waits for a closing word
        return 0;
    EwsContext_s *request = ch.request;
    EwaNetHandle_s *c = request != nullptr ? ch.connection : nullptr;
    if (ch.phase == 0 && !(ch.flags & kAborted) && status == 0) {
        writeToPipe(index, nullptr, 0, kFlush);
    } else {
        free(ch.buffer);
        ch.buffer = nullptr;
        ch.length = 0;
        ch.flags &= ~kBatching;
    }
    if (c != nullptr)
        c->bigBuffers = 0;
    if (status != 0) {
        writeDataCtl(ch, cIppDataClosing);
        semTake(g_ews.EwsIppSem, 10 * sysClkRateGet());
        ippReadFlush((uint32_t)index + 1);
        CloseIppDataChannel((uint32_t)index + 1);
        return 0;
    }
    if (ch.phase == 1) {
        if (c != nullptr)
            c->ippDataState = 0;
        CloseIppDataChannel((uint32_t)index + 1);
        return 0;
    }
    if (c == nullptr || request == nullptr)
        return 0;
    EwsFileParams_s &p = c->fileParams;
    char mime[sizeof p.mimeType];
    snprintf(mime, sizeof mime, "%s", p.mimeType);
    memset(&p, 0, sizeof p);
    memcpy(p.fileName, &index, sizeof index);
    snprintf(p.mimeType, sizeof p.mimeType, "%s", mime);
    p.contentLength = -1;
    p.flags = 1;
    c->ippDataState = 1;
    if (g_fs == nullptr || ewsContextSetFile(request, &p, g_fs) != 0) {
        ewsContextSendError(request, ews_http_status_500);
        return 0;
    }
    ewsContextSendReply(request, nullptr);
    return 0;
}

void *ippFileGet(EwsContext_s *request, EwsFileParams_s *, EwsFileSystem *)
{
    int index = ippFindDataChannelIndex(request);
    if (index < 0)
        return nullptr;
    Channel &ch = g_ci[index];
    void *handle = (void *)(uintptr_t)(index + 1);
    if (ch.phase == 1)
        return handle;
    // The end of the body waits for the last piece to be taken (a flush would lose its block).
    if (messagesWaiting(ch.body) > 0) {
        ch.waiting = 1;
        ch.bodyWritable = 0;
        ewsSuspend(request);
        return nullptr;
    }
    ch.flags &= ~(kIppReady | kWrittenAfterReady);
    writeToPipe(index, nullptr, 0, kDirect);
    ch.phase = 1;
    ch.bodyWritable = 0;
    return handle;
}

void *ippFilePut(EwsContext_s *request, EwsFileParams_s *parameters, EwsFileSystem *)
{
    if (request == nullptr || request->connection == nullptr)
        return nullptr;
    int index = openChannel(request);
    if (index < 0)
        return nullptr;
    Channel &ch = g_ci[index];
    EwaNetHandle_s *c = request->connection;
    IppCtlCommand m;
    memset(&m, 0, sizeof m);
    m.command = cIppCmdNewConnection;
    m.pipes = (uint32_t)(uintptr_t)&cDataPipes[index];
    snprintf(m.path, 129, "%s", parameters != nullptr ? parameters->fileName : "");
    m.result = cIppCtlOk;
    m.clientAddress.family = (uint8_t)c->IPConnectionType;
    snprintf(m.clientAddress.local, 42, "%s", c->localAddress);
    ewaGetClientIp(c, m.clientAddress.client);
    m.clientAddress.client[46] = 0;
    copyField(ewsContextUserAgent, request, m.userAgent, 127);
    extractHostWithoutPort(request, m.host, 64);
    copyField(ewsContextDate, request, m.date, 11);
    writeCtl(m);
    writeDataCtl(ch, cIppDataStart);
    ch.phase = 0;
    c->ippDataChannel = 1;
    c->ippChannel = (uint32_t)index + 1;
    return (void *)(uintptr_t)(index + 1);
}

EwsFileSystem *initIppFs(void)
{
    EwsFileSystemCallbacks callbacks = {ippFileWrite, ippFileRead, ippFileClose, ippFileGet, ippFilePut};
    return ewsFileSystemRegister(&callbacks);
}

} // extern "C"
