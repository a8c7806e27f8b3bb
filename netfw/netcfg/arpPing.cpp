// ARP-ping addressing: while the card runs on the legacy default address, the first ICMP echo
// request sent to its MAC address gives it that request's destination address (a host adds a
// static ARP entry for the card and pings the wanted address). The stack's IP input passes echo
// requests to ipICMPArpPing; the one tcpArpPing object decides and applies.
#include <arpa/inet.h>
#include <string.h>

#include <new>

#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmKeys4D.h"
#include "autoIpInternal.h"
#include "dmLib.h"
#include "mirlModule.h"
#include "netLib.h"
#include "netcfgLib.h"
#include "tcpMgrInternal.h"
#include "valLib.h"
#include "vslMfgInfo.h"
#include "vslTaskLib.h"

namespace {

constexpr size_t kEtherHeader = 14;
constexpr uint32_t kInvalidAddress = 0x90000008u;

int arpPingSelftest();

class tcpArpPing {
public:
    tcpArpPing()
    {
        if (bFirst) {
            bFirst = 0;
            uint32_t id = 0;
            qvLogModuleRegister(&id, "ARP Ping Config Method", arpPingSelftest);
        }
        if (bInProgress) {
            iErrCount++;
            return;
        }
        bInProgress = 1;
        iArpPingCount = 0;
        iErrCount = 0;
    }
    virtual ~tcpArpPing() {}

    void tcpArpPingStart() { bInProgress = 1; }

    void tcpArpPingStop()
    {
        uint32_t method = 1;
        if (tcpArpPingCheckEnabled(&method) == 0 || method == TCP_METHOD_NONE)
            return;
        bInProgress = 0;
    }

    // 0 while ARP-ping addressing is allowed now: enabled and the card on the default address.
    int tcpArpPingCheckEnabled(uint32_t *method)
    {
        uint32_t enabled = 1;
        if (dmGetUint32(mirlKeyTcpConfigArpPingEnable, &enabled, 0) < 0) {
            iErrCount++;
            enabled = 1;
        }
        *method = 1;
        if (dmGetUint32(mirlKeyTcpConfigMethod, method, 0) < 0) {
            iErrCount++;
            *method = 1;
            return -1;
        }
        return enabled != 0 && *method == TCP_METHOD_DEFAULT_IP ? 0 : -1;
    }

    void tcpArpPingProcess(uint32_t source, uint32_t destination, const uint8_t *sourceMac,
                           const uint8_t *destinationMac)
    {
        iArpPingCount++;
        uint32_t method = 1;
        if (tcpArpPingCheckEnabled(&method) != 0)
            return;
        if (!tcpValidateSrcMAC(sourceMac, destinationMac) || !tcpValidateDstMAC(destinationMac))
            return;
        if (source == destination || tcpValidateIP2(source, 0, 0) != 1 || tcpValidateIP2(destination, 0, 0) != 1)
            return;
        if (tcpArpPingSaveParams(destination, source) == 0) {
            bInProgress = 0;
            iArpPingConfigCount++;
        }
    }

    int tcpArpPingSaveParams(uint32_t address, uint32_t server)
    {
        int error = 0;
        void *session = tmOpenSession(eCfgArpPing | eCfgReadWrite, &error);
        if (session == nullptr) {
            iErrCount++;
            return -1;
        }
        int r = tcpMgrSessionSetAddr(session, mirlKeyTcpConfigIP, address);
        if (r != 0) {
            iErrCount++;
            if ((uint32_t)r == kInvalidAddress) {
                char text[INET_ADDRSTRLEN + 4];
                struct in_addr in;
                in.s_addr = address;
                inet_ntoa_b(in, text);
                statusWarnX(cKeyTcpStatWarnIPv4, 66, 0, text);
            }
            tmAbort(session);
            return -1;
        }
        if (tcpMgrSessionSetAddr(session, mirlKeyTcpStatLastConfigIP, server) != 0)
            iErrCount++;
        if (tmCommit(session, &error) < 0) {
            iErrCount++;
            tmAbort(session);
            return -1;
        }
        return 0;
    }

    static int bInProgress, bFirst, iArpPingCount, iArpPingConfigCount, iErrCount;

private:
    // A sender's MAC: one station (not a group address, not zero), not the destination.
    static bool tcpValidateSrcMAC(const uint8_t *source, const uint8_t *destination)
    {
        static const uint8_t zero[6] = {0};
        return (source[0] & 1) == 0 && memcmp(source, zero, 6) != 0 && memcmp(source, destination, 6) != 0;
    }

    // The destination MAC must be the card's own.
    static bool tcpValidateDstMAC(const uint8_t *destination)
    {
        uint8_t mac[6];
        if (dmGetStruct(cKeyFpMacAddress, mac, sizeof mac, 0) < 0 && sysGetMacAddr(mac) != 0)
            return false;
        return memcmp(mac, destination, 6) == 0;
    }
};

int tcpArpPing::bInProgress = 0;
int tcpArpPing::bFirst = 1;
int tcpArpPing::iArpPingCount = 0;
int tcpArpPing::iArpPingConfigCount = 0;
int tcpArpPing::iErrCount = 0;

// The one object: its state is the class's, so it stays for the stack's input task that may
// still be in it when acquisition stops; pArpPing names it while it is started.
tcpArpPing *pArpPing;
alignas(tcpArpPing) unsigned char g_object[sizeof(tcpArpPing)];
tcpArpPing *g_made;

int arpPingSelftest()
{
    if (!tcpArpPing::bInProgress || pArpPing == nullptr)
        return (int)mirlKeyTcpConfigIP;
    uint32_t address = 0, method = 1;
    dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0);
    return pArpPing->tcpArpPingCheckEnabled(&method);
}

uint32_t wordAt(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

} // namespace

extern "C" {

int tcpAppArpPingStartC(void)
{
    taskLock();
    if (pArpPing == nullptr)
        pArpPing = g_made != nullptr ? g_made : (g_made = new (g_object) tcpArpPing());
    if (!tcpArpPing::bInProgress)
        pArpPing->tcpArpPingStart();
    taskUnlock();
    if (!netcfgHostMode())
        icmpEchoHookSet(ipICMPArpPing);
    return 0;
}

int tcpAppArpPingStopC(void)
{
    taskLock();
    bool ended = false;
    if (pArpPing != nullptr) {
        pArpPing->tcpArpPingStop();
        ended = !tcpArpPing::bInProgress;
        if (ended)
            pArpPing = nullptr;
    }
    taskUnlock();
    if (ended)
        icmpEchoHookSet(nullptr);
    return 0;
}

void tcpAppArpPingC(uint32_t source, uint32_t destination, const uint8_t *sourceMac, const uint8_t *destinationMac)
{
    if (tcpArpPing::bInProgress && g_made != nullptr)
        g_made->tcpArpPingProcess(source, destination, sourceMac, destinationMac);
}

// An Ethernet frame from the stack's IP input: an echo request (type 8, code 0) within the
// frame's bytes goes to the ARP-ping client with its addresses.
void ipICMPArpPing(const uint8_t *frame, size_t length)
{
    if (frame == nullptr || length < kEtherHeader + 20 || frame[12] != 0x08 || frame[13] != 0x00)
        return;
    const uint8_t *ip = frame + kEtherHeader;
    size_t header = (size_t)(ip[0] & 0x0F) * 4;
    size_t total = (size_t)ip[2] << 8 | ip[3];
    if ((ip[0] >> 4) != 4 || header < 20 || total < 8 || total < header + 8 || kEtherHeader + header + 2 > length)
        return;
    if (ip[header] != 8 || ip[header + 1] != 0)
        return;
    tcpAppArpPingC(wordAt(ip + 12), wordAt(ip + 16), frame + 6, frame);
}

int tcpArpPingSelftest(void) { return arpPingSelftest(); }

} // extern "C"
