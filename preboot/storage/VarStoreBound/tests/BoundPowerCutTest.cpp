// Random sets, replaces and deletes through IcbVariable with the power cut at random bytes of the
// EEPROM: after each cut the board boots again and every committed value is there; the
// operation that was cut left either the old or the new value.
#include <optional>
#include <random>

#include "BoundRig.h"
#include "PbPowerCut.h"

using namespace pbtest;

namespace {

const EFI_GUID kVendor = {0x5A5A0003, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

typedef std::vector<UINT8> Bytes;

TEST(BoundPowerCut, EveryCommittedValueSurvives)
{
    BoundRig rig;
    rig.boot();
    ASSERT_NE(nullptr, rig.icb);
    ASSERT_EQ(EFI_SUCCESS, rig.set("SoftBoardID", kStoreVendor, 7, u32(0x107)));
    CutModel model;
    std::mt19937 rng(20241228);
    int cuts = 0, ops = 300;
    for (int op = 0; op < ops; ++op) {
        std::string name = "Cut" + std::to_string(rng() % 24);
        bool remove = rng() % 6 == 0;
        Bytes v(1 + rng() % 300);
        for (auto &b : v)
            b = (UINT8)rng();
        bool arm = rng() % 2 == 0;
        if (arm)
            UefiSimEepromCutAfter((long)(rng() % 400));
        EFI_STATUS s = remove ? rig.set(name, kVendor, 0, {}) : rig.set(name, kVendor, 7, v);
        bool cut = UefiSimEepromIsCut();
        UefiSimEepromCutAfter(-1);
        if (!cut) {
            ASSERT_TRUE(s == EFI_SUCCESS || s == EFI_NOT_FOUND || s == EFI_OUT_OF_RESOURCES) << op << " " << s;
            model.finished(name, remove, v, s == EFI_SUCCESS);
            continue;
        }
        ++cuts;
        rig.boot(); // power comes back
        Bytes got;
        std::optional<Bytes> now;
        if (rig.get(name, kVendor, &got) == EFI_SUCCESS)
            now = got;
        ASSERT_TRUE(model.settled(name, remove, v, now)) << "op " << op;
        ASSERT_EQ(model.values.size(), rig.names().size()) << "op " << op;
        for (auto &m : model.values) {
            ASSERT_EQ(EFI_SUCCESS, rig.get(m.first, kVendor, &got)) << "op " << op << " " << m.first;
            ASSERT_EQ(m.second, got) << "op " << op << " " << m.first;
        }
        ASSERT_EQ(EFI_SUCCESS, rig.get("SoftBoardID", kStoreVendor, &got)) << "op " << op;
        ASSERT_EQ(u32(0x107), got);
    }
    EXPECT_GT(cuts, 60);
    RecordProperty("cuts", cuts);
}

} // namespace
