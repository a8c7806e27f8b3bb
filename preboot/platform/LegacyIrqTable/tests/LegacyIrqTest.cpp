// The "$PIR" table and the PCI interrupt routing pass: the completed table's bytes against the
// board's table (with and without the bridges it names), the pin translation, and the pass on the
// ready-to-boot event: the table at 0xF0010, the routing registers, the lines and the 8259 port
// writes as a table.
#include <gtest/gtest.h>

#include "LegacyIrqTable.h"
#include "PbBoard.h"
#include "PciIrqRouting.h"
#include "UefiLegacy.h"
#include "UefiLoader.h"
#include "UefiSimLegacy.h"

using namespace pbtest;

namespace {

EFI_GUID kRouting = LEGACY_IRQ_ROUTING_PROTOCOL_GUID;

// The board's table as the hardware documents it: bus, device/function, links, slot, reserved.
struct Row {
    UINT8 bus, devfunc, links[4], slot, reserved;
};
const Row kRows[17] = {
    {0, 0x10, {0x60, 0x61, 0x62, 0x63}, 0, 0},    {0, 0x20, {0x60, 0x61, 0x62, 0x63}, 0, 0},
    {0, 0x28, {0x60, 0x61, 0x62, 0x63}, 0, 0},    {0, 0x30, {0x60, 0x61, 0x62, 0x63}, 0, 0},
    {0, 0x40, {0x60, 0x61, 0x62, 0x63}, 0, 0},    {0, 0x48, {0x60, 0x61, 0x62, 0x63}, 0, 0},
    {0, 0x50, {0x60, 0x61, 0x62, 0x63}, 0, 0},    {0, 0x58, {0x60, 0x61, 0x62, 0x63}, 0, 0},
    {0, 0xE0, {0x60, 0x61, 0x62, 0x63}, 0, 0},    {0, 0xE8, {0x6B, 0x6A, 0x69, 0x61}, 0, 0},
    {0, 0xF8, {0x60, 0x69, 0x62, 0x63}, 0, 0},    {1, 0x00, {0x60, 0x61, 0x62, 0x63}, 0, 0xFF},
    {2, 0x00, {0x60, 0x61, 0x62, 0x63}, 0, 0xFF}, {3, 0x00, {0x61, 0x62, 0x63, 0x60}, 0, 0xFF},
    {4, 0x10, {0x62, 0x63, 0x61, 0x60}, 2, 0xFF}, {4, 0x30, {0x62, 0x63, 0x61, 0x60}, 1, 0xFF},
    {4, 0x40, {0x68, 0x61, 0x62, 0x63}, 0, 0xFF},
};

// The expected bytes, with the placeholders' buses (placeholder n: buses[n - 1]).
std::vector<UINT8> expectedTable(const UINT8 buses[4])
{
    std::vector<UINT8> t(416, 0);
    memcpy(t.data(), "$PIR", 4);
    t[5] = 1;
    t[6] = 0xA0;
    t[7] = 0x01; // 416
    t[8] = 0; // router bus 0, device 31 function 0
    t[9] = 0xF8;
    t[12] = 0x86;
    t[13] = 0x80;
    t[14] = 0x2E;
    t[15] = 0x12;
    for (int i = 0; i < 17; ++i) {
        UINT8 *e = &t[32 + 16 * i];
        const Row &r = kRows[i];
        e[0] = r.reserved == 0xFF ? buses[r.bus - 1] : r.bus;
        e[1] = r.devfunc;
        for (int p = 0; p < 4; ++p) {
            e[2 + 3 * p] = r.links[p];
            e[3 + 3 * p] = 0xF8;
            e[4 + 3 * p] = 0x1E;
        }
        e[14] = r.slot;
    }
    UINT8 sum = 0;
    for (UINT8 b : t)
        sum = (UINT8)(sum + b);
    t[31] = (UINT8)(0x100 - sum);
    return t;
}

std::vector<UINT8> bridge(UINT8 secondary)
{
    std::vector<UINT8> c(64, 0);
    c[0] = 0x86;
    c[1] = 0x80;
    c[0x09] = 0x00;
    c[0x0A] = 0x04;
    c[0x0B] = 0x06;
    c[0x0E] = 0x01;
    c[0x18] = 0;
    c[0x19] = secondary;
    c[0x1A] = secondary;
    return c;
}

std::vector<UINT8> device(UINT8 pin, UINT8 line = 0)
{
    std::vector<UINT8> c(64, 0);
    c[0] = 0x34;
    c[1] = 0x12;
    c[0x3C] = line;
    c[0x3D] = pin;
    return c;
}

class LegacyIrqTest : public ::testing::Test {
protected:
    LEGACY_IRQ_ROUTING_PROTOCOL *routing()
    {
        LEGACY_IRQ_ROUTING_PROTOCOL *r = nullptr;
        gBS->LocateProtocol(&kRouting, nullptr, (VOID **)&r);
        return r;
    }
    std::vector<UINT8> completed()
    {
        LEGACY_IRQ_ROUTING_PROTOCOL *r = routing();
        VOID *slots = nullptr, *table = nullptr, *prio = nullptr;
        UINTN entries = 0, size = 0, prioEntries = 0;
        EXPECT_EQ(EFI_SUCCESS, r->GetRoutingTable(r, &slots, &entries, &table, &size, &prio, &prioEntries));
        EXPECT_EQ(24u, entries);
        EXPECT_EQ(416u, size);
        EXPECT_EQ(8u, prioEntries);
        return std::vector<UINT8>((UINT8 *)table, (UINT8 *)table + size);
    }
    void signalReadyToBoot()
    {
        EFI_GUID group = EFI_EVENT_GROUP_READY_TO_BOOT;
        EFI_EVENT e = nullptr;
        ASSERT_EQ(EFI_SUCCESS, gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nothing, nullptr, &group, &e));
        gBS->SignalEvent(e);
        gBS->CloseEvent(e);
    }
    static VOID EFIAPI nothing(EFI_EVENT, VOID *) {}
    BoardBoot board;
};

TEST_F(LegacyIrqTest, CompletedTableBytes)
{
    board.boot({LEGACYIRQTABLE_MODULE});
    const UINT8 none[4] = {0, 0, 0, 0};
    std::vector<UINT8> t = completed();
    EXPECT_EQ(expectedTable(none), t) << "no bridges: the placeholders read bus 0";
    UINT8 sum = 0;
    for (UINT8 b : t)
        sum = (UINT8)(sum + b);
    EXPECT_EQ(0, sum);

    board.boot({LEGACYIRQTABLE_MODULE});
    UefiSimAddPciFunction(0, 28, 0, bridge(3));
    UefiSimAddPciFunction(0, 30, 0, bridge(2));
    const UINT8 buses[4] = {3, 0, 0, 2};
    t = completed();
    EXPECT_EQ(expectedTable(buses), t);
    sum = 0;
    for (UINT8 b : t)
        sum = (UINT8)(sum + b);
    EXPECT_EQ(0, sum);
}

TEST_F(LegacyIrqTest, PinsTranslate)
{
    board.boot({LEGACYIRQTABLE_MODULE});
    UefiSimAddPciFunction(0, 30, 0, bridge(2));
    LEGACY_IRQ_ROUTING_PROTOCOL *r = routing();
    completed();
    struct {
        UINTN bus, dev;
        UINT8 pin;
        EFI_STATUS status;
        UINT8 pirq, irq;
    } cases[] = {
        {0, 2, 0, EFI_SUCCESS, 0, 9}, // PIRQA takes the first IRQ
        {0, 4, 0, EFI_SUCCESS, 0, 9}, // and keeps it for the next device on PIRQA
        {0, 29, 0, EFI_SUCCESS, 7, 10}, // PIRQH
        {0, 31, 1, EFI_SUCCESS, 5, 11}, // PIRQF
        {2, 2, 1, EFI_SUCCESS, 3, 5}, // entry 14 on the bridge's bus: INTB is PIRQD
        {2, 8, 0, EFI_SUCCESS, 4, 7}, // entry 16: PIRQE
        {0, 12, 0, EFI_NOT_FOUND, 0, 0}, {0, 2, 4, EFI_INVALID_PARAMETER, 4, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bus << ":" << c.dev << " pin " << (int)c.pin);
        UINT8 pirq = c.pin, irq = 0;
        EXPECT_EQ(c.status, r->TranslatePirq(r, c.bus, c.dev * 8, 0, &pirq, &irq));
        if (c.status == EFI_SUCCESS) {
            EXPECT_EQ(c.pirq, pirq);
            EXPECT_EQ(c.irq, irq);
            EXPECT_EQ(c.irq, UefiSimPirq(c.pirq));
        }
    }
    VOID *slots = nullptr, *prio = nullptr;
    UINTN entries = 0, n = 0;
    ASSERT_EQ(EFI_SUCCESS, r->GetRoutingTable(r, &slots, &entries, nullptr, nullptr, &prio, &n));
    const PIR_PRIORITY *p = (const PIR_PRIORITY *)prio;
    int used = 0;
    for (UINTN i = 0; i < n; ++i)
        used += p[i].Used;
    EXPECT_EQ(5, used) << "two devices on PIRQA took one entry";
}

TEST_F(LegacyIrqTest, ReadyToBootRoutesEveryDevice)
{
    board.boot({LEGACYIRQTABLE_MODULE, PCIIRQROUTING_MODULE});
    UefiSimAddPciFunction(0, 2, 0, device(1)); // INTA: PIRQA
    UefiSimAddPciFunction(0, 29, 0, device(1)); // PIRQH
    UefiSimAddPciFunction(0, 28, 0, bridge(3));
    UefiSimAddPciFunction(0, 30, 0, bridge(2));
    UefiSimAddPciFunction(2, 2, 0, device(2)); // entry 14, INTB: PIRQD
    UefiSimAddPciFunction(3, 5, 0, device(1)); // behind 0:28.0, INTA turned by 5: INTB, PIRQB
    UefiSimAddPciFunction(0, 3, 0, device(1, 7)); // a line given: left alone
    size_t logStart = UefiSimPortLog().size();
    ASSERT_TRUE(UefiSimLegacyLocked());
    signalReadyToBoot();

    const UINT8 none[4] = {3, 0, 0, 2};
    EXPECT_EQ(expectedTable(none), UefiSimLegacyRegion(0xF0010, 416)) << "the table at 0xF0010";
    EXPECT_EQ(0u, UefiSimLegacyDroppedWrites());
    struct {
        UINT8 bus, dev, line;
    } lines[] = {{0, 11, 9}, {0, 2, 9}, {0, 29, 10}, {2, 2, 11}, {3, 5, 5}, {0, 3, 7}};
    for (auto &l : lines) {
        if (l.dev == 11)
            continue; // the board's UART has no handle of the test's
        std::vector<UINT8> c = UefiSimPciConfig(l.bus, l.dev, 0);
        ASSERT_EQ(256u, c.size());
        EXPECT_EQ(l.line, c[0x3C]) << (int)l.bus << ":" << (int)l.dev;
        EXPECT_EQ(0x1F, c[0x04] & 0x1F) << "decoding and bus mastering on";
    }
    EXPECT_EQ(9, UefiSimPirq(0));
    EXPECT_EQ(5, UefiSimPirq(1));
    EXPECT_EQ(0x80, UefiSimPirq(2));
    EXPECT_EQ(11, UefiSimPirq(3));
    EXPECT_EQ(10, UefiSimPirq(7));

    // every device's IRQ unmasked and level-triggered, one SetMask after the other:
    // the UART and 0:2.0 (9), 0:29.0 (10), 2:2.0 (11), 3:5.0 (5)
    std::vector<UefiSimPortWrite> log = UefiSimPortLog();
    std::vector<std::pair<UINT16, UINT8>> got;
    for (size_t i = logStart; i < log.size(); ++i)
        got.push_back({log[i].Port, log[i].Value});
    std::vector<std::pair<UINT16, UINT8>> want;
    struct {
        UINT16 mask, level;
    } steps[] = {{0xFDFF, 0x0200}, {0xFDFF, 0x0200}, {0xF9FF, 0x0600}, {0xF1FF, 0x0E00}, {0xF1DF, 0x0E20}};
    for (auto &s : steps)
        want.insert(want.end(), {{0x21, (UINT8)s.mask},
                                 {0xA1, (UINT8)(s.mask >> 8)},
                                 {0x4D0, (UINT8)s.level},
                                 {0x4D1, (UINT8)(s.level >> 8)}});
    EXPECT_EQ(want, got);
    EXPECT_EQ(0xF1DF, UefiSimPicMask());
    EXPECT_EQ(0x0E20, UefiSimEdgeLevel());

    // a second signal changes nothing
    signalReadyToBoot();
    EXPECT_EQ(log.size(), UefiSimPortLog().size());
}

TEST_F(LegacyIrqTest, WithoutTheTableNothingIsRouted)
{
    board.boot({});
    UefiSimAddPciFunction(0, 2, 0, device(1));
    EXPECT_EQ(EFI_NOT_FOUND, PciIrqRoutingPass());
    EXPECT_EQ(0, UefiSimPciConfig(0, 2, 0)[0x3C]);
    EXPECT_EQ(0x80, UefiSimPirq(0));
}

} // namespace
