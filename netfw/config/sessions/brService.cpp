// The configuration backup and restore service on 127.0.0.1:10110 ("Backup Restore").
//
// One connection at a time. BACKUP and EXPORT send the backup file; RESTORE and IMPORT receive
// one, check it and merge its persistence image with the present one, keeping the keys of the
// command's exception list from the present configuration; the merged image takes effect at
// the next start. Only peers on the card itself are served. The identity key goes into a file
// only while its export is permitted (mirlKeySSLCanExportPrivateKey = 1); every secret (the administrator
// password, the SNMP set community, what the security services mark) is blanked in the file,
// and neither RESTORE nor IMPORT ever takes a secret or the debug execution mode from a file.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <sys/select.h>

#include "brImage.h"
#include "brLib.h"
#include "dmLib.h"
#include "iosLib.h"
#include "mirlCrc.h"
#include "qvApi.h"
#include "vslTaskLib.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys0C.h"
#include "dmKeys33.h"
#include "dmKeys43.h"
#include "dmKeys47.h"
#include "dmKeys50.h"
#include "dmKeys52.h"
#include "dmKeys56.h"
#include "dmKeys60.h"
#include "vslBytes.h"

namespace {

enum State {
    kDown = 0,
    kListening = 1,
    kConnected = 2,
    kBuilding = 3,
    kSending = 4,
    kSent = 5,
    kPreparing = 6,
    kReceiving = 7,
    kReplying = 8,
    kReplied = 9,
};

struct Service {
    int listener = -1;
    int connection = -1;
    int events = -1;
    uint8_t *buffer = nullptr;
    uint32_t remaining = 0;
    uint32_t done = 0;
    uint8_t request[8] = {};
    uint8_t status = 0;
    int state = kDown;
};
Service g_br;
bool g_brStarted;

uint32_t fileCrc(uint8_t *file)
{
    putLe32(file + offsetof(brFileHeader, crc), 0);
    uint32_t value = 0, count = 0;
    crcbuf(file, BR_FILE_SIZE, &value, &count);
    return value;
}

// ---- connection

void closeSocket(int *s)
{
    if (*s >= 0)
        qvBSDClose(*s);
    *s = -1;
}

void endConnection()
{
    closeSocket(&g_br.connection);
    free(g_br.buffer);
    g_br.buffer = nullptr;
    g_br.state = g_br.listener >= 0 ? kListening : kDown;
}

bool sendAll(const void *data, int length)
{
    const uint8_t *p = (const uint8_t *)data;
    while (length > 0) {
        int n = qvBSDSend(g_br.connection, p, length, 0);
        if (n <= 0)
            return false;
        p += n;
        length -= n;
    }
    return true;
}

bool recvAll(void *data, int length)
{
    uint8_t *p = (uint8_t *)data;
    while (length > 0) {
        int n = qvBSDRecv(g_br.connection, p, length, 0);
        if (n <= 0)
            return false;
        p += n;
        length -= n;
    }
    return true;
}

bool sendRestoreReply(uint8_t status)
{
    uint8_t reply[8] = {1,      (uint8_t)(g_br.request[1] + 1),
                        status, (uint8_t)(status == BR_STATUS_DONE || status == BR_STATUS_STORE_FAILED ? 1 : 0),
                        0,      0,
                        0,      0};
    return sendAll(reply, sizeof reply);
}

uint32_t chunkSize(uint32_t remaining)
{
    uint32_t n = remaining < (uint32_t)BR_CHUNK ? remaining : (uint32_t)BR_CHUNK;
    if (n > 3)
        n &= ~3u;
    return n;
}

// ---- the backup file

bool exportPermitted()
{
    uint32_t v = 0;
    return dmGetUint32(mirlKeySSLCanExportPrivateKey, &v, 0) >= 0 && v == 1;
}

// One security item at p (4-byte key, 4-byte length, the bytes); returns its size.
uint32_t putItem(uint8_t *p, uint32_t key)
{
    putLe32(p, key);
    int n = qvDataGet(key, QV_DATA_UNICODE, p + 8, (int)BR_ITEM_SIZE);
    if (n < 0 || n > (int)BR_ITEM_SIZE || p[8] == 0) {
        memset(p + 8, 0, BR_ITEM_SIZE);
        n = 0;
    }
    putLe32(p + 4, (uint32_t)n);
    return 8 + (uint32_t)n;
}

void buildFile(uint8_t *f)
{
    memset(f, 0, BR_FILE_SIZE);
    exportDm(f + BR_IMAGE_OFFSET);
    brBlankSecrets(f + BR_IMAGE_OFFSET);

    brFileHeader h;
    memset(&h, 0, sizeof h);
    h.fileVersion = 2;
    uint8_t scratch[64];
    memset(scratch, 0, sizeof scratch);
    if (dmGetStruct(cKeyFpFactoryAddress, scratch, sizeof scratch, 0) >= 0)
        memcpy(h.mac, scratch, sizeof h.mac);
    memset(scratch, 0, sizeof scratch);
    if (dmGetString(mirlKeySuFwRev, (char *)scratch, sizeof scratch, 0) >= 0)
        memcpy(h.fwRev, scratch, sizeof h.fwRev);
    memset(scratch, 0, sizeof scratch);
    if (dmGetString(mirlKeySuPartNum, (char *)scratch, sizeof scratch, 0) >= 0)
        memcpy(h.partNum, scratch, sizeof h.partNum);
    h.imageType = 1;

    int n = qvDataGet(mirlKeyTLSTrustedCACertificate, QV_DATA_UNICODE, f + BR_CA_OFFSET, (int)BR_ITEM_SIZE);
    if (n < 0)
        memset(f + BR_CA_OFFSET, 0, BR_ITEM_SIZE);

    if (!secUtils_PrivateKeyWithTPM() && secUtils_verifyItemExists(mirlKeySSLCertificate, BR_ITEM_SIZE) == 1 &&
        secUtils_verifyItemExists(mirlKeySSLKeys, BR_ITEM_SIZE) == 1 && exportPermitted()) {
        uint8_t *p = f + BR_ITEMS_OFFSET;
        p += putItem(p, mirlKeySSLCertificate);
        putItem(p, mirlKeySSLKeys);
        h.certInfo = 1;
    }
    memcpy(f, &h, sizeof h);
    putLe32(f + offsetof(brFileHeader, crc), fileCrc(f));
}

// ---- restore

void printHeader(const brFileHeader &h)
{
    char rev[13], part[9];
    memcpy(rev, h.fwRev, 12);
    rev[12] = '\0';
    memcpy(part, h.partNum, 8);
    part[8] = '\0';
    printf("\n ----------Backup file header info------------------\n");
    printf("\tFile version\t\t\t\t\t  = 0x%x\n", h.fileVersion);
    printf("\tMAC address \t\t\t\t\t  = %x:%x:%x:%x:%x:%x\n", h.mac[0], h.mac[1], h.mac[2], h.mac[3], h.mac[4],
           h.mac[5]);
    printf("\tFirmware Version\t\t\t\t  = %s\n", rev);
    printf("\tJ number\t\t\t\t\t\t  = %s\n", part);
    printf("\tCERT INFO 0x1->yes/0x0->No\t\t  = 0x%x\n", h.certInfo);
    printf("\tIMAGE TYPE 0x1->WIRED/0x0->WIFI   = 0x%x\n", h.imageType);
    printf(" ---------------------------------------------------\n");
}

bool writeSecurityItems(const uint8_t *f)
{
    bool ok = true;
    uint32_t p = BR_ITEMS_OFFSET;
    for (int k = 0; k < 2; k++) {
        uint32_t key = getLe32(f + p), length = getLe32(f + p + 4);
        if (length > BR_ITEM_SIZE || p + 8 + length > BR_FILE_SIZE)
            return false;
        if (length != 0 && (key == mirlKeySSLCertificate || key == mirlKeySSLKeys) &&
            qvDataSet(key, QV_DATA_UNICODE, f + p + 8, (int)length) != 0)
            ok = false;
        p += 8 + length;
    }
    return ok;
}

uint8_t finishRestore()
{
    uint8_t *f = g_br.buffer;
    uint32_t stored = getLe32(f + offsetof(brFileHeader, crc));
    if (fileCrc(f) != stored)
        return BR_STATUS_CRC;
    brFileHeader h;
    memcpy(&h, f, sizeof h);
    printHeader(h);
    if (h.imageType != 1)
        return BR_STATUS_IMAGE_TYPE;
    if (h.fileVersion != 2)
        return BR_STATUS_FILE_VERSION;
    char part[64];
    memset(part, 0, sizeof part);
    if (dmGetString(mirlKeySuPartNum, part, sizeof part, 0) < 0 || memcmp(part, h.partNum, 8) != 0)
        return BR_STATUS_IMAGE_TYPE;

    uint8_t *present = (uint8_t *)calloc(1, BR_IMAGE_SIZE);
    uint8_t *out = (uint8_t *)calloc(1, BR_IMAGE_SIZE);
    if (present == nullptr || out == nullptr) {
        free(present);
        free(out);
        return BR_STATUS_NO_MEMORY;
    }
    bool restore = g_br.request[1] == BR_RESTORE;
    bool items = h.certInfo != 0 && !secUtils_PrivateKeyWithTPM();
    exportDm(present);
    bool ok = brMergeImages(present, f + BR_IMAGE_OFFSET, out, restore, items) != 0;
    if (ok)
        ok = importDm(out, BR_IMAGE_SIZE) == 0;
    free(present);
    free(out);
    if (restore && items && !writeSecurityItems(f))
        ok = false;
    if (f[BR_CA_OFFSET] != 0 &&
        qvDataSet(mirlKeyTLSTrustedCACertificate, QV_DATA_UNICODE, f + BR_CA_OFFSET, (int)BR_ITEM_SIZE) != 0)
        ok = false;
    return ok ? BR_STATUS_DONE : BR_STATUS_STORE_FAILED;
}

// States 6 to 8.
void tcp_transfer_restore()
{
    switch (g_br.state) {
    case kPreparing: {
        uint8_t status = BR_STATUS_DONE;
        uint32_t announced = getBe32(g_br.request + 4);
        if (g_br.request[0] != 1)
            status = BR_STATUS_PROTOCOL;
        else if ((g_br.buffer = (uint8_t *)calloc(1, BR_FILE_SIZE)) == nullptr)
            status = BR_STATUS_NO_MEMORY;
        else if (announced > BR_FILE_SIZE)
            status = BR_STATUS_LENGTH;
        if (status != BR_STATUS_DONE) {
            sendRestoreReply(status);
            endConnection();
            return;
        }
        g_br.remaining = announced;
        g_br.done = 0;
        g_br.state = kReceiving;
        if (announced == 0) {
            g_br.status = finishRestore();
            g_br.state = kReplying;
        }
        return;
    }
    case kReceiving: {
        int n = qvBSDRecv(g_br.connection, g_br.buffer + g_br.done, (int)chunkSize(g_br.remaining), 0);
        if (n <= 0) {
            endConnection();
            return;
        }
        g_br.done += (uint32_t)n;
        g_br.remaining -= (uint32_t)n;
        if (g_br.remaining == 0) {
            g_br.status = finishRestore();
            g_br.state = kReplying;
        }
        return;
    }
    case kReplying:
        free(g_br.buffer);
        g_br.buffer = nullptr;
        if (!sendRestoreReply(g_br.status)) {
            endConnection();
            return;
        }
        g_br.state = kReplied;
        return;
    default: return;
    }
}

void onRequest()
{
    if (!recvAll(g_br.request, sizeof g_br.request)) {
        endConnection();
        return;
    }
    switch (g_br.request[1]) {
    case BR_BACKUP:
        printf("\n **** Called BACKUP **** \n");
        g_br.state = kBuilding;
        break;
    case BR_EXPORT:
        printf("\n **** Called EXPORT **** \n");
        g_br.state = kBuilding;
        break;
    case BR_RESTORE:
        printf("\n **** Called RESTORE **** \n");
        g_br.state = kPreparing;
        break;
    case BR_IMPORT:
        printf("\n **** Called IMPORT **** \n");
        g_br.state = kPreparing;
        break;
    default: break;
    }
}

void onBuild()
{
    g_br.buffer = (uint8_t *)malloc(BR_FILE_SIZE);
    if (g_br.buffer == nullptr) {
        endConnection();
        return;
    }
    buildFile(g_br.buffer);
    uint8_t reply[8] = {1, (uint8_t)(g_br.request[1] + 1), 0, 0, 0, 0, 0, 0};
    putBe32(reply + 4, BR_FILE_SIZE);
    if (!sendAll(reply, sizeof reply)) {
        endConnection();
        return;
    }
    g_br.remaining = BR_FILE_SIZE;
    g_br.done = 0;
    g_br.state = kSending;
}

void onSend()
{
    if (g_br.remaining == 0) {
        free(g_br.buffer);
        g_br.buffer = nullptr;
        g_br.state = kSent;
        return;
    }
    uint32_t n = chunkSize(g_br.remaining);
    if (!sendAll(g_br.buffer + g_br.done, (int)n)) {
        endConnection();
        return;
    }
    g_br.done += n;
    g_br.remaining -= n;
}

void onAccept()
{
    struct rtos_sockaddr_storage from;
    memset(&from, 0, sizeof from);
    int length = (int)sizeof from;
    int s = qvBSDAccept(g_br.listener, (struct sockaddr *)&from, &length);
    if (s < 0)
        return;
    // Bound to loopback; a peer from anywhere else is never served.
    const struct rtos_sockaddr_in *peer = (const struct rtos_sockaddr_in *)&from;
    if (from.ss_family != RTOS_AF_INET || (ntohl(peer->sin_addr.s_addr) >> 24) != 127) {
        qvBSDClose(s);
        return;
    }
    g_br.connection = s;
    g_br.state = kConnected;
}

void onStackState()
{
    qvEvent_t e;
    if (qvNgEventRead(g_br.events, &e) <= 0)
        return;
    if (e.key != mirlKeyTcpConfigTCPIPState)
        return;
    endConnection();
    if (e.value == 1) {
        if (init_listen_sock(&g_br.listener, 1) != 0)
            g_br.state = -1;
        else
            g_br.state = kListening;
    } else {
        closeSocket(&g_br.listener);
        g_br.state = kDown;
    }
}

int brTask(int, int, int, int, int, int, int, int, int, int) { return tcp_transfer(); }

} // namespace

extern "C" {

int init_listen_sock(int *holder, int noWait)
{
    if (holder == nullptr)
        return -1;
    if (!noWait) {
        for (;;) {
            uint32_t state = 0;
            if (dmGetUint32(mirlKeyTcpConfigTCPIPState, &state, 0) >= 0 && state != 0)
                break;
            taskDelay(10 * sysClkRateGet());
        }
    }
    if (*holder >= 0)
        qvBSDClose(*holder);
    *holder = -1;
    int s = qvBSDSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    int one = 1;
    struct rtos_sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    a.sin_port = (uint16_t)((BR_PORT >> 8) | ((BR_PORT & 0xff) << 8));
    a.sin_addr.s_addr = 0x0100007Fu; // 127.0.0.1 in network order
    if (qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, &one, sizeof one) != 0 ||
        qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_REUSEPORT, &one, sizeof one) != 0 ||
        qvBSDBind(s, (const struct sockaddr *)&a, sizeof a) != 0 || qvBSDListen(s, 1) != 0) {
        qvBSDClose(s);
        return -1;
    }
    *holder = s;
    return 0;
}

int tcp_transfer(void)
{
    g_br = Service();
    if (init_listen_sock(&g_br.listener, 0) != 0)
        return -1;
    g_br.state = kListening;
    g_br.events = qvNgEventOpen();
    if (g_br.events >= 0 && qvNgEventRegister(g_br.events, mirlKeyTcpConfigTCPIPState) != 0) {
        qvNgEventClose(g_br.events);
        g_br.events = -1;
    }
    while (g_br.state >= 0) {
        fd_set reads, writes;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        int width = 0;
        auto add = [&width](int fd, fd_set *set) {
            if (fd < 0)
                return;
            FD_SET(fd, set);
            if (fd + 1 > width)
                width = fd + 1;
        };
        // The stack state is watched in every state, so that a stack going down is seen
        // while the service listens.
        add(g_br.events, &reads);
        switch (g_br.state) {
        case kListening: add(g_br.listener, &reads); break;
        case kConnected:
        case kSent:
        case kReceiving:
        case kReplied: add(g_br.connection, &reads); break;
        case kBuilding:
        case kSending:
            add(g_br.connection, &reads);
            add(g_br.connection, &writes);
            break;
        case kPreparing:
        case kReplying: add(g_br.connection, &writes); break;
        default: break;
        }
        struct timeval limit = {70, 0};
        bool waitForEver = g_br.state == kDown || g_br.state == kListening;
        int n = width == 0 ? 0 : qvSelect(width, &reads, &writes, nullptr, waitForEver ? nullptr : &limit);
        if (width == 0) {
            // Nothing to wait on (no notification channel while the stack is down).
            taskDelay(sysClkRateGet());
            continue;
        }
        if (n <= 0) {
            endConnection();
            continue;
        }
        if (g_br.events >= 0 && FD_ISSET(g_br.events, &reads)) {
            onStackState();
            continue;
        }
        int c = g_br.connection;
        bool readable = c >= 0 && FD_ISSET(c, &reads), writable = c >= 0 && FD_ISSET(c, &writes);
        switch (g_br.state) {
        case kListening:
            if (g_br.listener >= 0 && FD_ISSET(g_br.listener, &reads))
                onAccept();
            break;
        case kConnected:
            if (readable)
                onRequest();
            break;
        case kBuilding:
            if (writable)
                onBuild();
            break;
        case kSending:
            if (writable)
                onSend();
            break;
        case kSent:
        case kReplied:
            if (readable) {
                uint8_t scratch[8];
                if (qvBSDRecv(c, scratch, sizeof scratch, 0) <= 0)
                    endConnection();
            }
            break;
        case kPreparing:
        case kReplying:
            if (writable)
                tcp_transfer_restore();
            break;
        case kReceiving:
            if (readable)
                tcp_transfer_restore();
            break;
        default: break;
        }
    }
    endConnection();
    closeSocket(&g_br.listener);
    return -1;
}

int br_startup(void)
{
    if (g_brStarted)
        return 0;
    g_brStarted = true;
    return taskSpawn("Backup Restore", 70, 0, 16384, brTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? -1 : 0;
}

int check_restore_mode(void)
{
    static bool read;
    static int mode;
    if (!read) {
        read = true;
        uint32_t flag = 0;
        if (dmGetUint32(cKeyDmBackupRestoreFlag, &flag, 0) >= 0)
            mode = flag == 1 ? 1 : 0;
        dmSetUint32(cKeyDmBackupRestoreFlag, 0, 0);
    }
    printf("[%s:%d] restore_mode =0x%x \n", "check_restore_mode", __LINE__, (unsigned)mode);
    return mode;
}

} // extern "C"
