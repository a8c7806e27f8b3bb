// The card's packet capture: its settings, start and stop, the frames the Ethernet driver and
// the loopback hand it (through the filter, into a ring of slots, at most 60 percent of the free
// memory), its state and usage on the console and the dump of the capture file.
#include "pcapLib.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "endLib.h"
#include "ezvHost.h"
#include "iosLib.h"
#include "netcfgLib.h"
#include "pcapFilter.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"

namespace {

constexpr int kErrInProgress = 68, kErrInvalid = 22, kErrNoMemory = 12;
constexpr uint32_t kLinkEthernet = 1, kLinkLoopback = 0;

struct PcapFileHeader {
    uint32_t magic;
    uint16_t versionMajor, versionMinor;
    int32_t zoneCorrection;
    uint32_t accuracy, snapshotLength, linkType;
};
static_assert(sizeof(PcapFileHeader) == 24, "libpcap global header");

struct PcapState {
    uint32_t linkType = kLinkEthernet;
    // pcap_start overwrites maxPackets with the number of slots it made, and captured stops rising
    // there even while the ring goes on wrapping.
    int packetSize = 1540, maxPackets = 3300, captured = 0, running = 0, ifIndex = 1, ringMode = 1;
    int filterOn = 0, filterPort = 0;
    uint8_t ipv4[4] = {}, ipv6[16] = {}, mac[6] = {};
};

// Each slot begins with this header in the file's own layout, so pcap_dump can write header and
// data with a single call.
struct PcapRecordHeader {
    uint32_t seconds, microseconds, included, original;
};
static_assert(sizeof(PcapRecordHeader) == 16, "libpcap record header");

std::mutex g_lock;
PcapState g_state;
// The slots of the capture (header, then packet size bytes each), made at its start; the next
// slot to fill.
uint8_t *g_ring;
int g_slots, g_write;
int g_packetSize; // the ring's, fixed at its start
int g_ieee8023; // 802.3 frames the filter saw since the start
PcapFilter g_filter; // the running capture's, fixed at its start
bool g_dumping; // the dump reads the ring outside the lock: no start frees it meanwhile
// running, read without the lock: the driver hands over every frame, captured or not
std::atomic<bool> g_capturing{false};

// Call it under the lock and with no dump running. Clearing g_slots along with the pointer makes
// capturing() refuse frames until a start builds a new ring.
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

uint32_t freeMemory()
{
    MemPartStats s;
    memset(&s, 0, sizeof s);
    // Zero means that the amount is unknown; pcap_start then skips the 60 percent limit and leaves
    // the decision to malloc.
    if (memSysPartId == nullptr || memPartInfoGet(memSysPartId, &s) != 0)
        return 0;
    return s.curWordsFree * 2;
}

size_t slotBytes() { return (size_t)g_packetSize + sizeof(PcapRecordHeader); }

PcapRecordHeader recordHeader(uint32_t included, uint32_t original)
{
    uint32_t ticks = tickGet(), rate = (uint32_t)sysClkRateGet();
    if (rate == 0)
        rate = 1;
    // The time comes from the tick counter, not from a calendar clock: at 60 ticks a second, tick
    // 150 gives 2 seconds and 30 * 1000000 / 60 = 500000 microseconds. The product is 64-bit
    // because a remainder of 4295 or more would overflow 32 bits.
    return {ticks / rate, (uint32_t)((uint64_t)(ticks % rate) * 1000000u / rate), included, original};
}

// The slot at the write index is kept: the index moves on; a capture without ring mode ends once
// full, before a later frame could take its oldest slot. Under the lock.
void keepSlot()
{
    PcapState &s = g_state;
    g_write = (g_write + 1) % g_slots;
    if (s.captured < s.maxPackets)
        s.captured++;
    if (s.captured >= s.maxPackets && !s.ringMode) {
        s.running = 0;
        g_capturing = false;
    }
}

bool capturing(int ifIndex)
{
    // Repeats the running test under the lock, since g_capturing may have changed after the caller
    // read it without one. A capture started with 0 packets has no ring and takes no frame.
    return g_state.running && ifIndex == g_state.ifIndex && g_slots > 0 && g_ring != nullptr;
}

// Runs a setting change unless a capture runs.
template <typename F> int whileStopped(F change)
{
    // The change runs with g_lock held, so it must not call anything that takes this lock again:
    // the mutex is not recursive. -1 can mean that a capture runs and nothing was changed. A
    // running dump does not block a change, as it works from g_packetSize and g_slots, which no
    // setter touches.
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

int pcap_init(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // A running capture or dump keeps its ring and settings; the call then only prints, and still
    // returns 0.
    if (!g_state.running && !g_dumping) {
        ringFree();
        g_state = PcapState();
    }
    printf("pcap_init: Default packet size = %d, max packets = %d\n", g_state.packetSize, g_state.maxPackets);
    return 0;
}

int pcap_start(int ifIndex, int maxPackets)
{
    std::unique_lock<std::mutex> hold(g_lock);
    // A dump has already cleared running but still reads the ring without the lock, so g_dumping
    // has to be tested as well; otherwise ringFree() below would free the memory under it.
    if (g_state.running || g_dumping) {
        printf("packet capture is in progress. Run pcap_stop/pcap_dump before starting another capture\n");
        errnoSet(kErrInProgress);
        return -1;
    }
    if (ifIndex != 0 && ifIndex != 1) {
        printf("pcap_start: Unsupported if_index %d. Supported values are\n", ifIndex);
        printf("Loopback              : 0\n");
        printf("Active n/w interface  : 1\n");
        errnoSet(kErrInvalid);
        return -1;
    }
    if (maxPackets < 0) {
        printf("pcap_start: bad value %d for max_pkts\n", maxPackets);
        errnoSet(kErrInvalid);
        return -1;
    }
    // The previous ring goes first, so that its memory can count as free in the measurement below.
    // Frames that were not dumped are lost here, even if the start then fails.
    ringFree();
    int packetSize = g_state.packetSize;
    size_t slot = (size_t)packetSize + sizeof(PcapRecordHeader);
    uint32_t freeBytes = freeMemory();
    if (freeBytes != 0) {
        int fit = pcapRingPackets(maxPackets, packetSize, freeBytes);
        if (fit < maxPackets) {
            printf(
                "pcap_start: This requires a ring buffer of size %llu bytes. Truncating to max ring buffer size "
                "%u bytes\n",
                (unsigned long long)maxPackets * slot, (unsigned)(freeBytes / 10 * 6));
            maxPackets = fit;
        }
    }
    size_t bytes = (size_t)maxPackets * slot;
    // bytes / slot differs from the count when the product overflowed size_t, and this is tested
    // before malloc. A count of 0 allocates nothing and still starts.
    if (maxPackets > 0 && (bytes / slot != (size_t)maxPackets || (g_ring = (uint8_t *)malloc(bytes)) == nullptr)) {
        printf("pcap_start: Failed to malloc %u bytes. Try lesser number of packets and/or packet size\n",
               (unsigned)bytes);
        errnoSet(kErrNoMemory);
        return -1;
    }
    PcapState &s = g_state;
    g_slots = maxPackets;
    g_write = 0;
    g_packetSize = packetSize;
    g_ieee8023 = 0;
    // The setters work on g_state and the frame path on this copy, so a new filter setting takes
    // effect with the next start.
    g_filter.on = s.filterOn;
    g_filter.port = (uint16_t)s.filterPort;
    memcpy(g_filter.ipv4, s.ipv4, 4);
    memcpy(g_filter.ipv6, s.ipv6, 16);
    memcpy(g_filter.mac, s.mac, 6);
    s.linkType = ifIndex == 1 ? kLinkEthernet : kLinkLoopback;
    s.running = 1;
    // After truncation this equals g_slots, which keepSlot() relies on to tell when the ring is
    // full.
    s.maxPackets = maxPackets;
    s.captured = 0;
    s.ifIndex = ifIndex;
    g_capturing = true;
    // The address and port are copied out before the unlock, so that the messages below are
    // printed without holding up the driver.
    uint32_t v4;
    memcpy(&v4, s.ipv4, 4);
    int port = s.filterPort;
    hold.unlock();
    printf("pcap_start: Starting packet capture on network if_index %d with a ring buffer of %d packets of size %d\n",
           ifIndex, maxPackets, packetSize);
    printf("pcap_start: Packet filters: port = %d, IP address = 0x%x\n", port, (unsigned)ntohl(v4));
    return 0;
}

void pcap_add_pkt(int ifIndex, const void *frame, int length)
{
    // This cheap test spares the driver the mutex for each frame while no capture runs. The value
    // may be stale, so capturing() decides under the lock.
    if (frame == nullptr || length <= 0 || !g_capturing.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    if (!capturing(ifIndex) || !pcapFilterMatch(&g_filter, (const uint8_t *)frame, length, 0, &g_ieee8023))
        return;
    uint8_t *at = g_ring + (size_t)g_write * slotBytes();
    PcapRecordHeader h = recordHeader((uint32_t)(length < g_packetSize ? length : g_packetSize), (uint32_t)length);
    memcpy(at, &h, sizeof h);
    memcpy(at + sizeof h, frame, h.included);
    keepSlot();
}

void pcap_add_mbuf(int ifIndex, struct M_BLK *chain, uint32_t family)
{
    if (chain == nullptr || !g_capturing.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    if (!capturing(ifIndex))
        return;
    int length = (chain->mFlags & M_PKTHDR) != 0 ? chain->pktLen : netMblkChainLen(chain);
    if (length < 0)
        return;
    uint8_t *at = g_ring + (size_t)g_write * slotBytes();
    // The data is gathered in the slot before it is filtered, because pcapFilterMatch needs it in
    // one piece; the index moves on only when the filter accepts.
    uint8_t *data = at + sizeof(PcapRecordHeader);
    uint32_t included = (uint32_t)(length < g_packetSize ? length : g_packetSize), original = (uint32_t)length;
    uint32_t copied = 0;
    // With a packet size of 1540, a packet of 100 bytes gives included 104 and original 104; one
    // of 1540 keeps included at 1540, of which 1536 are data, and original becomes 1544.
    if (family != 0) {
        original += 4;
        memcpy(data, &family, 4);
        copied = 4;
        // the family word takes the place of the data's last 4 bytes when the slot is full
        if (included + 4 <= (uint32_t)g_packetSize)
            included += 4;
    }
    for (M_BLK_ID b = chain; b != nullptr && copied < included; b = b->mNext) {
        if (b->mLen <= 0 || b->mData == nullptr)
            continue;
        uint32_t n = (uint32_t)b->mLen;
        if (n > included - copied)
            n = included - copied;
        memcpy(data + copied, b->mData, n);
        copied += n;
    }
    // The blocks may hold less than the stated length. The record must give the bytes really
    // copied, or the dump would write stale ones.
    included = copied;
    PcapRecordHeader h = recordHeader(included, original);
    memcpy(at, &h, sizeof h);
    if (pcapFilterMatch(&g_filter, data, (int)included, (int)family, nullptr))
        keepSlot();
}

void pcap_stop(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // The ring and the count stay as they are, so pcap_dump can still write them.
    g_state.running = 0;
    g_capturing = false;
}

int pcap_dump(void)
{
    // The fields are written in the machine's byte order; readers of the format recognise that
    // order from the magic.
    PcapFileHeader header = {0xa1b2c3d4u, 2, 4, 0, 0, 65535, kLinkEthernet};
    int count, first, ieee8023;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_state.running = 0;
        g_capturing = false;
        if (g_dumping)
            return -1;
        header.linkType = g_state.linkType;
        // The comparison is with g_slots because pcap_set_max_pkts may have changed maxPackets
        // since the stop. With 4 slots, all used, and the write index at 1, the slots are written
        // as 1, 2, 3, 0.
        count = g_state.captured < g_slots ? g_state.captured : g_slots;
        // oldest first: from the write index once the ring has wrapped
        first = g_slots > 0 && g_state.captured >= g_slots ? g_write : 0;
        ieee8023 = g_ieee8023;
        g_dumping = true;
    }
    if (count == 0)
        printf("No packets captured\n");
    if (ieee8023 > 0)
        printf("pcap_dump: Received %d 802.3 Ethernet frames\n", ieee8023);
    // the ring is the dump's alone until it ends: no frame is added, no start frees it
    int fd = ezvOpenExternal(PCAP_FILE_NAME, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // After a short write the remaining ones are skipped, yet the file is still closed below. With
    // nothing captured, the file holds just the global header.
    bool written = fd >= 0 && ezvWriteExternal(fd, &header, sizeof header) == (int)sizeof header;
    size_t slot = slotBytes();
    for (int k = 0; written && k < count; k++) {
        const uint8_t *at = g_ring + (size_t)((first + k) % g_slots) * slot;
        PcapRecordHeader h;
        memcpy(&h, at, sizeof h);
        // Only the used part of the slot goes out: a 60-byte frame takes 16 + 60 = 76 bytes.
        int n = (int)(sizeof h + h.included);
        written = ezvWriteExternal(fd, at, n) == n;
        if ((k + 1) % 100 == 0)
            taskDelay(0);
    }
    if (fd >= 0)
        ezvCloseExternal(fd);
    std::lock_guard<std::mutex> hold(g_lock);
    g_dumping = false;
    // On failure the ring and the count are kept, so the dump can be tried again. g_dumping is
    // cleared on both paths, or no capture could start afterwards.
    if (!written)
        return -1;
    ringFree();
    g_state.captured = 0;
    printf("Dumped %d packets to capture file %s\n", count, PCAP_FILE_NAME);
    return 0;
}

void pcap_show(void)
{
    std::unique_lock<std::mutex> hold(g_lock);
    PcapState s = g_state;
    int index = g_write;
    hold.unlock();
    if (!s.running) {
        printf("packet capture is OFF. Use pcap_start to turn it on\n");
        return;
    }
    printf("Packet capture is ON for network interface #%d\n", s.ifIndex);
    printf("Ring buffer configured for %d packets with %d bytes of data\n", s.maxPackets, s.packetSize);
    printf("Number of packets captured = %d\n", s.captured);
    printf("Current packet index = %d\n", index);
}

void pcap_help(void)
{
    static const char *const kLines[] = {
        "********** ZVK internal packet capture facility **********\n",
        "The supported commands are :\n",
        "\npcap_start    : Start a packet capture session\n",
        "\tpcap_start <interface index>,<number of packets>\n",
        "\tSupported interface values are:\n",
        "\tLoopback              : 0\n",
        "\tActive n/w interface  : 1\n",
        "\npcap_show     : Show packet capture status\n",
        "\npcap_stop     : Stop packet capture\n",
        "\npcap_dump     : Stop packet capture and dump packets to pcap file\n",
        "\npcap_pkt_size : Set max packet size for capture\n",
    };
    for (const char *line : kLines)
        printf("%s", line);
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
    // A set IPv6 address wins; pcap_set_filter_ip_addr leaves at most one of the two non-zero. A
    // buffer that is too small gets a cut but terminated text, and 0 is still returned.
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
    // Six bytes and five separators make the 11 conversions; the loop below then accepts colons
    // and hyphens, even mixed.
    bool ok = sscanf(copy, "%2x%c%2x%c%2x%c%2x%c%2x%c%2x", &b[0], &sep[0], &b[1], &sep[1], &b[2], &sep[2], &b[3],
                     &sep[3], &b[4], &sep[4], &b[5]) == 11;
    for (int i = 0; ok && i < 5; i++)
        ok = sep[i] == ':' || sep[i] == '-';
    return whileStopped([&](PcapState &s) {
        // A text that cannot be parsed clears the address that was set and returns -1. b is read
        // only when ok holds, since a failed scan leaves it partly unset.
        for (int i = 0; i < 6; i++)
            s.mac[i] = ok ? (uint8_t)b[i] : 0;
        if (!ok)
            printf("pcap_set_filter_ip_addr: Invalid MAC address %s\n", copy);
        return ok ? 0 : -1;
    });
}

} // extern "C"
