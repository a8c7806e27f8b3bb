// The BOOTP library: one request through the BOOTP packet-filter device, retransmitted on the
// wait cycle, until a reply for this card and this transaction is taken by the manager.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "bootpLib.h"
#include "bpfDevLib.h"
#include "bpfLib.h"
#include "iosLib.h"
#include "selectLib.h"
#include "vslTaskLib.h"

namespace {

constexpr uint32_t kBroadcast = 0xFFFFFFFFu;
constexpr int kIfEthernet = 6;
constexpr size_t kIpHeader = 20, kUdpHeader = 8;
constexpr size_t kFixed = BOOTP_VENDOR_OFFSET; // the message before its vendor area

bool g_oneRequest; // send at least one request
bool g_sent; // the last call's request left
uint8_t *g_work; // captured records, kept
int g_workSize;

uint32_t random32()
{
    uint32_t v = 0;
    if (RAND_bytes((unsigned char *)&v, sizeof v) != 1)
        v = (uint32_t)tick64Get() * 2654435761u;
    return v;
}

void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

// The receive filter: IPv4, UDP, not a fragment, to port 68, op 2.
int filterSet(int fd)
{
    static BpfInsn program[] = {
        {0x28, 0, 0, 12}, {0x15, 0, 10, 0x0800}, {0x30, 0, 0, 23},
        {0x15, 0, 8, 17}, {0x28, 0, 0, 20},      {0x45, 6, 0, 0x3FFF},
        {0xB1, 0, 0, 14}, {0x48, 0, 0, 16},      {0x15, 0, 3, BOOTP_CLIENT_PORT},
        {0x50, 0, 0, 22}, {0x15, 0, 1, 2},       {0x06, 0, 0, 0xFFFFFFFFu},
        {0x06, 0, 0, 0},
    };
    BpfProgram p = {sizeof program / sizeof program[0], program};
    return ioctl(fd, (int)BIOCSETF, (int)(intptr_t)&p);
}

int deviceOpen(const char *ifName)
{
    char name[32];
    snprintf(name, sizeof name, "%s0", "/bpf/bootp");
    int fd = open(name, O_RDWR, 0);
    if (fd < 0) {
        errnoSet(S_bootpLib_BPF_OPEN);
        return -1;
    }
    uint32_t on = 1;
    char bound[16];
    memset(bound, 0, sizeof bound);
    strncpy(bound, ifName, sizeof bound - 1);
    if (ioctl(fd, (int)BIOCIMMEDIATE, (int)(intptr_t)&on) != 0 || filterSet(fd) != 0 ||
        ioctl(fd, (int)BIOCSETIF, (int)(intptr_t)bound) != 0) {
        close(fd);
        errnoSet(S_bootpLib_BPF_OP);
        return -1;
    }
    uint32_t size = 0;
    if (ioctl(fd, (int)BIOCGBLEN, (int)(intptr_t)&size) != 0 || size == 0)
        size = BPF_DEFAULT_BUFFER;
    if (g_work == nullptr || g_workSize < (int)size) {
        free(g_work);
        g_work = (uint8_t *)malloc(size);
        g_workSize = g_work != nullptr ? (int)size : 0;
    }
    return fd;
}

// The reply in one captured IPv4 packet, or false. The packet's own lengths bound every read.
bool replyOf(int fd, const uint8_t *packet, size_t length, const BootpMsg *request, BootpMsg *reply)
{
    BpfHeaderCheck check = {packet, (uint32_t)length, 17};
    if (ioctl(fd, (int)BPF_BOOTP_HEADER_CHECK, (int)(intptr_t)&check) != 0)
        return false;
    size_t header = (size_t)(packet[0] & 0xF) * 4, total = be16(packet + 2);
    if (total < header + kUdpHeader)
        return false;
    const uint8_t *udp = packet + header;
    size_t udpLength = be16(udp + 4);
    if (be16(udp + 2) != BOOTP_CLIENT_PORT || udpLength < kUdpHeader || udpLength > total - header)
        return false;
    size_t n = udpLength - kUdpHeader;
    if (n < kFixed)
        return false;
    memset(reply, 0, sizeof *reply);
    memcpy(reply, udp + kUdpHeader, n < sizeof *reply ? n : sizeof *reply);
    size_t hlen = request->hlen <= 16 ? request->hlen : 16;
    if (reply->op != 2 || reply->xid != request->xid || memcmp(reply->chaddr, request->chaddr, hlen) != 0)
        return false;
    if (reply->siaddr == 0)
        memcpy(&reply->siaddr, packet + 12, 4);
    return true;
}

int sendRequest(int fd, const char *ifName, uint32_t source, uint32_t destination, unsigned short port,
                const BootpMsg *message)
{
    uint8_t frame[BOOTP_FRAME_SIZE];
    memset(frame, 0, sizeof frame);
    uint8_t *udp = frame + kIpHeader;
    put16(udp, BOOTP_CLIENT_PORT);
    put16(udp + 2, port);
    put16(udp + 4, kUdpHeader + BOOTP_MSG_SIZE);
    memcpy(udp + kUdpHeader, message, BOOTP_MSG_SIZE);
    BpfHeaderBuild build = {17, source, destination, frame, (uint32_t)(kUdpHeader + BOOTP_MSG_SIZE)};
    if (ioctl(fd, (int)BPF_BOOTP_HEADER_BUILD, (int)(intptr_t)&build) != 0)
        return -1;
    BpfBootpSend send;
    memset(&send, 0, sizeof send);
    strncpy(send.ifName, ifName, sizeof send.ifName - 1);
    send.packet = frame;
    const void *volatile request = &send; // the length is the packet's, not the record's
    return write(fd, (char *)request, sizeof frame) < 0 ? -1 : 0;
}

} // namespace

extern "C" {

int bootpRequestSent(void) { return g_sent ? 1 : 0; }

const uint8_t *bootpTagFind(const uint8_t *vendor, int tag, int *length)
{
    int error = 0;
    const uint8_t *v = bootpTagLookup(vendor, tag, length, &error);
    if (error != 0)
        errnoSet(error);
    return v;
}

int bootpParamsGet(const char *ifName, unsigned short serverPort, unsigned maxWait, BootpParams *params)
{
    if (ifName == nullptr || params == nullptr) {
        errnoSet(S_bootpLib_BAD_ARGUMENT);
        return -1;
    }
    BootpMsg m;
    memset(&m, 0, sizeof m);
    m.op = 1;
    m.xid = random32();
    if (bootpOptionCheck(params)) {
        static const uint8_t kCookie[4] = {99, 130, 83, 99};
        memcpy(m.vend, kCookie, 4);
        m.vend[4] = 255;
    }
    g_oneRequest = true;
    return bootpMsgSend(ifName, 0, serverPort, &m, maxWait, params);
}

int bootpMsgSend(const char *ifName, uint32_t destination, unsigned short serverPort, BootpMsg *m, unsigned maxWait,
                 BootpParams *params)
{
    NetIfRecord ifp;
    if (ifName == nullptr || m == nullptr || params == nullptr || ifunit(ifName, &ifp) != 0) {
        errnoSet(S_bootpLib_BAD_ARGUMENT);
        return -1;
    }
    uint32_t start = tickGet();
    int rate = sysClkRateGet();
    if (m->hlen == 0) {
        m->htype = ifp.type == kIfEthernet ? 1 : 0;
        m->hlen = 6;
        memcpy(m->chaddr, ifp.mac, 6);
    }
    if (m->xid == 0)
        m->xid = random32();
    unsigned short port = serverPort != 0 ? serverPort : BOOTP_SERVER_PORT;
    if (destination == 0)
        destination = kBroadcast;
    if (destination == kBroadcast && (ifp.flags & IFF_BROADCAST_FLAG) == 0) {
        errnoSet(S_bootpLib_BROADCAST_UNSUPPORTED);
        return -1;
    }
    int fd = deviceOpen(ifName);
    if (fd < 0)
        return -1;
    uint32_t source = m->ciaddr;
    if (source != 0) {
        BpfBroadcastQuery q;
        memset(&q, 0, sizeof q);
        q.address = source;
        strncpy(q.ifName, ifName, sizeof q.ifName - 1);
        if (ioctl(fd, (int)BPF_BOOTP_IS_BROADCAST, (int)(intptr_t)&q) != 0)
            source = 0;
    }
    g_sent = false;
    int rexmit = bootpReXmitSecs > 0 ? bootpReXmitSecs : BOOTP_REXMIT_SECS;
    int offset = bootpCardOffset(m->chaddr, m->hlen);
    unsigned selects = 0;
    int result = -1;
    for (bool first = true;; first = false) {
        m->secs = htons((uint16_t)((tickGet() - start) / (uint32_t)rate));
        if (tcpBootpCheckRetrans() || g_oneRequest) {
            g_oneRequest = false;
            if (sendRequest(fd, ifName, source, destination, port, m) != 0) {
                errnoSet(S_bootpLib_BPF_OP);
                break;
            }
            g_sent = true;
        }
        bool taken = false, failed = false;
        for (int counter = bootpCycleSelects(rexmit, first, offset) - 1;; counter--) {
            fd_set rs;
            FD_ZERO(&rs);
            FD_SET(fd, &rs);
            struct timeval t = {1, 0};
            int n = select(fd + 1, &rs, nullptr, nullptr, &t);
            if (n < 0) {
                errnoSet(S_bootpLib_BPF_OP);
                failed = true;
                break;
            }
            if (n > 0 && FD_ISSET(fd, &rs)) {
                int got = g_work != nullptr ? read(fd, (char *)g_work, g_workSize) : -1;
                if (g_work == nullptr)
                    printf("bootpMsgSend: no work buffer, frame skipped\n");
                if (got < 0 && g_work != nullptr) {
                    errnoSet(S_bootpLib_BPF_OP);
                    failed = true;
                    break;
                }
                for (int at = 0; got > 0 && at + (int)sizeof(BpfRecordHeader) <= got && !taken;) {
                    BpfRecordHeader h;
                    memcpy(&h, g_work + at, sizeof h);
                    if (h.headerLength < sizeof h || (uint64_t)at + h.headerLength + h.captureLength > (uint64_t)got)
                        break;
                    uint32_t link = h.linkHeaderLength;
                    BootpMsg reply;
                    if (h.captureLength > link &&
                        replyOf(fd, g_work + at + h.headerLength + link, h.captureLength - link, m, &reply)) {
                        bootpParamsFill(&reply, params);
                        tcpBootpCopyVendorOptions(reply.vend);
                        taken = tcpBootpValidateIP() == 0;
                    }
                    at += (int)BPF_WORDALIGN(h.headerLength + h.captureLength);
                }
            }
            if (taken)
                break;
            selects++;
            if (tcpBootpCheckIfStop() || (maxWait != 0 && selects >= maxWait)) {
                errnoSet(S_bootpLib_TIME_OUT);
                failed = true;
                break;
            }
            if (counter < 1)
                break;
        }
        if (taken) {
            result = 0;
            break;
        }
        if (failed)
            break;
        rexmit = bootpNextReXmit(rexmit);
    }
    ioctl(fd, (int)BIOCDETACH, 0);
    close(fd);
    return result;
}

} // extern "C"
