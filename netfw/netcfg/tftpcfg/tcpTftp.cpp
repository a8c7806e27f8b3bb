// The TFTP configuration file: fetched in ASCII mode with the card's TFTP client, its lines
// applied one by one in one configuration session (a bad line posts its warning and the next
// goes on), committed at the end. Firmware named by the file is only ever installed after its
// signature was checked: without that check every upgrade it asks for is refused.
#include "tcpTftp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "dmKeys01.h"
#include "dmKeys03.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys0A.h"
#include "dmKeys4D.h"
#include "dmLib.h"
#include "iosLib.h"
#include "netcfgBase.h"
#include "netsecLib.h"
#include "nmLib.h"
#include "pmlAccess.h"
#include "qvUtilLine.h"
#include "securityLib.h"
#include "sockLib.h"
#include "tcpSyslog.h"
#include "tmLib.h"
#include "valLib.h"
#include "vslTaskLib.h"
#include "zvTftpLib.h"

tcpTftp goTftp;

namespace {

constexpr uint32_t kWarn = cKeyTcpStatWarnIPv4;
constexpr uint32_t kSession = eCfgTftp | eCfgReadWrite; // 0x102
constexpr int kStackTries = 10;
constexpr int kStackWaitSeconds = 3;
constexpr const char *kPrintChannel = "/dev/vude/print.0";
constexpr uint32_t kBackplaneReady = 4;
constexpr int kPeripheralTries = 4;
constexpr size_t kPeripheralImageMax = 16u << 20; // the card's heap holds it whole
constexpr uint32_t kPmlTimeout = 30000000; // microseconds
const uint32_t kPrinterModel[] = {1, 1, 18, 6}, kPrinterVersion[] = {1, 1, 3, 6};
std::atomic<bool> peripheralTask{false};

// Keys whose values are secrets: a line setting one is labelled by its keyword alone.
bool secretKey(uint32_t key)
{
    return key == mirlKeyTcpConfigPasswdAdmin || key == mirlKeySnmpSetCommunity || key == mirlKeySnmpGetCommunity ||
           key == cKeySnmpDefaultCommunity2 || key == mirlKeyTmDot1xMD5Secret;
}

void syslog(int number, const char *text)
{
    TcpSyslog::tcpSyslogFormat(0, number, text, nullptr, nullptr, nullptr, nullptr, 0);
}

// The warnings the last applied file left, one per code in the order first posted: the
// restart its own commit causes clears them, and they are posted again when it is not fetched.
struct LeftWarning {
    uint32_t code;
    char text[WARN_TEXT_SIZE];
};
constexpr int kLeftMax = 16;
LeftWarning left[kLeftMax];
int leftCount = 0;
bool recording = false; // from the fetch of a file to the next run

// The lease whose file was last applied in this run of the card.
struct AppliedLease {
    bool valid;
    uint32_t server, address; // network order
    char fileName[sizeof goTftp.fileName];
};
AppliedLease applied;

void post(uint32_t code, const char *text)
{
    statusWarnX(kWarn, code, 0, text);
    if (!recording)
        return;
    for (int i = 0; i < leftCount; i++)
        if (left[i].code == code)
            return;
    if (leftCount == kLeftMax)
        return;
    left[leftCount].code = code;
    snprintf(left[leftCount].text, sizeof left[leftCount].text, "%s", text != nullptr ? text : "");
    leftCount++;
}

void postLeft()
{
    for (int i = 0; i < leftCount; i++)
        statusWarnX(kWarn, left[i].code, 0, left[i].text);
}

void report(const TftpCfgOutcome &o, const char *label)
{
    if (o.warning != 0)
        post(o.warning, o.labelled ? label : "");
    if (o.message == nullptr || o.syslog == 0)
        return;
    char text[160];
    snprintf(text, sizeof text, "%s%s", o.message, o.labelled ? label : "");
    printf("tcpTftp: %s\n", text);
    syslog(o.syslog, text);
}

void warnText(uint32_t code, const char *text)
{
    post(code, text);
    printf("tcpTftp: %s\n", text);
    syslog(39, text);
}

uint32_t word(uint32_t key, uint32_t otherwise, bool *failed = nullptr)
{
    uint32_t v = 0;
    if (dmGetUint32(key, &v, 0) < 0) {
        if (failed != nullptr)
            *failed = true;
        return otherwise;
    }
    return v;
}

void readerLine(void *context, const TftpCfgLine *line) { static_cast<tcpTftp *>(context)->applyLine(line); }

// Reads what the error connection holds (the transfer's error text), at most size - 1 bytes.
int readError(int fd, char *text, size_t size)
{
    size_t n = 0;
    while (n + 1 < size) {
        int r = (int)read(fd, text + n, size - 1 - n);
        if (r <= 0)
            break;
        n += (size_t)r;
    }
    text[n] = '\0';
    return (int)n;
}

// 0 once the backplane is ready (also when "/dev/nm" cannot be opened), -1 when a wait fails.
int waitUntilBPReady()
{
    int fd = open(NM_DEVICE_NAME, 0, 0);
    if (fd < 0)
        return 0;
    nmAddFilter(fd, cKeyBpState);
    int result = 0;
    while (word(cKeyBpState, 0) != kBackplaneReady) {
        fd_set rs;
        FD_ZERO(&rs);
        FD_SET(fd, &rs);
        NmRecord record;
        if (select(fd + 1, &rs, nullptr, nullptr, nullptr) <= 0 ||
            read(fd, (char *)&record, sizeof record) != (int)sizeof record) {
            result = -1;
            break;
        }
    }
    close(fd);
    return result;
}

// The bytes to the printer's print channel, what the printer sends back read and dropped: 0, or
// -1 when the channel does not open or a write takes nothing.
int toPrinter(const uint8_t *data, size_t length)
{
    int channel = open(kPrintChannel, O_RDWR, 0);
    if (channel < 0)
        return -1;
    int result = 0;
    for (size_t at = 0; at < length;) {
        fd_set rs, ws;
        FD_ZERO(&rs);
        FD_ZERO(&ws);
        FD_SET(channel, &rs);
        FD_SET(channel, &ws);
        struct timeval tv = {2, 0};
        if (select(channel + 1, &rs, &ws, nullptr, &tv) < 0) {
            result = -1;
            break;
        }
        if (FD_ISSET(channel, &rs)) {
            char dropped[512];
            read(channel, dropped, sizeof dropped);
        }
        if (FD_ISSET(channel, &ws)) {
            size_t piece = length - at < 4096 ? length - at : 4096;
            int n = (int)write(channel, (const char *)data + at, piece);
            if (n <= 0) {
                result = -1;
                break;
            }
            at += (size_t)n;
        }
    }
    close(channel);
    return result;
}

// A PML string of the printer, its two-byte symbol set left off: 0, or -1 when the printer
// did not answer.
int printerText(const uint32_t *oid, int count, char (&text)[256])
{
    char answer[256];
    int n = pmlAccessGet(oid, count, 16, answer, sizeof answer - 1, kPmlTimeout, 0);
    if (n < 0)
        return -1;
    answer[n] = '\0';
    snprintf(text, sizeof text, "%s", n > 2 ? answer + 2 : "");
    return 0;
}

int peripheralUpgradeTask(int, int, int, int, int, int, int, int, int, int)
{
    // The configuration run has normally marked the transfer in progress already.
    goTftp.tcpTftpInit();
    for (int i = 0; i < kPeripheralTries; i++) {
        if (goTftp.tcpTftpPeripheralUpgrade() != -1)
            break;
        printf("tftpPeripheralUpgrade: peripheral upgrade failed\n");
    }
    // Ended before the transfer is let go: a run that takes it next starts a task of its own
    // rather than leave the stop to this one.
    peripheralTask = false;
    if (goTftp.tcpTftpStop() != 0)
        printf("tcpTftp::tcpTftpPeripheralUpgrade: tcpTftpStop returned ERROR\n");
    return 0;
}

} // namespace

int tcpTftp::tcpTftpCheckTcpStack()
{
    bool failed = false;
    uint32_t sys = word(cKeySuTCPState, 0);
    uint32_t ipv4 = word(mirlKeyTcpConfigTCPIPState, 0);
    uint32_t sessionOpen = word(mirlKeyTmSessionStatus, 1, &failed);
    if (failed)
        printf("Error: tcpTftpCheckTcpStack: getting tmSessionStatus from the data manager! at line %d\n", __LINE__);
    if (sys != 0 && ipv4 != 0 && sessionOpen == 0)
        return 1;
    int fd = open(NM_DEVICE_NAME, 0, 0);
    if (fd < 0)
        return 0;
    nmAddFilter(fd, cKeySuTCPState);
    nmAddFilter(fd, mirlKeyTcpConfigTCPIPState);
    nmAddFilter(fd, mirlKeyTmSessionStatus);
    // The state may have changed before the filters were in place.
    sys = word(cKeySuTCPState, 0);
    ipv4 = word(mirlKeyTcpConfigTCPIPState, 0);
    sessionOpen = word(mirlKeyTmSessionStatus, 1);
    int ready = 0;
    while (!ready) {
        if (sys != 0 && ipv4 != 0 && sessionOpen != 1) {
            ready = 1;
            break;
        }
        // Bounded, so that a stack that never comes does not hold the lease's task.
        fd_set rs;
        FD_ZERO(&rs);
        FD_SET(fd, &rs);
        struct timeval tv = {kStackWaitSeconds, 0};
        if (select(fd + 1, &rs, nullptr, nullptr, &tv) <= 0)
            break;
        NmRecord record;
        if (read(fd, (char *)&record, sizeof record) != (int)sizeof record)
            break;
        if (record.key == cKeySuTCPState)
            sys = record.value;
        else if (record.key == mirlKeyTcpConfigTCPIPState)
            ipv4 = record.value;
        else if (record.key == mirlKeyTmSessionStatus)
            sessionOpen = record.value;
        else
            break;
    }
    close(fd);
    return ready;
}

int tcpTftp::tcpTftpInit()
{
    int idle = 0;
    if (!inProgress.compare_exchange_strong(idle, 1))
        return TCP_TFTP_BUSY;
    dmSetUint32(mirlKeyTcpConfigTFTPInProgress, 1, 0);
    for (int i = 0; i < kStackTries; i++)
        if (tcpTftpCheckTcpStack() == 1)
            return 0;
    inProgress = 0;
    dmSetUint32(mirlKeyTcpConfigTFTPInProgress, 0, 0);
    return TCP_TFTP_BUSY;
}

int tcpTftp::tcpTftpStop()
{
    if (!inProgress)
        return 0;
    if (dataFd >= 0)
        close(dataFd);
    if (errorFd >= 0)
        close(errorFd);
    dataFd = errorFd = -1;
    inProgress = 0;
    if (dmSetUint32(mirlKeyTcpConfigTFTPInProgress, 0, 0) < 0)
        printf("dmSetUint32(mirlKeyTcpConfigTFTPInProgress)\n");
    return 0;
}

// A transfer error text: its warning, its syslog message, the session aborted.
int tcpTftp::transferError(const char *text)
{
    TftpCfgTransferError e = tftpCfgTransferError(tftpCfgErrorCode(text));
    warnText(e.warning, e.text);
    tmAbort(session);
    session = nullptr;
    return e.result;
}

void tcpTftp::applyLine(const TftpCfgLine *l)
{
    char line[TFTP_CFG_LINE_KEEP + 1], copy[TFTP_CFG_LINE_KEEP + 1];
    memcpy(line, l->text, sizeof line);
    memcpy(copy, l->text, sizeof copy);
    CommandLineEntry row;
    char *words[QVL_WORDS + 1] = {};
    int count = 0;
    int code = qvUtilTcpLineInterfaceParse(line, copy, &row, words, &count, QVL_IF_TFTP);
    // A line of no known command or of a secret is labelled by its first word alone.
    char label[TFTP_CFG_LABEL_MAX + 1];
    tftpCfgLabel(l, code != QVL_SET || secretKey(row.key), label);
    if (l->tooLong) {
        post(73, label);
        syslog(39, label);
    }
    if (code != QVL_SET) {
        report(tftpCfgParseOutcome(code), label);
        return;
    }
    int r;
    if (row.key == mirlKeyTcpConfigPeripheralUpgrade && !fwImageSignatureCheckAvailable())
        r = QVL_UPGRADE_UNCHECKED; // the printer's firmware would be streamed unchecked
    else
        r = qvUtilTcpLineInterfaceSet(nullptr, session, &row, words, count, QVL_IF_TFTP, 1, trapWork);
    report(tftpCfgApplyOutcome(r, row.key, qvUtilTcpPackageKeyCheck(&row) == 1), label);
}

int tcpTftp::tcpTftpStartSession()
{
    int error = 0;
    recording = false;
    session = tmOpenSession(kSession, &error);
    if (session == nullptr) {
        warnText(80, "Another config method in use.");
        return TCP_TFTP_NO_SESSION;
    }
    uint32_t initial = 0; // the parameter's initial value: "tftp-rw"
    tmSetValue(session, mirlKeyTcpConfigTftpParamAttr, &initial, sizeof initial, 0, 0);
    memset(fileName, 0, sizeof fileName);
    int r = tmGetValue(session, mirlKeyTcpConfigTFTPFileName, fileName, sizeof fileName, 0, 0);
    if (r < 0) {
        printf("tmGet(mirlKeyTcpConfigTFTPFileName) FAILED at line %d, retResult = 0x%x\n", __LINE__, (unsigned)r);
        tmAbort(session);
        return -1;
    }
    fileName[sizeof fileName - 1] = '\0';
    r = tmGetValue(session, mirlKeyTcpConfigTftpServerId, &server, sizeof server, 0, 0);
    if (r < 0) {
        printf("tmGet(mirlKeyTcpConfigTftpServerId) FAILED at line %d, retResult = 0x%x\n", __LINE__, (unsigned)r);
        tmAbort(session);
        return -1;
    }
    struct in_addr in;
    in.s_addr = server;
    inet_ntop(AF_INET, &in, serverText, sizeof serverText);
    if (fileName[0] == '\0') {
        printf("Filename is NULL! at line %d\n", __LINE__);
        tmAbort(session);
        return TCP_TFTP_NO_FILE;
    }
    if (server == 0) {
        printf("Tftp server is invalid: %s at line %d\n", serverText, __LINE__);
        tmAbort(session);
        return TCP_TFTP_NO_SERVER;
    }
    uint32_t address = 0;
    tmGetValue(session, mirlKeyTcpConfigIP, &address, sizeof address, 0, 0);
    if (applied.valid && applied.server == server && applied.address == address &&
        strcmp(applied.fileName, fileName) == 0) {
        // Applied already: this is the restart the file's own commit caused.
        printf("tcpTftp: %s from %s applied already for this lease\n", fileName, serverText);
        tmAbort(session);
        session = nullptr;
        postLeft();
        return TCP_TFTP_APPLIED;
    }
    applied.valid = false;
    leftCount = 0;
    recording = true;

    ZvTftpPeer peer;
    memset(&peer, 0, sizeof peer);
    peer.kind = TFTP_KIND_IPV4;
    snprintf(peer.u.name, sizeof peer.u.name, "%s", serverText);
    dataFd = errorFd = -1;
    if (zvTftpXfer(&peer, 0, fileName, "get", "ascii", &dataFd, &errorFd, 2, 15, -1) < 0 || dataFd < 0 || errorFd < 0) {
        printf("tcpTftpStartSession: ERROR calling tftpXfer function! at line %d\n", __LINE__);
        tmAbort(session);
        return TCP_TFTP_NO_TRANSFER;
    }

    fd_set rs;
    FD_ZERO(&rs);
    FD_SET(dataFd, &rs);
    FD_SET(errorFd, &rs);
    int top = dataFd > errorFd ? dataFd : errorFd;
    if (select(top + 1, &rs, nullptr, nullptr, nullptr) > 0 && FD_ISSET(errorFd, &rs) && !FD_ISSET(dataFd, &rs) &&
        readError(errorFd, receive, sizeof receive) > 0)
        return transferError(receive);

    TcpTrapWork work;
    qvUtilTcpInitTrapStruct(&work);
    trapWork = &work;
    bTelnetNovellConfigured = 0;
    TftpCfgLineReader reader;
    tftpCfgLineReaderInit(&reader);
    for (;;) {
        int n = (int)read(dataFd, receive, sizeof receive);
        if (n <= 0)
            break;
        tftpCfgLineFeed(&reader, (const uint8_t *)receive, (size_t)n, readerLine, this);
    }
    trapWork = nullptr;
    if (readError(errorFd, receive, sizeof receive) > 0) {
        // A file cut short applies nothing.
        transferError(receive);
        bTelnetNovellConfigured = 0;
        return TCP_TFTP_FILE_FAILED;
    }
    tftpCfgLineFinish(&reader, readerLine, this);
    int status = 0;
    r = tmCommit(session, &status);
    session = nullptr;
    if (r < 0) {
        printf("tcpTftpStartSession: ERROR calling tmCommit function! at line %d status = %d\n", __LINE__, status);
        bTelnetNovellConfigured = 0;
        return TCP_TFTP_COMMIT_FAILED;
    }
    applied.server = server;
    applied.address = address;
    memcpy(applied.fileName, fileName, sizeof applied.fileName);
    applied.valid = true;
    if (bTelnetNovellConfigured) {
        char name[33] = {};
        if (dmGetString(cKeyNwCfgUnitName, name, sizeof name, 0) >= 0)
            dmSetString(cKeyNwCfgUnitName, name, 0);
        bTelnetNovellConfigured = 0;
    }
    return 0;
}

int tcpTftp::tcpTftpTransferFile(const char *file, const char *mode)
{
    uint32_t address = 0;
    if (file == nullptr || file[0] == '\0' || dmGetIpAddr(mirlKeyTcpConfigTftpServerId, &address, 0) < 0 ||
        waitUntilBPReady() != 0)
        return -1;
    int channel = open(kPrintChannel, O_RDWR, 0);
    if (channel < 0)
        return -1;
    ZvTftpPeer peer;
    memset(&peer, 0, sizeof peer);
    peer.kind = TFTP_KIND_IPV4;
    struct in_addr in;
    in.s_addr = address;
    inet_ntop(AF_INET, &in, peer.u.name, sizeof peer.u.name);
    dataFd = errorFd = -1;
    if (zvTftpXfer(&peer, 0, file, "get", mode, &dataFd, &errorFd, 2, 30, -1) < 0 || dataFd < 0 || errorFd < 0) {
        close(channel);
        return TCP_TFTP_NO_TRANSFER;
    }
    ioctl(dataFd, RTOS_FIONBIO, 1);
    int result = 0;
    bool watchError = true;
    int pending = 0, at = 0;
    for (;;) {
        fd_set rs, ws;
        FD_ZERO(&rs);
        FD_ZERO(&ws);
        int top = channel;
        if (watchError)
            FD_SET(errorFd, &rs);
        if (pending == 0)
            FD_SET(dataFd, &rs);
        FD_SET(channel, &rs);
        if (pending > 0)
            FD_SET(channel, &ws);
        top = dataFd > top ? dataFd : top;
        top = errorFd > top ? errorFd : top;
        struct timeval tv = {2, 0};
        if (select(top + 1, &rs, &ws, nullptr, &tv) < 0) {
            result = -1;
            break;
        }
        if (watchError && FD_ISSET(errorFd, &rs)) {
            // Its own buffer: the end of the error connection may come while a piece of the
            // file still waits in receive.
            char error[sizeof receive];
            if (readError(errorFd, error, sizeof error) > 0) {
                printf("tcpTftp: %s", error);
                result = -1;
                break;
            }
            watchError = false;
        }
        if (FD_ISSET(channel, &rs)) {
            char dropped[512];
            read(channel, dropped, sizeof dropped); // the printer's answers are not wanted
        }
        if (pending == 0 && FD_ISSET(dataFd, &rs)) {
            int n = (int)read(dataFd, receive, sizeof receive);
            if (n == 0)
                break; // the whole file went to the printer
            if (n < 0) {
                if (errnoGet() == RTOS_EWOULDBLOCK)
                    continue;
                result = -1;
                break;
            }
            pending = n;
            at = 0;
        }
        if (pending > 0 && FD_ISSET(channel, &ws)) {
            int n = (int)write(channel, receive + at, (size_t)pending);
            if (n <= 0) {
                result = -1;
                break;
            }
            at += n;
            pending -= n;
        }
    }
    close(channel);
    return result;
}

int tcpTftp::tcpTftpUpgrade(const char *request)
{
    char copy[QVL_LINE_MAX + 1];
    snprintf(copy, sizeof copy, "%s", request != nullptr ? request : "");
    char *words[QVL_WORDS] = {};
    qvUtil_get_words(copy, words, QVL_WORDS, nullptr);
    struct in_addr address;
    if (words[0] == nullptr || inet_pton(AF_INET, words[0], &address) != 1)
        return TCP_TFTP_BAD_UPGRADE;
    if (!fwImageSignatureCheckAvailable()) {
        warnText(76, QVL_MSG_UPGRADE_UNCHECKED);
        return QVL_UPGRADE_UNCHECKED;
    }
    // The card's firmware download objects are not on this card: nothing can be handed over.
    warnText(80, "TFTP Local Error - firmware download not available");
    return TCP_TFTP_BAD_UPGRADE;
}

int tcpTftp::tcpTftpStartPeripheralUpgrade()
{
    uint8_t record[156] = {};
    if (dmGetStruct(mirlKeyTcpConfigPeripheralUpgrade, record, sizeof record, 0) < 0)
        return -1;
    record[sizeof record - 1] = '\0';
    if (record[89] == '\0')
        return -1;
    // The printer's firmware is never streamed to it unchecked.
    if (!fwImageSignatureCheckAvailable()) {
        warnText(76, QVL_MSG_UPGRADE_UNCHECKED);
        return -1;
    }
    bool idle = false;
    if (!peripheralTask.compare_exchange_strong(idle, true))
        return 0;
    if (taskSpawn("tPeripheralUpgrade", 70, 0, 8192, peripheralUpgradeTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1) {
        peripheralTask = false;
        return -1;
    }
    return 0;
}

int tcpTftp::fetchImage(const char *file, uint8_t **image, size_t *length)
{
    *image = nullptr;
    *length = 0;
    ZvTftpPeer peer;
    memset(&peer, 0, sizeof peer);
    peer.kind = TFTP_KIND_IPV4;
    struct in_addr in;
    in.s_addr = dmGetIpAddrOr(mirlKeyTcpConfigTftpServerId, 0, 0);
    inet_ntop(AF_INET, &in, peer.u.name, sizeof peer.u.name);
    dataFd = errorFd = -1;
    if (in.s_addr == 0 || zvTftpXfer(&peer, 0, file, "get", "octet", &dataFd, &errorFd, 2, 30, -1) < 0 || dataFd < 0 ||
        errorFd < 0)
        return TCP_TFTP_NO_TRANSFER;
    int result = 0;
    size_t room = 0;
    for (;;) {
        int n = (int)read(dataFd, receive, sizeof receive);
        if (n <= 0)
            break;
        if (*length + (size_t)n > room) {
            size_t more = room == 0 ? 65536 : room * 2;
            uint8_t *grown = more <= kPeripheralImageMax ? (uint8_t *)realloc(*image, more) : nullptr;
            if (grown == nullptr) {
                warnText(80, "TFTP Local Error - printer image too large");
                result = TCP_TFTP_IMAGE_REFUSED;
                break;
            }
            *image = grown;
            room = more;
        }
        memcpy(*image + *length, receive, (size_t)n);
        *length += (size_t)n;
    }
    // A transfer that ended with an error text gave no image.
    if (result == 0 && readError(errorFd, receive, sizeof receive) > 0) {
        printf("tcpTftp: %s", receive);
        result = -1;
    }
    close(dataFd);
    close(errorFd);
    dataFd = errorFd = -1;
    if (result != 0) {
        free(*image);
        *image = nullptr;
        *length = 0;
    }
    return result;
}

int tcpTftp::tcpTftpPeripheralUpgrade()
{
    uint8_t record[156] = {};
    int r = dmGetStruct(mirlKeyTcpConfigPeripheralUpgrade, record, sizeof record, 0);
    if (r < 0) {
        printf("tcpTftp::tcpTftpPeripheralUpgrade: qvDataGet returned %d\n", r);
        return -1;
    }
    record[sizeof record - 1] = '\0';
    const char *model = (const char *)record, *version = (const char *)record + 80, *file = (const char *)record + 89;
    if (file[0] == '\0')
        return 0;
    if (waitUntilBPReady() != 0) {
        printf("tcpTftp::tcpTftpPeripheralUpgrade: waitUntilBPReady returned ERROR\n");
        return -1;
    }
    char text[256];
    if (printerText(kPrinterModel, 4, text) != 0) {
        printf("tcpTftp::tcpTftpPeripheralUpgrade: pmlAccessGet returned ERROR\n");
        return -1;
    }
    if (model[0] != '\0' && strncmp(text, model, strlen(model)) != 0)
        return 0; // another printer's firmware
    if (printerText(kPrinterVersion, 4, text) != 0) {
        printf("tcpTftp::tcpTftpPeripheralUpgrade: pmlAccessGet returned ERROR\n");
        return -1;
    }
    if (version[0] != '\0' && strncmp(text, version, strlen(version)) == 0)
        return 0; // current already
    // The whole image is checked before any of it reaches the printer.
    uint8_t *image = nullptr;
    size_t length = 0;
    r = fetchImage(file, &image, &length);
    if (r != 0)
        return r == TCP_TFTP_NO_TRANSFER ? -1 : r;
    if (fwImageSignatureCheck(image, length) != 0) {
        free(image);
        char message[160];
        snprintf(message, sizeof message, "Upgrade refused: the firmware image signature is not valid - %s", file);
        warnText(76, message);
        return TCP_TFTP_IMAGE_REFUSED;
    }
    printf("tcpTftp: %s checked, %u bytes to the printer\n", file, (unsigned)length);
    r = toPrinter(image, length);
    free(image);
    return r;
}

extern "C" {

int tcpTftpConfig(void)
{
    // a run that finds another in progress leaves that run's warnings alone
    int r = goTftp.tcpTftpInit();
    if (r != 0)
        return r;
    statusClearRange(kWarn, 71, 81, 0);
    r = goTftp.tcpTftpStartSession();
    goTftp.tcpTftpStop();
    if (r == TCP_TFTP_APPLIED)
        return 0;
    if (r != 0 || goTftp.tcpTftpInit() != 0)
        return r;
    char upgrade[QVL_LINE_MAX + 1] = {};
    if (dmGetString(mirlKeyTcpConfigUpgrade, upgrade, sizeof upgrade, 0) >= 0 && upgrade[0] != '\0')
        goTftp.tcpTftpUpgrade(upgrade);
    char parameters[80] = {};
    if (dmGetString(mirlKeyTcpConfigParmFile, parameters, sizeof parameters, 0) >= 0 && parameters[0] != '\0' &&
        goTftp.tcpTftpTransferFile(parameters, "ascii") != 0)
        printf("tcpTftp: the parameter file %s did not reach the printer\n", parameters);
    // A running printer firmware task ends the transfer itself.
    if (goTftp.tcpTftpStartPeripheralUpgrade() != 0)
        goTftp.tcpTftpStop();
    return 0;
}

void tcpTftpConnect(void)
{
    applied.valid = false; // a new start fetches the file again
    tcpTftpConfigConnect(tcpTftpConfig);
}

int tRegisterIPsecTftpService(void)
{
    PmService service;
    memset(&service, 0, sizeof service);
    pmSetSimpleService(&service, "TFTP", 1, 69, 69, 17, PM_SOURCE_FIRMWARE, 37);
    return pmRegisterService(&service);
}

} // extern "C"
