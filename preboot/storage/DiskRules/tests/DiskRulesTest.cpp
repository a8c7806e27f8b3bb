// The boot disk's mark: rank by board and device path, whichever disk starts first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DiskRules.h"
#include "PbTestEnv.h"
#include "Protocol/DiskPolicy.h"
#include "UefiAtaPassThru.h"
#include "UefiSimAta.h"
#include "UefiSimBoard.h"

using namespace pbtest;

namespace {

EFI_GUID kPolicy = DISK_POLICY_PROTOCOL_GUID;

std::vector<UINT8> asicSata(std::vector<std::pair<UINT8, UINT8>> bridges)
{
    std::vector<UINT8> p = {HARDWARE_DEVICE_PATH,
                            HW_VENDOR_DP,
                            28,
                            0,
                            0xE8,
                            0x27,
                            0x59,
                            0xE5,
                            0x70,
                            0x21,
                            0xBA,
                            0x4C,
                            0x83,
                            0xE1,
                            0x71,
                            0x11,
                            0xBF,
                            0x22,
                            0x3A,
                            0x10,
                            'p',
                            'c',
                            'i',
                            'e',
                            1,
                            0,
                            0,
                            0};
    for (auto &b : bridges) {
        UINT8 n[] = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, b.second, b.first};
        p.insert(p.end(), n, n + sizeof n);
    }
    UINT8 sata[] = {MESSAGING_DEVICE_PATH, MSG_SATA_DP, 10, 0, 0, 0, 0, 0, 0, 0};
    p.insert(p.end(), sata, sata + sizeof sata);
    UINT8 end[] = {0x7F, 0xFF, 4, 0};
    p.insert(p.end(), end, end + sizeof end);
    return p;
}

TEST(DiskRank, FallbackPathsBehindTheAsic)
{
    struct {
        std::vector<std::pair<UINT8, UINT8>> bridges;
        UINT32 rank;
    } rows[] = {
        {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 5},
        {{{0, 0}, {0, 0}, {1, 0}, {0, 0}}, 4},
        {{{0, 0}, {0, 0}, {3, 0}, {0, 0}}, 3},
        {{{0, 0}, {0, 0}, {2, 0}, {0, 0}}, 2},
        {{{0, 0}, {0, 0}}, 1},
        {{{0, 0}, {0, 0}, {4, 0}, {0, 0}}, 0},
        {{{0, 0}}, 0},
    };
    for (auto &r : rows) {
        std::vector<UINT8> p = asicSata(r.bridges);
        EXPECT_EQ(r.rank, DiskRulesRank(0x10F, (EFI_DEVICE_PATH_PROTOCOL *)p.data())) << r.bridges.size();
        EXPECT_EQ(0u, DiskRulesRank(0x104, (EFI_DEVICE_PATH_PROTOCOL *)p.data())) << "a board with rows of its own";
    }
}

class DiskRulesTest : public UefiTest {
protected:
    EFI_HANDLE markedDisk()
    {
        EFI_HANDLE h = nullptr;
        UINTN size = sizeof h;
        return EFI_ERROR(gBS->LocateHandle(ByProtocol, &kPolicy, nullptr, &size, &h)) ? nullptr : h;
    }
};

TEST_F(DiskRulesTest, BoardAndOrderChooseTheMarkedDisk)
{
    struct {
        UINT32 straps;
        std::vector<UefiSimAtaSlot> order;
        int marked; // index in order, -1 none
    } rows[] = {
        {4, {UefiSimAtaPrimaryMaster, UefiSimAtaPrimarySlave}, 1},
        {4, {UefiSimAtaPrimarySlave, UefiSimAtaPrimaryMaster}, 0},
        {4, {UefiSimAtaSecondaryMaster, UefiSimAtaPrimaryMaster}, 1},
        {0, {UefiSimAtaPrimarySlave}, -1},
        {0, {UefiSimAtaPrimarySlave, UefiSimAtaPrimaryMaster}, 1},
        {7, {UefiSimAtaSecondaryMaster}, -1},
    };
    int n = 0;
    for (auto &r : rows) {
        SCOPED_TRACE(n);
        UefiSimStop();
        EFI_SYSTEM_TABLE *st = UefiSimStart();
        PbLibInit(UefiSimCoreImage(), st);
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachBoard(tmp.file("flash" + std::to_string(n) + ".bin")));
        UefiSimBoardSetStraps(r.straps);
        ASSERT_EQ(EFI_SUCCESS, DiskRulesEntry(UefiSimCoreImage(), gST));
        std::vector<EFI_HANDLE> disks;
        for (size_t i = 0; i < r.order.size(); i++) {
            std::string img = makeImage(tmp, "d" + std::to_string(n) + "-" + std::to_string(i), 1024 * 1024);
            UefiSimAtaSetup setup;
            EFI_HANDLE d = nullptr;
            ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(img, r.order[i], setup, &d, nullptr));
            disks.push_back(d);
        }
        EXPECT_EQ(r.marked < 0 ? nullptr : disks[r.marked], markedDisk());
        n++;
    }
}

// Every board revision with its disk where the board has it: the disk is marked, also when a
// second disk sits at the chipset's primary master (revisions that boot from the ASIC's port
// leave that one unmarked).
TEST_F(DiskRulesTest, EveryRevisionMarksTheDiskWhereItsBoardHasIt)
{
    for (UINT32 rev = 0; rev < 16; rev++) {
        SCOPED_TRACE(rev);
        UefiSimAtaSlot slot = UefiSimAtaBootSlot(rev);
        bool asic = rev == 1 || rev == 2 || rev == 3 || rev == 6 || rev >= 8;
        EXPECT_EQ(asic ? UefiSimAtaAsicPcie : UefiSimAtaPrimaryMaster, slot);
        UefiSimStop();
        EFI_SYSTEM_TABLE *st = UefiSimStart();
        PbLibInit(UefiSimCoreImage(), st);
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachBoard(tmp.file("rev" + std::to_string(rev) + ".bin")));
        UefiSimBoardSetStraps(rev);
        ASSERT_EQ(EFI_SUCCESS, DiskRulesEntry(UefiSimCoreImage(), gST));
        EFI_HANDLE boot = nullptr, other = nullptr;
        std::string img = makeImage(tmp, "boot" + std::to_string(rev), 1024 * 1024);
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(img, slot, UefiSimAtaSetup(), &boot, nullptr));
        if (asic) {
            std::string second = makeImage(tmp, "second" + std::to_string(rev), 1024 * 1024);
            ASSERT_EQ(EFI_SUCCESS,
                      UefiSimAttachAtaDisk(second, UefiSimAtaPrimaryMaster, UefiSimAtaSetup(), &other, nullptr));
        }
        EXPECT_EQ(boot, markedDisk());
    }
}

} // namespace
