// The Ethernet PHY: MII access, identification, configuration from the link settings, the
// resolved link, loopback, the LED, and the link-change sequence that reprograms the MAC.
#include <stdio.h>
#include <string.h>

#include "dmKeys0C.h"
#include "netcfgBase.h"
#include "umacDrv.h"
#include "vslSemLib.h"

extern "C" {
// Address used for MII accesses, from 0 to 31. phyConfig moves it upward until a PHY answers; at
// 32 miiAccess touches no register and returns 0xFFFF.
int g_miiaddr;
// Written by umacLinkDetect for family C part 10 only: 0x4 with link, 0 without.
uint32_t dot1xlinkStatusVal;
}

namespace {

// PHY families by identifier.
const uint32_t kFamilyA = 0x1018; // 10/100
const uint32_t kFamilyB = 0x0818; // gigabit
const uint32_t kFamilyC = 0x50EF;
const uint32_t kFamilyD = 0x5043;
const int kMiiAddresses = 32;
const int kMiiPolls = 600;

// MII accesses are serialised by a mutex of the driver: a stuck PHY holds up only them.
SEM_ID miiMutex()
{
    static SEM_ID m = semMCreate(0);
    return m;
}

// Runs one MII transaction through control register 128 and data register 132. Bit 0x200 starts it
// and reads as set while it is busy; bit 0x100 is set for a read and clear for a write. The value
// returned is whatever register 132 holds at the end, which phyRegWrite ignores.
uint16_t miiAccess(int reg, bool write, uint16_t value)
{
    if (g_miiaddr < 0 || g_miiaddr >= kMiiAddresses)
        return 0xFFFF;
    SEM_ID m = miiMutex();
    semTake(m, -1);
    int monitoring = umacMonitoringOff();
    uint32_t control = (umacRead(nullptr, 128) & ~0x1F0000u) | (uint32_t)g_miiaddr << 16;
    if (write) {
        control = (control & ~0x11Fu) | (uint32_t)(reg & 0x1F);
        // The data has to be in place before the control write, because that write starts the
        // transaction.
        umacWrite(nullptr, 132, value);
        umacWrite(nullptr, 128, control | 0x200);
    } else {
        control = (control & ~0x1Fu) | (uint32_t)(reg & 0x1F);
        umacWrite(nullptr, 128, control | 0x300);
    }
    for (int k = 0; k < kMiiPolls && (umacRead(nullptr, 128) & 0x200) != 0; k++)
        umacWaitMs(100);
    // Monitoring is switched on again only if this call switched it off, so a caller such as
    // phyConfig that has already turned it off keeps it off across many accesses.
    if (monitoring)
        umacMonitoringOn();
    uint16_t result = (uint16_t)(umacRead(nullptr, 132) & 0xFFFF);
    semGive(m);
    return result;
}

// Family C counts as gigabit only with part 10; its other parts get no write to register 9.
bool isGigabit(const UmacPort &p)
{
    return p.phyId == kFamilyB || (p.phyId == kFamilyC && p.part == 10) || p.phyId == kFamilyD;
}

// Looks up the MAU type and port configuration by speed and duplex. Speed 1 with full duplex gives
// 16 and 13; speed 0 with half duplex gives 10 and 10. An unknown speed gives 0 and 1, the pair
// umacLinkDetect also stores when the link is down.
void setMau(uint32_t *mau, uint32_t *config, int speed, bool full)
{
    // speed 0 10, 1 100, 2 1000, -1 unknown
    static const uint32_t table[3][2][2] = {{{10, 10}, {11, 11}}, {{15, 12}, {16, 13}}, {{0, 1}, {30, 19}}};
    if (speed < 0) {
        *mau = 0;
        *config = 1;
        return;
    }
    *mau = table[speed][full][0];
    *config = table[speed][full][1];
}

uint32_t *win(UmacDrvCtrl *d) { return d->window; }

} // namespace

extern "C" {

// The window argument is ignored here and in phyRegWrite: the access goes to the PHY at g_miiaddr.
uint16_t phyRegRead(uint32_t *, int reg) { return miiAccess(reg, false, 0); }
void phyRegWrite(uint32_t *, int reg, uint16_t value) { miiAccess(reg, true, value); }

void phyReset(uint32_t *window)
{
    // Bit 0x8000 starts the reset and the PHY clears it when finished, so the loop waits for it to
    // read as zero, at most 100 times. The other bits are written back as they were read.
    phyRegWrite(window, 0, (uint16_t)(phyRegRead(window, 0) | 0x8000));
    for (int k = 0; k < 100 && (phyRegRead(window, 0) & 0x8000) != 0; k++)
        umacWaitMs(10);
}

// The identifier is the top 22 bits of registers 2 and 3 joined; the lower ten bits hold the part
// (six) and the revision (four). Registers 0x0141 and 0x0CC2 give identifier 0x5043, part 12 and
// revision 2.
uint32_t phyGetId(uint32_t *window) { return ((uint32_t)phyRegRead(window, 2) << 16 | phyRegRead(window, 3)) >> 10; }
uint32_t phyGetPart(uint32_t *window) { return (phyRegRead(window, 3) & 0x3F0u) >> 4; }
uint32_t phyGetRev(uint32_t *window) { return phyRegRead(window, 3) & 0xFu; }

int phyIsRxPauseResolved(uint32_t *window)
{
    // Both bits must be set: 0x800 says that negotiation has been resolved, 0x4 carries the
    // receive answer. The other families pair 0x8000 with 0x2 in register 25.
    if (phyGetId(window) == kFamilyD)
        return (phyRegRead(window, 17) & 0x804) == 0x804;
    uint16_t v = phyRegRead(window, 25);
    return (v & 0x8000) && (v & 0x2);
}

int phyIsTxPauseResolved(uint32_t *window)
{
    if (phyGetId(window) == kFamilyD)
        return (phyRegRead(window, 17) & 0x808) == 0x808;
    uint16_t v = phyRegRead(window, 25);
    return (v & 0x8000) && (v & 0x1);
}

void phyGetMauType(uint32_t *window, uint32_t *mauType, uint32_t *portConfig)
{
    uint32_t id = phyGetId(window), part = phyGetPart(window);
    if (id == kFamilyB || (id == kFamilyC && part == 10)) {
        // This write selects what register 28 returns on the next read, so the two accesses must
        // stay together.
        phyRegWrite(window, 28, 0x2000);
        uint16_t v = phyRegRead(window, 28);
        int bits = (v >> 3) & 3;
        bool half = (v & 0x80) != 0;
        // The two speed bits count downward here: 0 is 1000, 1 is 100 and 2 is 10. A value of
        // 0x2008 has speed bits 1 and the half duplex bit clear, so the result is 100 full, MAU
        // 16. Gigabit half duplex is treated as unknown.
        int speed = bits == 0 ? 2 : bits == 1 ? 1 : bits == 2 ? 0 : -1;
        if (speed == 2 && half)
            speed = -1;
        setMau(mauType, portConfig, speed, !half);
        return;
    }
    if (id == kFamilyD) {
        uint16_t v = phyRegRead(window, 17);
        // Speed and duplex in register 17 mean nothing until bit 0x800 is set, so an early call
        // yields the unknown pair.
        if ((v & 0x800) == 0) {
            printf("umacGetMauType1000TPhy: ERROR: Called before Speed and Duplex are resolved!\n");
            setMau(mauType, portConfig, -1, false);
            return;
        }
        // Family D counts upward instead: 0 is 10, 1 is 100, 2 is 1000. For 0xA800 the speed bits
        // are 2 and the duplex bit is set, giving MAU 30 and configuration 19.
        int bits = (v >> 14) & 3;
        bool full = (v & 0x2000) != 0;
        int speed = bits == 2 ? 2 : bits == 1 ? 1 : bits == 0 ? 0 : -1;
        if (speed == 2 && !full) {
            printf("umacGetMauType1000TPhy: ERROR: 1000T half duplex is not supported\n");
            speed = -1;
        }
        setMau(mauType, portConfig, speed, full);
        return;
    }
    uint16_t v = phyRegRead(window, 24);
    setMau(mauType, portConfig, (v & 0x2) ? 1 : 0, (v & 0x1) != 0);
}

void phySetLoopbackMode(uint32_t *window)
{
    if (phyGetId(window) == kFamilyD) {
        // Clears auto-negotiation and the gigabit speed bit, then selects 100 full. The reset that
        // follows comes before the loopback bit 0x4000 is written, so loopback is not set until
        // the PHY is out of reset.
        uint16_t v = (uint16_t)((phyRegRead(window, 0) & 0xEFBF) | 0x2100);
        phyRegWrite(window, 0, v);
        phyReset(window);
        phyRegWrite(window, 0, (uint16_t)(v | 0x4000));
    } else {
        phyReset(window);
        phyRegRead(window, 0);
        // Loopback at 10 full, written after the reset so that the reset cannot undo it.
        phyRegWrite(window, 0, 0x4100);
    }
    for (int k = 0; k < 100 && (phyRegRead(window, 0) & 0x4000) == 0; k++)
        umacWaitMs(10);
    umacWaitMs(1000);
    // Puts the MAC in full duplex to match the PHY; umacLinkDetect sets the same bit for the full
    // duplex MAU types.
    umacSetBits(nullptr, 0, 0x1);
    umacWaitMs(100);
}

void phyTurnLED1On(uint32_t *window)
{
    // Writing 0x3400 selects the LED setting behind register 28. The second write carries 0x8000
    // to store it, with 0xF in the low four bits for on and 0xE for off.
    phyRegWrite(window, 28, 0x3400);
    phyRegWrite(window, 28, (uint16_t)((phyRegRead(window, 28) & 0xFFF0) | 0x800F));
}

void phyTurnLED1Off(uint32_t *window)
{
    phyRegWrite(window, 28, 0x3400);
    phyRegWrite(window, 28, (uint16_t)((phyRegRead(window, 28) & 0xFFF0) | 0x800E));
}

void phyRegDump(uint32_t *window)
{
    END_OBJ *obj = endFindByName("umac", 0);
    if (obj == nullptr) {
        printf("**** phyRegDump: device not found (%s)!\n", "umac");
        return;
    }
    UmacDrvCtrl *d = (UmacDrvCtrl *)obj->device;
    printf("***** pUmacHw: 0x%08X, pDrvCtrl->pMac: 0x%08X\n", (unsigned)(uintptr_t)window,
           (unsigned)(uintptr_t)d->window);
    for (int r = 0; r < 32; r++)
        printf("UMAC PHY: reg(0x%04X): val(0x%04X)\n", (unsigned)r, (unsigned)phyRegRead(d->window, r));
}

} // extern "C"

void phyConfig(UmacDrvCtrl *d)
{
    uint32_t *w = win(d);
    printf("phyConfig pMac: %p, mii_reg %x, %x, (0x%x)\n", (void *)w, (unsigned)umacRead(d, 128),
           (unsigned)umacRead(d, 132), (unsigned)d->linkConfig);
    umacClearBits(d, 128, 0x8000);
    umacWaitMs(1000);
    // Held off for the whole configuration, so monitoring does not run between the register steps
    // below.
    int monitoring = umacMonitoringOff();
    umacSetBits(d, 128, 0x8000);
    umacWaitMs(1000);
    UmacPort &p = d->port;
    p.linkState = 1;
    p.portConfig = 1;
    p.jackType = 2;
    p.mauType = 0;
    p.idReg2 = p.idReg3 = 0;
    uint16_t r3 = 0xFFFF;
    // An address with no PHY reads as all ones. The search starts from the current g_miiaddr, so a
    // repeated call tries the known address first. If nothing answers, the identifier becomes
    // 0x3FFFFF, which matches no family, and the family steps are skipped.
    while (g_miiaddr < kMiiAddresses) {
        r3 = phyRegRead(w, 3);
        if (r3 != 0xFFFF)
            break;
        g_miiaddr++;
    }
    uint16_t r2 = phyRegRead(w, 2);
    p.idReg2 = r2;
    p.idReg3 = r3;
    p.phyId = ((uint32_t)r2 << 16 | r3) >> 10;
    p.part = (r3 & 0x3F0u) >> 4;
    p.rev = r3 & 0xFu;
    printf("phyConfig: PHY Found, g_miiaddr(0x%x), id(0x%x) part(0x%x), rev(0x%x)\n", (unsigned)g_miiaddr,
           (unsigned)p.phyId, (unsigned)p.part, (unsigned)p.rev);
    auto rd = [&](int r) { return phyRegRead(w, r); };
    auto wr = [&](int r, uint32_t v) { phyRegWrite(w, r, (uint16_t)v); };
    if (p.phyId == kFamilyA && p.part == 33) {
        wr(27, rd(27) | 0x4);
    } else if (p.phyId == kFamilyA && p.part == 30 && (p.rev == 3 || p.rev == 4)) {
        // Revision 3 needs bit 0x80 of register 31 set around its write to register 26. The bit is
        // dropped again before the common steps, which write register 26 themselves.
        if (p.rev == 3) {
            wr(31, rd(31) | 0x80);
            wr(26, rd(26) | 0x8);
            wr(31, rd(31) & ~0x80u);
        }
        wr(26, rd(26) & 0x7FFF);
        wr(24, (rd(24) & 0xFFEF) | 0x20);
        wr(28, rd(28) | 0x800);
    } else if (p.phyId == kFamilyA) {
        wr(24, (rd(24) & 0xFFEF) | 0x20);
    } else if (p.phyId == kFamilyC && p.part == 10) {
        // Register 24 is borrowed for one write and read of 0x42, then gets its old value back.
        uint16_t saved = rd(24);
        wr(24, 0x42);
        rd(24);
        wr(24, saved);
        wr(28, 0x3400);
        // The field is cleared by the mask first, so adding 0x60 cannot carry into the bits above
        // it.
        wr(28, ((rd(28) & 0xFF0F) | 0x8000) + 0x60);
        wr(27, 0xFFFD);
        phyTurnLED1Off(w);
        rd(27);
        wr(28, 0x3400);
    } else if (p.phyId == kFamilyD) {
        printf("PhyConfig: Hey, PHY family D found!\n");
        if (p.part == 12)
            printf("PhyConfig: Hey, PHY family D part 12 found!\n");
        wr(24, (rd(24) & 0xFFCF) | 0x8);
        wr(25, (rd(25) | 0x80) & 0xFFBF);
        // The low five bits of register 29 are 11 while register 30 is changed and return to 0
        // afterwards; keep these three writes in order.
        wr(29, (rd(29) & 0xFFE0) | 11);
        wr(30, rd(30) | 0x8000);
        wr(29, rd(29) & 0xFFE0);
    }
    uint16_t word = d->linkConfig;
    int duplex = (word >> 8) & 0xF, speed = (word >> 4) & 0xF;
    // A fixed mode applies only if neither the negotiation bits 0x3000 nor the gigabit bit 0x20 is
    // set. Duplex 0 means full and speed 1 means 100, so word 0x0010 forces 100 full and 0x0110
    // forces 100 half.
    if ((word & 0x3000) == 0 && (word & 0x20) == 0) {
        p.autoNegStatus = 2;
        uint32_t v = rd(0) & ~0x1040u;
        v = duplex == 0 ? v | 0x100 : v & ~0x100u;
        v = speed == 1 ? v | 0x2000 : v & ~0x2000u;
        wr(0, v);
    } else {
        p.autoNegStatus = 1;
        rd(1);
        uint32_t adv = rd(4);
        if (word & 0x3000)
            adv |= 0x1E0;
        // Old pause bits are removed first, and new ones are offered only with full duplex.
        // Settings 1 and 4 offer symmetric pause, 2 offers receive only (both bits) and 3 transmit
        // only. Step 8 of umacLinkDetect applies the same split to the MAC.
        adv &= ~0xC00u;
        bool full = (word & 0x1000) || (word & 0x20);
        if (full) {
            if (d->pause == 1 || d->pause == 4)
                adv |= 0x400;
            else if (d->pause == 2)
                adv |= 0xC00;
            else if (d->pause == 3)
                adv |= 0x800;
        }
        wr(4, adv);
        if (isGigabit(p)) {
            // Clears the gigabit abilities and the manual master/slave bits. Without full duplex
            // nothing is put back, so gigabit is not offered. Setting 1 forces master, 2 forces
            // slave, and other values leave the role to negotiation.
            uint32_t g = rd(9) & ~0x1B00u;
            if (full)
                g |= d->masterSlave == 1 ? 0x1A00 : 0x200 | (d->masterSlave == 2 ? 0x1000 : 0);
            wr(9, g);
        }
        // Enables and restarts negotiation. It must follow the writes to registers 4 and 9, whose
        // contents are what the PHY offers.
        wr(0, 0x1200);
    }
    rd(0);
    // Family D is reset after its mode registers are written, the same order as in
    // phySetLoopbackMode.
    if (p.phyId == kFamilyD)
        phyReset(w);
    umacWaitMs(10);
    if (monitoring)
        umacMonitoringOn();
}

void umacLinkDetect(UmacDrvCtrl *d)
{
    uint32_t *w = win(d);
    UmacPort &p = d->port;
    bool familyC = p.phyId == kFamilyC && p.part == 10;
    int up;
    // Family C takes the link state from its own register 25. The others use bit 0x2 of
    // linkStatusVal, which UmacWorker stored before queueing this job; a clear bit means the link
    // is up.
    if (familyC) {
        if (linkStatusVal & 0x2)
            phyRegRead(w, 26);
        uint16_t v = phyRegRead(w, 25);
        up = (v & 0x4) != 0;
        dot1xlinkStatusVal = v & 0x4;
    } else {
        up = (linkStatusVal & 0x2) == 0;
    }
    // Nothing is reprogrammed when the state has not changed, but the host is still told that the
    // event is finished, as on the other exits.
    if (up == p.linkState) {
        umacHost(UMAC_HOST_LINK_DONE, nullptr);
        return;
    }
    p.linkState = up;
    if (!up) {
        printf("!!!!! umacLinkDetect: Link is down\n");
        if (familyC)
            phyTurnLED1Off(w);
        statusWarn(cKeyFpWarningCode, 14, 0);
        umacMacStateSet(d, kMacStateLinkDown);
        p.portConfig = 1;
        p.mauType = 0;
        umacHost(UMAC_HOST_LINK_DONE, nullptr);
        return;
    }
    printf("##### umacLinkDetect: Link is up\n");
    if (familyC)
        phyTurnLED1On(w);
    uint32_t mau = 0, config = 1;
    phyGetMauType(w, &mau, &config);
    // 1: stop sending and the MAC's interrupts
    d->txBlocked = 1;
    // With txBlocked set, umacReclaim will not restart the senders while the ring is being
    // emptied.
    umacClearBits(d, 48, kInterruptSources);
    linkStatusVal = 0;
    umacLinkControl(0);
    // 2: what is in flight is reclaimed; the ring starts again
    for (int k = 0; k < 100 && d->tx.consumer != d->tx.producer; k++) {
        umacReclaim(d);
        if (d->tx.consumer != d->tx.producer)
            umacWaitMs(10);
    }
    // Taken only after the loop, because umacReclaim takes this semaphore itself. Whatever the MAC
    // did not finish within the 100 rounds is freed here, and equal indices mark the ring as
    // empty.
    endTxSemTake(&d->end, -1);
    for (int k = 0; k < d->tx.count; k++) {
        m_freem(d->txBlk[k]);
        d->txBlk[k] = nullptr;
    }
    memset(d->tx.base, 0, (size_t)d->tx.count * 16);
    d->tx.producer = d->tx.consumer = 0;
    endTxSemGive(&d->end);
    // 3
    umacClearBits(d, 0, 0x1000);
    for (int k = 0; k < 100 && (umacRead(d, 44) & 0x10000) == 0; k++)
        umacWaitMs(10);
    // 4
    static const int kCleared[] = {24, 28, 32, 36, 40};
    // Zeroes the station address (24 to 32) and the multicast hash (36 and 40); step 10 fills them
    // in again and reverses the change to register 68.
    for (int off : kCleared)
        umacWrite(d, off, 0);
    umacWrite(d, 68, (umacRead(d, 68) & ~0x100u) | 0x400);
    // 5
    for (int k = 0; k < 100 && (d->rx.base[d->rx.next].status & kDescOwned) == 0; k++) {
        // Drained before the receiver is stopped, since umacReceive may set the receive enable bit
        // 0x800 on its way out.
        umacReceive(d);
        if ((d->rx.base[d->rx.next].status & kDescOwned) == 0)
            umacWaitMs(10);
    }
    d->rx.next = 0;
    // 6
    umacClearBits(d, 0, 0x800);
    umacWaitMs(10);
    for (int k = 0; k < 100 && (umacRead(d, 44) & 0x8000) == 0; k++)
        umacWaitMs(10);
    // 7: speed and duplex
    umacClearBits(d, 0, 0x604);
    umacWaitMs(10);
    // MAU 30 is gigabit full: 0x400, 0x4 and the duplex bit 0x1 go in one at a time with waits
    // between. Other types use 0x200, with the duplex bit only for 16 (100 full) and 11 (10 full).
    if (mau == 30) {
        umacSetBits(d, 0, 0x400);
        umacWaitMs(10);
        umacSetBits(d, 0, 0x4);
        umacWaitMs(10);
        umacSetBits(d, 0, 0x1);
    } else {
        umacSetBits(d, 0, 0x200);
        umacWaitMs(20);
        if (mau == 16 || mau == 11)
            umacSetBits(d, 0, 0x1);
        else
            umacClearBits(d, 0, 0x1);
    }
    // 8: pause
    uint32_t direction = 0, control = 0;
    // A direction is enabled only if the PHY resolved it and the setting allows it. With setting 2
    // and both directions resolved, register 96 gets 0x2 and register 92 gets 0x60200400.
    if (phyIsRxPauseResolved(w) && (d->pause == 1 || d->pause == 2 || d->pause == 4)) {
        direction |= 0x2;
        control = 0x60200400;
    }
    if (phyIsTxPauseResolved(w) && (d->pause == 1 || d->pause == 3 || d->pause == 4)) {
        direction |= 0x1;
        control = 0x60200400;
    }
    umacWrite(d, 92, control);
    umacWrite(d, 96, direction);
    // 9: sending again
    umacSetBits(d, 0, 0x1000);
    umacWaitMs(10);
    // Unblocked before muxTxRestart, because the restart invites the senders back at once.
    d->txBlocked = 0;
    d->txRestart = 0;
    muxTxRestart(&d->end);
    // 10: addresses and reception
    for (int k = 0; k < 3; k++)
        umacWrite(d, 24 + 4 * k, (uint32_t)d->station[2 * k] << 8 | d->station[2 * k + 1]);
    // The hash registers were zeroed in step 4, so the rebuild need not clear them again.
    if (endMultiLstCnt(&d->end) > 0)
        umacHashRebuild(d, false);
    umacWrite(d, 68, (umacRead(d, 68) | 0x100) & ~0x400u);
    umacSetBits(d, 0, 0x800);
    umacWaitMs(10);
    // 11
    umacMonitoringOn();
    // Interrupts return only after both directions run again, so no job is triggered by a
    // half-programmed MAC.
    umacSetBits(d, 48, kInterruptSources);
    // 12
    statusClearRange(cKeyFpWarningCode, 1, 19, 0);
    // A new link starts held: umacReceive passes up only frames of type 0x888E until the state
    // becomes open.
    umacMacStateSet(d, kMacStateHeld);
    p.mauType = mau;
    p.portConfig = config;
    umacWrite(d, 8, 0);
    umacHost(UMAC_HOST_LINK_DONE, nullptr);
}
