// Stand-in of the packet capture: its settings, start and stop and the dump of the capture file.
// No driver hands it frames yet, so a capture holds no packets and its dump is the file's
// global header alone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "ezvHost.h"
#include "pcapLib.h"

namespace {

struct PcapFileHeader {
    uint32_t magic;
    uint16_t versionMajor, versionMinor;
    int32_t zoneCorrection;
    uint32_t accuracy, snapshotLength, linkType;
};
static_assert(sizeof(PcapFileHeader) == 24, "libpcap global header");

struct PcapState {
    uint32_t linkType = 1;
    int packetSize = 1540, maxPackets = 3300, captured = 0, running = 0, ifIndex = 1, ringMode = 1;
    int filterOn = 0, filterPort = 0;
    uint8_t ipv4[4] = {}, ipv6[16] = {}, mac[6] = {};
};

std::mutex g_lock;
PcapState g_state;

bool allZero(const uint8_t *bytes, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Runs a setting change unless a capture runs.
template <typename F> int whileStopped(F change)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_state.running)
        return -1;
    return change(g_state);
}

int getField(int PcapState::*field)
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_state.*field;
}

} // namespace

extern "C" {

int pcap_start(int ifIndex, int maxPackets)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_state.running) {
        printf("packet capture is in progress. Run pcap_stop/pcap_dump before starting another capture\n");
        return -1;
    }
    if (ifIndex != 0 && ifIndex != 1) {
        printf("pcap_start: Unsupported if_index %d. Supported values are\n", ifIndex);
        return -1;
    }
    if (maxPackets < 0) {
        printf("pcap_start: bad value %d for max_pkts\n", maxPackets);
        return -1;
    }
    g_state.linkType = ifIndex == 1 ? 1 : 0;
    g_state.running = 1;
    g_state.maxPackets = maxPackets;
    g_state.captured = 0;
    g_state.ifIndex = ifIndex;
    printf("pcap_start: Starting packet capture on network if_index %d with a ring buffer of %d packets of size %d\n",
           ifIndex, maxPackets, g_state.packetSize);
    return 0;
}

void pcap_stop(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_state.running = 0;
}

int pcap_dump(void)
{
    PcapFileHeader header = {0xa1b2c3d4u, 2, 4, 0, 0, 65535, 1};
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_state.running = 0;
        header.linkType = g_state.linkType;
        if (g_state.captured == 0)
            printf("No packets captured\n");
    }
    int fd = ezvOpenExternal(PCAP_FILE_NAME, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -1;
    bool written = ezvWriteExternal(fd, &header, sizeof header) == (int)sizeof header;
    ezvCloseExternal(fd);
    if (!written)
        return -1;
    std::lock_guard<std::mutex> hold(g_lock);
    printf("Dumped %d packets to capture file %s\n", g_state.captured, PCAP_FILE_NAME);
    g_state.captured = 0;
    return 0;
}

int pcap_get_state(void) { return getField(&PcapState::running); }
int pcap_get_cap_pkts(void) { return getField(&PcapState::captured); }
int pcap_get_iface(void) { return getField(&PcapState::ifIndex); }
int pcap_get_pkt_size(void) { return getField(&PcapState::packetSize); }
int pcap_get_max_pkts(void) { return getField(&PcapState::maxPackets); }
int pcap_get_ring_buf_state(void) { return getField(&PcapState::ringMode); }
int pcap_get_filter_state(void) { return getField(&PcapState::filterOn); }
int pcap_get_filter_port(void) { return getField(&PcapState::filterPort); }

int pcap_get_filter_ip_addr(char *buffer, int size)
{
    if (buffer == nullptr || size < 1)
        return -1;
    std::lock_guard<std::mutex> hold(g_lock);
    char text[INET6_ADDRSTRLEN] = "0.0.0.0";
    if (!allZero(g_state.ipv6, sizeof g_state.ipv6))
        inet_ntop(AF_INET6, g_state.ipv6, text, sizeof text);
    else
        inet_ntop(AF_INET, g_state.ipv4, text, sizeof text);
    snprintf(buffer, (size_t)size, "%s", text);
    return 0;
}

int pcap_get_filter_mac_addr(char *buffer, int size)
{
    if (buffer == nullptr || size < 1)
        return -1;
    std::lock_guard<std::mutex> hold(g_lock);
    const uint8_t *m = g_state.mac;
    snprintf(buffer, (size_t)size, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return 0;
}

int pcap_set_pkt_size(int size)
{
    if (size < PCAP_PKT_SIZE_MIN || size > PCAP_PKT_SIZE_MAX) {
        printf("Invalid packet size, allowed size is %d-%d bytes\n", PCAP_PKT_SIZE_MIN, PCAP_PKT_SIZE_MAX);
        return -1;
    }
    return whileStopped([size](PcapState &s) { return s.packetSize = size, 0; });
}

int pcap_set_max_pkts(int count)
{
    return whileStopped([count](PcapState &s) { return s.maxPackets = count, 0; });
}

int pcap_set_ring_buf_state(int on)
{
    if (on != 0 && on != 1)
        return -1;
    return whileStopped([on](PcapState &s) { return s.ringMode = on, 0; });
}

int pcap_set_filter_state(int on)
{
    if (on != 0 && on != 1)
        return -1;
    return whileStopped([on](PcapState &s) { return s.filterOn = on, 0; });
}

int pcap_set_filter_port(int port)
{
    if (port < 0 || port > 65535) {
        printf("pcap_set_filter_ip_addr: Invalid port %d\n", port);
        return -1;
    }
    return whileStopped([port](PcapState &s) { return s.filterPort = port, 0; });
}

int pcap_set_filter_ip_addr(const char *text)
{
    uint8_t v6[16] = {}, v4[4] = {};
    bool isV6 = text != nullptr && inet_pton(AF_INET6, text, v6) == 1;
    if (!isV6 && (text == nullptr || inet_pton(AF_INET, text, v4) != 1)) {
        printf("pcap_set_filter_ip_addr: Not a valid IPv4 or IPv6 address %s\n", text ? text : "");
        return -1;
    }
    return whileStopped([&](PcapState &s) {
        memcpy(s.ipv6, v6, sizeof v6);
        memcpy(s.ipv4, v4, sizeof v4);
        return 0;
    });
}

int pcap_set_filter_mac_addr(const char *text)
{
    char copy[19] = {};
    if (text != nullptr)
        snprintf(copy, sizeof copy, "%s", text); // at most 18 characters are read
    unsigned b[6];
    char sep[5];
    bool ok = sscanf(copy, "%2x%c%2x%c%2x%c%2x%c%2x%c%2x", &b[0], &sep[0], &b[1], &sep[1], &b[2], &sep[2], &b[3],
                     &sep[3], &b[4], &sep[4], &b[5]) == 11;
    for (int i = 0; ok && i < 5; i++)
        ok = sep[i] == ':' || sep[i] == '-';
    return whileStopped([&](PcapState &s) {
        for (int i = 0; i < 6; i++)
            s.mac[i] = ok ? (uint8_t)b[i] : 0;
        if (!ok)
            printf("pcap_set_filter_ip_addr: Invalid MAC address %s\n", copy);
        return ok ? 0 : -1;
    });
}

} // extern "C"
