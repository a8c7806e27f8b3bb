// The network status reporter "tCTMD": the printer's table of the card's protocols (PML
// 1.6.1 and the rows of 1.6.3.1), written at start-up and rewritten cell by cell when the keys
// of the protocols' states change.
#include "pmlStatus.h"

#include <initializer_list>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "dmKeys01.h"
#include "dmKeys02.h"
#include "dmKeys03.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmLib.h"
#include "nmLib.h"
#include "pmlAccess.h"
#include "lmLib.h"
#include "vslTaskLib.h"

namespace {

constexpr const char *kRequestChannel = "/dev/vude/pmlRequest.0";
constexpr int kLargestDatagram = 8705;
constexpr int kMaxDatagram = 1500;
constexpr uint32_t kWritableWait = 35000000; // microseconds
constexpr uint32_t kStartUpReplyWait = 240000000;
constexpr uint32_t kReplyWait = 15000000;
constexpr uint32_t kPollUs = 100000; // host: the loops look for ctmStop ten times a second
constexpr uint32_t kLogModule = 0x000A0000u; // the SNMP agent's log module

// The objects written, by index: 1.6.1 and the columns 2 to 7 of 1.6.3.1.
const uint32_t kObjects[7][5] = {{1, 6, 1},       {1, 6, 3, 1, 2}, {1, 6, 3, 1, 3}, {1, 6, 3, 1, 4},
                                 {1, 6, 3, 1, 5}, {1, 6, 3, 1, 6}, {1, 6, 3, 1, 7}};
enum Column { kCards = 0, kProtocol = 1, kState = 3, kOne = 4, kColumn6 = 5, kText = 6 };
constexpr int kColumnId = 5;

void logFatal(const char *text)
{
    lmcLog(LM_LEVEL_FATAL, kLogModule, __FILE__, __LINE__, kLogModule, 0, 0, "%s", text);
}

volatile int ctmInit = 0;
volatile int g_stop = 0;
volatile int g_running = 0;

// Row numbers given at start-up (0: the protocol has no row).
struct Rows {
    uint32_t novell, dlc, tcp, atalk1, atalk2, ftp, direct, ipp;
} g_rows;

bool readable(uint32_t key)
{
    uint32_t v = 0;
    return dmGetUint32(key, &v, 0) >= 0;
}

// Waits on one descriptor: 1 ready, 0 timed out, -1 failed. With `us` 0 it waits until ready
// or ctmStop.
int waitFor(int fd, bool forWrite, uint32_t us)
{
    uint32_t left = us;
    for (;;) {
        uint32_t step = us == 0 || left > kPollUs ? kPollUs : left;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        struct timeval tv = {0, (suseconds_t)step};
        int n = select(fd + 1, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &tv);
        if (n < 0)
            return -1;
        if (n > 0 && FD_ISSET(fd, &set))
            return 1;
        if (g_stop)
            return 0;
        if (us != 0) {
            left -= step;
            if (left == 0)
                return 0;
        }
    }
}

} // namespace

extern "C" int stateCheck(int readResult, uint32_t value, uint32_t *state, uint32_t key)
{
    bool enabled = readResult >= 0 && (key == cKeyTcpAppIPPCtrl ? value >= 1 && value <= 3 : value == 1);
    *state = enabled ? 3 : 4;
    return 0;
}

extern "C" int ctmSet(int channel, int index, uint32_t instance, int idLength, int type, const void *value,
                      int valueLength)
{
    if (index < 0 || index > 6 || idLength < 1 || idLength > 5)
        return -1;
    pmlExchangeBegin();
    int fd = open(kRequestChannel, O_RDWR, 0);
    if (fd < 0) {
        pmlExchangeEnd();
        return -1;
    }
    int result = -1;
    uint8_t buffer[kMaxDatagram];
    // the writable wait is bounded like the access calls' (35 s)
    if (waitFor(fd, true, kWritableWait) > 0) {
        int size = ioctl(fd, kLargestDatagram, 0);
        if (size <= 0 || size > kMaxDatagram)
            size = kMaxDatagram;
        PmlRequest request;
        memset(&request, 0, sizeof request);
        request.command = PML_SET;
        request.outcome = (uint8_t)channel;
        memcpy(request.oid, kObjects[index], (size_t)idLength * 4);
        request.oidLength = idLength;
        if (instance != 0)
            request.oid[request.oidLength++] = instance;
        request.type = (uint8_t)type;
        request.value = (void *)value;
        request.valueLength = valueLength;
        request.timeout = kReplyWait;
        int length = pmlEncode(&request, buffer, size);
        if (length > 0 && waitFor(fd, true, kReplyWait) > 0 && write(fd, buffer, (size_t)length) == (ssize_t)length &&
            waitFor(fd, false, ctmInit == 0 ? kStartUpReplyWait : kReplyWait) > 0) {
            ssize_t n = read(fd, buffer, (size_t)size);
            PmlRequest reply;
            memset(&reply, 0, sizeof reply);
            uint8_t room[kMaxDatagram];
            reply.value = room;
            reply.valueCapacity = sizeof room;
            if (n > 0 && pmlDecode(buffer, (int)n, &reply) == 0 &&
                (reply.outcome == PML_OK || reply.outcome == PML_OK_NEAREST))
                result = 0;
        }
    }
    close(fd);
    pmlExchangeEnd();
    return result;
}

extern "C" int setInt(int channel, int index, uint32_t instance, int idLength, int type, uint32_t number,
                      int valueLength)
{
    if (ctmSet(channel, index, instance, idLength, type, &number, valueLength) == 0)
        return 0;
    return ctmSet(channel, index, instance, idLength, type, &number, valueLength);
}

extern "C" int setString(int channel, int index, uint32_t instance, int idLength, int type, const char *text,
                         int length)
{
    if (ctmSet(channel, index, instance, idLength, type, text, length) == 0)
        return 0;
    return ctmSet(channel, index, instance, idLength, type, text, length);
}

extern "C" int novellChannelInfo(int channel)
{
    uint32_t mode = 0;
    if (g_rows.novell == 0 || dmGetUint32(cKeyNwCfgOperatingMode, &mode, 0) < 0)
        return 0;
    setInt(channel, kProtocol, g_rows.novell, kColumnId, PML_ENUMERATION, mode == 2 ? 9 : 10, 4);
    char text[80] = "";
    char server[33] = "";
    uint32_t number = 0;
    if (mode == 2 && dmGetString(cKeyNwCfgSNMP_RPTRSvrName, server, sizeof server, 0) >= 0 &&
        dmGetUint32(cKeyNwCfgSNMP_RPTRNum, &number, 0) >= 0)
        snprintf(text, sizeof text, "Pserver=%s Printer=%i", server, (int)number);
    setString(channel, kText, g_rows.novell, kColumnId, PML_BINARY, text, (int)strlen(text));
    return 0;
}

extern "C" int registerNotification(int fd, uint32_t key, const char *name)
{
    (void)name; // for the reader
    return fd >= 0 ? ioctl(fd, FIONMADDFILTER, (int)key) : -1;
}

extern "C" int checkBpState(void)
{
    int fd = open(NM_DEVICE_NAME, 0, 0);
    if (fd >= 0)
        registerNotification(fd, cKeyBpState, "cKeyBpState");
    uint32_t state = 0;
    while (!g_stop && (dmGetUint32(cKeyBpState, &state, 0) < 0 || state != 4)) {
        if (fd < 0) {
            taskDelay(1);
            continue;
        }
        if (waitFor(fd, false, 0) > 0) {
            NmRecord change;
            if (read(fd, &change, sizeof change) < 0)
                taskDelay(1);
        }
    }
    if (fd >= 0)
        close(fd);
    return g_stop ? -1 : 0;
}

namespace {

void writeState(int channel, uint32_t row, uint32_t key)
{
    if (row == 0)
        return;
    uint32_t value = 0, state = 4;
    int r = dmGetUint32(key, &value, 0);
    stateCheck(r, value, &state, key);
    setInt(channel, kState, row, kColumnId, PML_ENUMERATION, state, 4);
}

void writeAtalkColumn6(int channel)
{
    uint32_t status = 0;
    if (g_rows.atalk1 == 0 || dmGetUint32(cKeyNetAtalkCanlStat, &status, 0) < 0)
        return;
    setInt(channel, kColumn6, g_rows.atalk1, kColumnId, PML_SIGNED_INTEGER, status, 4);
    setInt(channel, kColumn6, g_rows.atalk2, kColumnId, PML_SIGNED_INTEGER, status, 4);
}

void writeAtalkText(int channel)
{
    char name[34] = "";
    if (g_rows.atalk1 == 0 || dmGetString(cKeyNetAtalkName, name, sizeof name, 0) < 0)
        return;
    char text[48];
    snprintf(text, sizeof text, "Name=%s", name);
    setString(channel, kText, g_rows.atalk1, kColumnId, PML_BINARY, text, (int)strlen(text));
    setString(channel, kText, g_rows.atalk2, kColumnId, PML_BINARY, text, (int)strlen(text));
}

// Protocol number, state, 1 and 4 of a plain row.
void writeRow(int channel, uint32_t row, uint32_t protocol, uint32_t stateKey)
{
    if (row == 0)
        return;
    setInt(channel, kProtocol, row, kColumnId, PML_ENUMERATION, protocol, 4);
    if (stateKey != 0) {
        writeState(channel, row, stateKey);
    } else {
        setInt(channel, kState, row, kColumnId, PML_ENUMERATION, 3, 4);
    }
    setInt(channel, kOne, row, kColumnId, PML_SIGNED_INTEGER, 1, 4);
    setInt(channel, kColumn6, row, kColumnId, PML_SIGNED_INTEGER, 4, 4);
}

void changed(int channel, uint32_t key)
{
    if (key == cKeySuNOVState) {
        writeState(channel, g_rows.novell, key);
        dmIncrement(cKeySuNOVStateAck, 1, 0);
    } else if (key == cKeySuDLCState) {
        writeState(channel, g_rows.dlc, key);
        dmIncrement(cKeySuDLCStateAck, 1, 0);
    } else if (key == cKeySuTCPState) {
        writeState(channel, g_rows.tcp, key);
        dmIncrement(cKeySuTCPStateAck, 1, 0);
    } else if (key == cKeySuATKState) {
        writeState(channel, g_rows.atalk1, key);
        writeState(channel, g_rows.atalk2, key);
        dmIncrement(cKeySuATKStateAck, 1, 0);
    } else if (key == cKeyNetAtalkCanlStat) {
        writeAtalkColumn6(channel);
    } else if (key == cKeyNetAtalkName) {
        writeAtalkText(channel);
    } else if (key == cKeyTcpAppFTPCtrl) {
        writeState(channel, g_rows.ftp, key);
    } else if (key == cKeyTcpAppIPPCtrl) {
        writeState(channel, g_rows.ipp, key);
    } else if (key == cKeyNwCfgOperatingMode || key == cKeyNwCfgSNMP_RPTRSvrName || key == cKeyNwCfgSNMP_RPTRNum) {
        novellChannelInfo(channel);
    }
}

} // namespace

extern "C" int CTMBody(int channel)
{
    g_running = 1;
    ctmInit = 0;
    memset(&g_rows, 0, sizeof g_rows);
    uint32_t type = 0;
    int fd = -1;
    uint32_t cards = 0;
    bool novell = readable(cKeyNwCfgQServerPrint) || readable(cKeyNwCfgRPrinterPrint);
    bool dlc = readable(cKeySuDLCPkgState), atalk = readable(cKeyAppleTalkPkgState);
    bool ftp = readable(cKeySuFtpPkgState), ipp = readable(cKeyPkgPrintIpp);
    bool direct = readable(cKeyNwCfgDirectPrint);
    if (dmGetUint32(cKeyBpType, &type, 0) < 0 || (type != 3 && type != 5))
        goto end;
    fd = open(NM_DEVICE_NAME, 0, 0);
    if (fd < 0)
        logFatal("Unable to open a file to Notification Manager");
    if (novell) {
        registerNotification(fd, cKeyNwCfgOperatingMode, "cKeyNwCfgOperatingMode");
        registerNotification(fd, cKeySuNOVState, "cKeySuNOVState");
        registerNotification(fd, cKeyNwCfgSNMP_RPTRSvrName, "cKeyNwCfgSNMP_RPTRSvrName");
        registerNotification(fd, cKeyNwCfgSNMP_RPTRNum, "cKeyNwCfgSNMP_RPTRNum");
    }
    if (dlc)
        registerNotification(fd, cKeySuDLCState, "cKeySuDLCState");
    registerNotification(fd, cKeySuTCPState, "cKeySuTCPState");
    if (atalk) {
        registerNotification(fd, cKeySuATKState, "cKeySuATKState");
        registerNotification(fd, cKeyNetAtalkCanlStat, "cKeyNetAtalkCanlStat");
        registerNotification(fd, cKeyNetAtalkName, "cKeyNetAtalkName");
    }
    if (ftp)
        registerNotification(fd, cKeyTcpAppFTPCtrl, "cKeyTcpAppFTPCtrl");
    if (ipp)
        registerNotification(fd, cKeyTcpAppIPPCtrl, "cKeyTcpAppIPPCtrl");
    if (checkBpState() < 0)
        goto end;
    if (dmGetUint32(cKeyBpNumPrintChannelsMapped, &cards, 0) < 0 ||
        setInt(channel, kCards, 0, 3, PML_SIGNED_INTEGER, cards, 4) < 0)
        goto end;
    {
        uint32_t row = 0;
        if (novell)
            g_rows.novell = ++row;
        if (dlc)
            g_rows.dlc = ++row;
        g_rows.tcp = ++row;
        if (atalk) {
            g_rows.atalk1 = ++row;
            g_rows.atalk2 = ++row;
        }
        if (ftp)
            g_rows.ftp = ++row;
        if (direct)
            g_rows.direct = ++row;
        if (ipp)
            g_rows.ipp = ++row;
    }
    if (g_rows.novell != 0) {
        writeState(channel, g_rows.novell, cKeySuNOVState);
        setInt(channel, kOne, g_rows.novell, kColumnId, PML_SIGNED_INTEGER, 1, 4);
        setInt(channel, kColumn6, g_rows.novell, kColumnId, PML_SIGNED_INTEGER, 4, 4);
        novellChannelInfo(channel);
    }
    writeRow(channel, g_rows.dlc, 15, cKeySuDLCState);
    writeRow(channel, g_rows.tcp, 38, cKeySuTCPState);
    if (g_rows.atalk1 != 0) {
        for (uint32_t row : {g_rows.atalk1, g_rows.atalk2})
            setInt(channel, kProtocol, row, kColumnId, PML_ENUMERATION, 7, 4);
        writeState(channel, g_rows.atalk1, cKeySuATKState);
        writeState(channel, g_rows.atalk2, cKeySuATKState);
        for (uint32_t row : {g_rows.atalk1, g_rows.atalk2})
            setInt(channel, kOne, row, kColumnId, PML_SIGNED_INTEGER, 1, 4);
        writeAtalkColumn6(channel);
        writeAtalkText(channel);
    }
    writeRow(channel, g_rows.ftp, 13, cKeyTcpAppFTPCtrl);
    writeRow(channel, g_rows.direct, 41, 0);
    writeRow(channel, g_rows.ipp, 1, cKeyTcpAppIPPCtrl);
    ctmInit = 1;
    while (!g_stop) {
        if (fd < 0) {
            taskDelay(10); // no change records: nothing to wait for but the stop
            continue;
        }
        if (waitFor(fd, false, 0) <= 0)
            continue;
        NmRecord change;
        if (read(fd, &change, sizeof change) != (ssize_t)sizeof change)
            continue;
        changed(channel, change.key);
    }
end:
    if (fd >= 0)
        close(fd);
    g_running = 0;
    return 0;
}

namespace {
int ctmEntry(int channel, int, int, int, int, int, int, int, int, int) { return CTMBody(channel); }
} // namespace

extern "C" int CTM(void)
{
    g_stop = 0;
    int tid = taskSpawn("tCTMD", 70, 0, 8000, ctmEntry, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (tid == -1 || tid == 0) {
        logFatal("Unable to create tCTMDaemon");
        return -1;
    }
    return 0;
}

extern "C" void ctmStop(void) { g_stop = 1; }
extern "C" int ctmRunning(void) { return g_running; }
extern "C" int ctmStarted(void) { return ctmInit; }
