// Stand-in of the packet capture: its settings, start and stop, the frames the Ethernet driver
// hands it (through the filter, into a ring of slots) and the dump of the capture file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "ezvHost.h"
#include "iosLib.h"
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

struct PcapRecordHeader {
    uint32_t seconds, microseconds, included, original;
};
static_assert(sizeof(PcapRecordHeader) == 16, "libpcap record header");

std::mutex g_lock;
PcapState g_state;
// The slots of the running capture (header, then packet size bytes each), made at its start;
// the next slot to fill.
uint8_t *g_ring;
int g_slots, g_write;
int g_packetSize; // the ring's, fixed at its start
// running, read without the lock: the driver hands over every frame, captured or not
std::atomic<bool> g_capturing{false};

void ringFree()
{
    free(g_ring);
    g_ring = nullptr;
    g_slots = g_write = 0;
}

bool allZero(const uint8_t *bytes, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (bytes[i] != 0)
            return false;
    return true;
}

uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

// Whether an Ethernet frame passes the filter (all pass while it is off). Reads stay inside the
// frame.
bool filterMatch(const PcapState &s, const uint8_t *frame, int length)
{
    if (!s.filterOn)
        return true;
    if (length < 14)
        return false;
    if (memcmp(frame, s.mac, 6) == 0 || memcmp(frame + 6, s.mac, 6) == 0)
        return true;
    uint16_t type = be16(frame + 12);
    const uint8_t *net = frame + 14;
    int left = length - 14;
    if (type == 0x86DD) {
        if (s.filterPort != 0 && left >= 44 && (be16(net + 40) == s.filterPort || be16(net + 42) == s.filterPort))
            return true;
        return !allZero(s.ipv6, 16) && allZero(s.ipv4, 4) && left >= 40 &&
               (memcmp(net + 8, s.ipv6, 16) == 0 || memcmp(net + 24, s.ipv6, 16) == 0);
    }
    if (type != 0x0800 || left < 20)
        return false;
    int header = (net[0] & 0x0F) * 4;
    if (s.filterPort != 0 && header >= 20 && left >= header + 4 &&
        (be16(net + header) == s.filterPort || be16(net + header + 2) == s.filterPort))
        return true;
    return !allZero(s.ipv4, 4) && (memcmp(net + 12, s.ipv4, 4) == 0 || memcmp(net + 16, s.ipv4, 4) == 0);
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
    size_t slot = (size_t)g_state.packetSize + sizeof(PcapRecordHeader);
    ringFree();
    size_t bytes = (size_t)maxPackets * slot;
    if (maxPackets > 0 && (bytes / slot != (size_t)maxPackets || (g_ring = (uint8_t *)malloc(bytes)) == nullptr)) {
        printf("pcap_start: Failed to malloc %u bytes. Try lesser number of packets and/or packet size\n",
               (unsigned)bytes);
        return -1;
    }
    g_slots = maxPackets;
    g_packetSize = g_state.packetSize;
    g_state.linkType = ifIndex == 1 ? 1 : 0;
    g_state.running = 1;
    g_capturing = true;
    g_state.maxPackets = maxPackets;
    g_state.captured = 0;
    g_state.ifIndex = ifIndex;
    printf("pcap_start: Starting packet capture on network if_index %d with a ring buffer of %d packets of size %d\n",
           ifIndex, maxPackets, g_state.packetSize);
    return 0;
}

void pcap_add_pkt(int ifIndex, const void *frame, int length)
{
    if (frame == nullptr || length <= 0 || !g_capturing.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    PcapState &s = g_state;
    if (!s.running || ifIndex != s.ifIndex || g_slots == 0 || !filterMatch(s, (const uint8_t *)frame, length))
        return;
    size_t slot = (size_t)g_packetSize + sizeof(PcapRecordHeader);
    uint8_t *at = g_ring + (size_t)g_write * slot;
    uint32_t ticks = tickGet(), rate = (uint32_t)sysClkRateGet();
    if (rate == 0)
        rate = 1;
    PcapRecordHeader h = {ticks / rate, (uint32_t)((uint64_t)(ticks % rate) * 1000000u / rate),
                          (uint32_t)(length < g_packetSize ? length : g_packetSize), (uint32_t)length};
    memcpy(at, &h, sizeof h);
    memcpy(at + sizeof h, frame, h.included);
    g_write = (g_write + 1) % g_slots;
    if (s.captured < s.maxPackets)
        s.captured++;
    // without ring mode the capture ends full, before a later frame could take the oldest slot
    if (s.captured >= s.maxPackets && !s.ringMode) {
        s.running = 0;
        g_capturing = false;
    }
}

void pcap_stop(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_state.running = 0;
    g_capturing = false;
}

int pcap_dump(void)
{
    PcapFileHeader header = {0xa1b2c3d4u, 2, 4, 0, 0, 65535, 1};
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_state.running = 0;
        g_capturing = false;
        header.linkType = g_state.linkType;
        if (g_state.captured == 0)
            printf("No packets captured\n");
    }
    // the ring is the dump's alone from here: a start waits for the dump to end
    std::lock_guard<std::mutex> hold(g_lock);
    int fd = ezvOpenExternal(PCAP_FILE_NAME, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -1;
    bool written = ezvWriteExternal(fd, &header, sizeof header) == (int)sizeof header;
    // oldest first: from the write index once the ring has wrapped
    int count = g_state.captured < g_slots ? g_state.captured : g_slots;
    int first = g_state.captured >= g_slots ? g_write : 0;
    size_t slot = (size_t)g_packetSize + sizeof(PcapRecordHeader);
    for (int k = 0; written && k < count; k++) {
        const uint8_t *at = g_ring + (size_t)((first + k) % g_slots) * slot;
        PcapRecordHeader h;
        memcpy(&h, at, sizeof h);
        int n = (int)(sizeof h + h.included);
        written = ezvWriteExternal(fd, at, n) == n;
    }
    ezvCloseExternal(fd);
    if (!written)
        return -1;
    printf("Dumped %d packets to capture file %s\n", count, PCAP_FILE_NAME);
    ringFree();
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
