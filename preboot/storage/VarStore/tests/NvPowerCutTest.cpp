// Random sets, replaces and deletes through the variable services, with the power cut at random
// bytes of the flash part: after each cut the board boots again and every committed value is
// there; the operation that was cut left either the old or the new value.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>

#include "PbBoard.h"
#include "PbPowerCut.h"

using namespace pbtest;

namespace {

const EFI_GUID kVendor = {0x5A5A0001, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

typedef std::vector<UINT8> Bytes;

TEST(NvPowerCut, EveryCommittedValueSurvives)
{
    BoardBoot board;
    UefiSimFirmware fw;
    fw.NvBlock = 0x1000; // small blocks: many reclaims
    for (auto &r : fw.Regions)
        if (memcmp(&r.Type, &UefiSimRegionNvram, 16) == 0)
            r.Size = 0x10000;
    board.writeFlash(UefiSimBuildFirmware(fw));
    board.boot({VARSTORE_MODULE});
    ASSERT_EQ(EFI_SUCCESS, board.entries[0]);

    CutModel model;
    std::mt19937 rng(20240611);
    int cuts = 0, boots = 1, ops = 10000;
    for (int op = 0; op < ops; ++op) {
        std::string name = "Cut" + std::to_string(rng() % 40);
        bool remove = rng() % 6 == 0;
        Bytes v(1 + rng() % 180);
        for (auto &b : v)
            b = (UINT8)rng();
        bool arm = rng() % 2 == 0;
        if (arm)
            UefiSimFlashCutAfter((long)(rng() % 300));
        EFI_STATUS s = remove ? setVar(name, kVendor, 0, {}) : setVar(name, kVendor, 7, v);
        bool cut = UefiSimFlashIsCut();
        UefiSimFlashCutAfter(-1);
        if (!cut) {
            ASSERT_TRUE(s == EFI_SUCCESS || s == EFI_NOT_FOUND || s == EFI_OUT_OF_RESOURCES) << op << " " << s;
            model.finished(name, remove, v, s == EFI_SUCCESS);
            continue;
        }
        ++cuts;
        // power comes back; a boot may be cut as well
        for (;;) {
            bool again = rng() % 5 == 0;
            if (again)
                UefiSimFlashCutAfter((long)(rng() % 300));
            board.boot({VARSTORE_MODULE});
            ++boots;
            bool cutAgain = UefiSimFlashIsCut();
            UefiSimFlashCutAfter(-1);
            if (!cutAgain) {
                ASSERT_EQ(EFI_SUCCESS, board.entries[0]) << op;
                break;
            }
        }
        Bytes got;
        std::optional<Bytes> now;
        if (getVar(name, kVendor, &got) == EFI_SUCCESS)
            now = got;
        ASSERT_TRUE(model.settled(name, remove, v, now)) << "op " << op;
        auto names = varNames();
        ASSERT_EQ(model.values.size(), names.size()) << "op " << op;
        for (auto &m : model.values) {
            ASSERT_EQ(EFI_SUCCESS, getVar(m.first, kVendor, &got)) << "op " << op << " " << m.first;
            ASSERT_EQ(m.second, got) << "op " << op << " " << m.first;
        }
    }
    board.boot({VARSTORE_MODULE});
    for (auto &m : model.values) {
        Bytes got;
        ASSERT_EQ(EFI_SUCCESS, getVar(m.first, kVendor, &got)) << m.first;
        EXPECT_EQ(m.second, got) << m.first;
    }
    EXPECT_GT(cuts, 1500);
    RecordProperty("cuts", cuts);
    RecordProperty("boots", boots);
}

} // namespace
