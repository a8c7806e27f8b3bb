// The Ethernet factory self-test: the PHY identified and put into loopback, 96 frames sent to
// the card itself on rings of the test's own, and what came back compared.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "iosLib.h"
#include "umacDrv.h"
#include "vslMemLib.h"
#include "vslMfgInfo.h"
#include "vslPlatform.h"
#include "vslTaskLib.h"

namespace {

// Receive descriptor k is tied to buffer k for the whole test, so the first 64 buffers of the pool
// belong to reception.
const int kDescs = 64;
const int kBufferSize = 2048;
const int kFrameLength = 1460;
const int kFrames = 96;
// The sent frame's buffer must lie outside the receive buffers 0 to 63 and below 128, the number
// of buffers the pool has room for.
const int kTestBuffer = 74;
const int kSigFirst = 120; // the signature words: bytes 120 to 1459
// (1460 - 120) / 4 gives 335 words; the last one starts at byte 1456, so the signature ends
// exactly with the frame.
const int kSigWords = (kFrameLength - kSigFirst) / 4;

std::atomic<int> st_start;
char *g_ringBasePtr, *g_clusterBasePtr;
// Also tells stIsr whether the rings exist: while it is null the handler returns before touching a
// descriptor.
std::atomic<UmacDesc *> g_rxring;
UmacDesc *g_txring;
char *g_pktbuffer_pool;
std::atomic<int> g_rmdIndex, g_tmdIndex;
int g_tmdIndexC;
std::atomic<uint32_t> g_counter_rxbytes, g_counter_rxpkts, g_counter_txbytes, g_counter_txpkts;
uint32_t g_counter_txpkts_confirmed;
std::atomic<uint32_t> g_counter_rxcorruptbytes, g_counter_rxcorruptpkts, g_counter_rxhwowned;
// The value that fills the frame in flight. stIsr compares against it, so it may change only after
// the previous frame has been counted. It is not reset between runs; a second run carries on from
// the last value.
uint32_t g_lastsig;
uint8_t g_macaddr[6];

const char kName[] = "umacPerformSelftest";

char *buffer(int k) { return g_pktbuffer_pool + k * kBufferSize; }

// The PHY's identity: 0 when supported.
int stCheckVersion(uint32_t *window)
{
    printf("stCheckVersion: entry\n");
    uint16_t lo = phyRegRead(window, 3), hi = phyRegRead(window, 2);
    printf("stCheckVersion: loReg(0x%x), hiReg(0x%x)\n", (unsigned)lo, (unsigned)hi);
    // The two registers are joined and split into a 22-bit identifier and a 6-bit part; the lowest
    // four bits are ignored, so revisions of a part are treated alike. For example hi 0x0040 and
    // lo 0x61E3 give id 0x1018 and part 30, which is accepted.
    uint32_t id = ((uint32_t)hi << 16 | lo) >> 10, part = (lo & 0x3F0u) >> 4;
    switch (id) {
    case 0x1018:
        if (part == 30) {
            printf("stCheckVersion: PHY family A id\n");
            return 0;
        }
        break;
    case 0x50EF:
        if (part == 10 || part == 3) {
            printf("stCheckVersion: PHY family C id\n");
            return 0;
        }
        break;
    case 0x0818:
        if (part == 12) {
            printf("stCheckVersion: PHY family B id\n");
            return 0;
        }
        break;
    case 0x5043:
        printf("stCheckVersion: PHY family D phyid\n");
        if (part == 12) {
            printf("stCheckVersion: PHY family D part 12 detected!\n");
            printf("stCheckVersion: PHY family D phyPart(0x%x)\n", (unsigned)part);
            return 0;
        }
        printf("stCheckVersion: ERROR - PHY family D phyPart(0x%x)\n", (unsigned)part);
        printf("stCheckVersion: ERROR - PHY family D phyPart, only part 12(0x%x) is supported\n", 12u);
        return -1;
    default: printf("stCheckVersion: ERROR - no phy matches, hwverid(0x%x)\n", (unsigned)id); return -1;
    }
    printf("stCheckVersion: ERROR - phyPart = %x\n", (unsigned)part);
    return -1;
}

// Frees through the pointers the allocator returned, not the aligned ones derived from them.
// Clearing g_rxring and g_txring, which point into these blocks, is left to the caller.
void freeBlocks()
{
    cacheDmaFree(g_ringBasePtr);
    cacheDmaFree(g_clusterBasePtr);
    g_ringBasePtr = g_clusterBasePtr = nullptr;
}

// Common exit for failures before the first frame is sent. It releases nothing, so a caller that
// holds the blocks frees them first.
int failBefore(uint32_t *window)
{
    st_dump_registers(window);
    return -1;
}

// Rounds up to a multiple of 256: 0x1010 becomes 0x1100, while 0x1100 stays. Up to 255 bytes are
// skipped, which is why both allocations ask for 256 bytes more than they use.
char *aligned(char *p) { return (char *)(((uintptr_t)p + 255) & ~(uintptr_t)255); }

// Polls until a frame past those confirmed has come back: false on the time-out.
bool waitForFrame()
{
    int rate = sysClkRateGet();
    // Up to 1000 ticks a second the wait is one tick per poll for ten seconds, so a rate of 60
    // gives 600 polls. Above that there are 10000 polls of about a millisecond; the division
    // rounds down, so at 2500 each poll takes 2 ticks and the limit is 8 seconds.
    int polls = rate <= 1000 ? 10 * rate : 10000;
    int ticks = rate <= 1000 ? 1 : rate / 1000;
    for (int k = 0; k < polls; k++) {
        if (g_counter_rxpkts > g_counter_txpkts_confirmed)
            return true;
        taskDelay(ticks);
    }
    // One more look, for a frame that arrived during the last delay.
    return g_counter_rxpkts > g_counter_txpkts_confirmed;
}

} // namespace

extern "C" {

int stInProgress(void) { return st_start; }

// Takes received frames off the ring, checks them against g_lastsig and gives each descriptor back
// to the card. The results reach the sending loop through the atomic counters.
void stIsr(uint32_t *window)
{
    uint32_t entry = umacRead(nullptr, 48);
    if (g_rxring == nullptr) // the test has ended
        return;
    // At most one full turn of the ring per call, so a steady stream of frames cannot hold the
    // handler here.
    for (int n = 0; n < kDescs; n++) {
        UmacDesc &d = g_rxring.load()[g_rmdIndex];
        int spins = 0;
        while ((d.status & kDescOwned) && spins < 100)
            spins++;
        if (d.status & kDescOwned) {
            // This is also the ordinary way out once the handler has caught up with the card, so a
            // non-zero count is no failure; the test prints it but does not judge by it.
            g_counter_rxhwowned++;
            break;
        }
        bool bad = (d.status & kRxErrorBits) != 0;
        int length = d.length & 0x7FFF;
        if (!bad) {
            const char *b = buffer(g_rmdIndex);
            uint32_t mismatches = 0;
            for (int w = 0; w < kSigWords; w++) {
                uint32_t v;
                memcpy(&v, b + kSigFirst + 4 * w, 4);
                if (v != g_lastsig)
                    mismatches++;
            }
            // Grows by one for each 32-bit word that differs, so a wholly wrong frame adds 335.
            g_counter_rxcorruptbytes += mismatches;
            bad = mismatches != 0;
        }
        if (bad)
            g_counter_rxcorruptpkts++;
        g_counter_rxbytes += (uint32_t)length;
        // Raised after the comparison: once waitForFrame sees the new count, the corruption
        // counters are up to date and the sender may change g_lastsig.
        g_counter_rxpkts++;
        d.length = kRxBufferSize;
        // Ownership goes back last, after the length is restored, because the card may use the
        // descriptor from here on.
        d.status = kDescOwned;
        g_rmdIndex = (g_rmdIndex + 1) % kDescs;
    }
    uint32_t now = umacRead(nullptr, 48);
    // Puts the 0x1015 bits back as they were on entry and keeps the present state of the others:
    // entry 0x1005 and now 0x002A give 0x102F.
    umacWrite(nullptr, 48, (now & ~0x1015u) | (entry & 0x1015u));
    (void)window;
}

void st_dump_statistics(void)
{
    printf("selftestTest: statistics:\n");
    printf("  g_ringBasePtr(0x%x)\n", (unsigned)(uintptr_t)g_ringBasePtr);
    printf("  g_clusterBasePtr(0x%x)\n", (unsigned)(uintptr_t)g_clusterBasePtr);
    printf("  g_rxring(0x%x)\n", (unsigned)(uintptr_t)g_rxring.load());
    printf("  g_txring(0x%x)\n", (unsigned)(uintptr_t)g_txring);
    printf("  g_pktbuffer_pool(0x%x)\n", (unsigned)(uintptr_t)g_pktbuffer_pool);
    printf("  g_rmdIndex(0x%x)\n", (unsigned)g_rmdIndex.load());
    printf("  g_tmdIndex(0x%x)\n", (unsigned)g_tmdIndex.load());
    printf("  g_tmdIndexC(0x%x)\n", (unsigned)g_tmdIndexC);
    printf("  g_counter_rxbytes(0x%x)\n", (unsigned)g_counter_rxbytes.load());
    printf("  g_counter_rxpkts(0x%x)\n", (unsigned)g_counter_rxpkts.load());
    printf("  g_counter_txbytes(0x%x)\n", (unsigned)g_counter_txbytes.load());
    printf("  g_counter_txpkts(0x%x)\n", (unsigned)g_counter_txpkts.load());
    printf("  g_counter_txpkts_confirmed(0x%x)\n", 0u);
    printf("  g_counter_txerr(0x%x)\n", 0u);
    printf("  g_counter_rxcorruptbytes(0x%x)\n", (unsigned)g_counter_rxcorruptbytes.load());
    printf("  g_counter_rxcorruptpkts(0x%x)\n", (unsigned)g_counter_rxcorruptpkts.load());
    printf("  g_counter_rxhwowned(0x%x)\n", (unsigned)g_counter_rxhwowned.load());
}

// Prints 36 MAC registers, four to a row labelled with the byte offset, then 32 PHY registers,
// eight to a row labelled with the register number. The PHY part reads at the current g_miiaddr.
void st_dump_registers(uint32_t *window)
{
    printf("st_dump_registers: UMAC register dump pMac(0x%x)\n", (unsigned)(uintptr_t)window);
    for (int r = 0; r < 36; r++) {
        if (r % 4 == 0)
            printf("%04X: ", (unsigned)(r * 4));
        printf("%08X ", (unsigned)umacRead(nullptr, r * 4));
        if (r % 4 == 3)
            printf("\n");
    }
    printf("st_dump_registers: PHY register dump\n");
    for (int r = 0; r < 32; r++) {
        if (r % 8 == 0)
            printf("%04X: ", (unsigned)r);
        printf("%04X ", (unsigned)phyRegRead(window, r));
        if (r % 8 == 7)
            printf("\n");
    }
}

// Runs in the caller's task and blocks until done: find and check the PHY, build the rings,
// program the card, install the handler, then send one frame at a time and wait for each to
// return. Returns 0 when all 96 came back intact, otherwise -1.
int umacPerformSelftest(uint32_t *window)
{
    printf("%s: ******************* UMAC SelfTest START *******************\n", kName);
    printf("umacPerformSelftest: UMAC: 0x%08x\n", (unsigned)(uintptr_t)window);
    umacSetBits(nullptr, 128, 0x8000);
    // An address where no PHY answers reads as all ones. The search starts at the present
    // g_miiaddr and leaves it on the first address that answers, which the later PHY accesses
    // depend on.
    while (g_miiaddr < 32 && phyRegRead(window, 3) == 0xFFFF)
        g_miiaddr++;
    if (g_miiaddr >= 32) {
        printf("umacPerformSelftest: Cannot find PHY address!!!\n");
        return -1;
    }
    printf("umacPerformSelftest: check version\n");
    if (stCheckVersion(window) != 0)
        return failBefore(window);
    printf("umacPerformSelftest: init mem\n");
    // Two rings of 1024 bytes plus 256 for the alignment.
    g_ringBasePtr = (char *)cacheDmaMalloc(2304);
    if (g_ringBasePtr == nullptr) {
        printf("UMAC selftest: failed to allocate memory for rings\n");
        return failBefore(window);
    }
    // 128 buffers of 2048 bytes plus 256 for the alignment.
    g_clusterBasePtr = (char *)cacheDmaMalloc(262400);
    if (g_clusterBasePtr == nullptr) {
        printf("UMAC selftest: failed to allocate memory for clusters\n");
        freeBlocks();
        return failBefore(window);
    }
    memset(g_ringBasePtr, 0, 2304);
    memset(g_clusterBasePtr, 0, 262400);
    UmacDesc *rx = (UmacDesc *)aligned(g_ringBasePtr);
    g_rxring = rx;
    g_txring = (UmacDesc *)((char *)rx + 1024);
    g_pktbuffer_pool = aligned(g_clusterBasePtr);
    printf("umacPerformSelftest: init registers\n");
    umacWrite(nullptr, 0, 0x200);
    umacWaitMs(100);
    static const uint8_t kDefault[6] = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D};
    memcpy(g_macaddr, kDefault, 6);
    if (sysGetMacAddr(g_macaddr) != 0) {
        freeBlocks();
        g_rxring = nullptr;
        g_txring = nullptr;
        return failBefore(window);
    }
    printf("stRegInit: MAC = %.2x %.2x %.2x %.2x %.2x %.2x\n", g_macaddr[0], g_macaddr[1], g_macaddr[2], g_macaddr[3],
           g_macaddr[4], g_macaddr[5]);
    // The address goes out as three 16-bit words, first byte high: 08 09 0A 0B 0C 0D is written as
    // 0x0809, 0x0A0B and 0x0C0D at offsets 24, 28 and 32.
    for (int k = 0; k < 3; k++)
        umacWrite(nullptr, 24 + 4 * k, (uint32_t)g_macaddr[2 * k] << 8 | g_macaddr[2 * k + 1]);
    umacWrite(nullptr, 20, 0x0F0F0000);
    umacWrite(nullptr, 76, uncached_pa((uint32_t)(uintptr_t)rx));
    umacWrite(nullptr, 80, uncached_pa((uint32_t)(uintptr_t)g_txring));
    umacSetBits(nullptr, 48, 0x2A);
    phySetLoopbackMode(window);
    printf("umacPerformSelftest: stStart init more and install isr\n");
    g_rmdIndex = 0;
    g_tmdIndex = 0;
    g_tmdIndexC = 0;
    for (std::atomic<uint32_t> *c : {&g_counter_rxbytes, &g_counter_rxpkts, &g_counter_txbytes, &g_counter_txpkts,
                                     &g_counter_rxcorruptbytes, &g_counter_rxcorruptpkts, &g_counter_rxhwowned})
        c->store(0);
    g_counter_txpkts_confirmed = 0;
    // Receive descriptors start out owned by the card, ready to be filled; transmit descriptors
    // are zeroed and so stay with the software until a frame is placed in them.
    for (int k = 0; k < kDescs; k++) {
        rx[k].buffer = (uint32_t)(uintptr_t)buffer(k);
        rx[k].physical = uncached_pa(rx[k].buffer);
        rx[k].length = kRxBufferSize;
        rx[k].status = kDescOwned;
        memset(&g_txring[k], 0, sizeof g_txring[k]);
    }
    uint32_t word = 0;
    // The request reports its result through word, where -1 means the handler was not installed;
    // that is looked at further down.
    umacHost(UMAC_HOST_ISR_INSTALL, &word);
    uint32_t on = 1;
    umacHost(UMAC_HOST_INT_ENABLE, &on);
    st_start = 1;
    if (word == (uint32_t)-1) {
        printf("stStart: Failed installing ISR\n");
        st_start = 0;
        freeBlocks();
        g_rxring = nullptr;
        g_txring = nullptr;
        return failBefore(window);
    }
    umacWrite(nullptr, 0, 0x1A01);
    umacWaitMs(1000);
    umacWrite(nullptr, 8, 0);
    printf("umacPerformSelftest: perform test\n");
    char *frame = buffer(kTestBuffer);
    // Destination and source are both the card's own address. Bytes 14 to 119 are zero, partly
    // from the clearing of the pool, and are not compared on return.
    memcpy(frame, g_macaddr, 6);
    memcpy(frame + 6, g_macaddr, 6);
    frame[12] = (char)0x81;
    frame[13] = 0x38;
    frame[14] = frame[15] = 0;
    bool failed = false;
    for (int n = 1; n <= kFrames && !failed; n++) {
        // A new value for each frame means that old data left in a reused receive buffer does not
        // pass as the frame just sent.
        g_lastsig++;
        for (int w = 0; w < kSigWords; w++)
            memcpy(frame + kSigFirst + 4 * w, &g_lastsig, 4);
        g_counter_txpkts++;
        g_counter_txbytes += kFrameLength;
        UmacDesc &t = g_txring[g_tmdIndex];
        t.buffer = (uint32_t)(uintptr_t)frame;
        t.physical = uncached_pa(t.buffer);
        t.length = kFrameLength;
        // Set after the addresses and length, since this hands the descriptor to the card.
        t.status = kDescOwned;
        g_tmdIndex = (g_tmdIndex + 1) % kDescs;
        umacWrite(nullptr, 8, 0);
        // Waiting here keeps a single frame in flight, which lets all 96 share one buffer and one
        // signature value.
        if (!waitForFrame()) {
            printf("selftestTest: Timeout ERROR!\n");
            failed = true;
            break;
        }
        g_counter_txpkts_confirmed++;
        printf("*");
    }
    if (!failed) {
        printf("\n");
        if (g_counter_rxcorruptbytes != 0 || g_counter_rxcorruptpkts != 0) {
            printf("selftestTest: ERROR! Packet corruption\n");
            failed = true;
        } else if (g_counter_rxpkts != g_counter_txpkts) {
            // Each frame sent was waited for, so a difference here means that more frames arrived
            // than were sent.
            printf("selftestTest: ERROR! Problem with Rx packet count\n");
            failed = true;
        } else if (g_counter_rxbytes != g_counter_txbytes + 4 * g_counter_rxpkts) {
            // Each received length counts four bytes more than was sent, the size of the Ethernet
            // frame check sequence: 96 frames are 140160 bytes out and 140544 in.
            printf("selftestTest: ERROR! Problem with Rx byte count\n");
            failed = true;
        }
    }
    if (failed) {
        st_dump_statistics();
        st_dump_registers(window);
        printf("%s: ******************* Selftest FAILURE *********************\n", kName);
    }
    printf("umacPerformSelftest: stop\n");
    umacClearBits(nullptr, 128, 0x8000);
    uint32_t zero = 0;
    umacHost(UMAC_HOST_ISR_REMOVE, &zero);
    st_start = 0;
    netJobDrain(2000);
    // The handler reaches the rings through this pointer, so it is cleared after the handler's
    // removal and before the memory is freed.
    g_rxring = nullptr;
    g_txring = nullptr;
    freeBlocks();
    printf("%s: ******************* UMAC SelfTest END *******************\n", kName);
    return failed ? -1 : 0;
}

} // extern "C"
