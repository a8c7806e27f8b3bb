// The add-in controller's initialisation: the mode math on identification data, and the driver
// bound to the stand-in's add-in function with its BAR 5 timing.
#include <gtest/gtest.h>

#include "IdeInit.h"
#include "PbTestEnv.h"
#include "UefiAtaPassThru.h"
#include "UefiSimAta.h"

using namespace pbtest;

namespace {

TEST(IdeModes, PioAndUdmaFromIdentification)
{
    struct {
        UINT16 w51, w53, w64, w67, w68, w88;
        BOOLEAN badPio;
        UINT32 badPioMode;
        BOOLEAN badUdma;
        UINT32 badUdmaMode;
        BOOLEAN pioValid;
        UINT32 pio;
        BOOLEAN udmaValid;
        UINT32 udma;
    } rows[] = {
        {0, 0x0007, 0x0003, 120, 120, 0x203F, FALSE, 0, FALSE, 0, TRUE, 4, TRUE, 5},
        {0, 0x0007, 0x0001, 120, 120, 0x0007, FALSE, 0, FALSE, 0, TRUE, 3, TRUE, 2},
        {0, 0x0003, 0x0003, 120, 200, 0x203F, FALSE, 0, FALSE, 0, TRUE, 2, FALSE, 0},
        {0, 0x0003, 0x0003, 120, 300, 0, FALSE, 0, FALSE, 0, TRUE, 1, FALSE, 0}, // at least 1
        {2, 0x0001, 0, 150, 0, 0x0001, FALSE, 0, FALSE, 0, TRUE, 2, FALSE, 0}, // word 51, cycle 150
        {0, 0x0007, 0x0003, 120, 120, 0x203F, TRUE, 3, TRUE, 3, TRUE, 2, TRUE, 2},
        {0, 0x0007, 0x0003, 120, 120, 0x203F, TRUE, 1, TRUE, 0, FALSE, 4, FALSE, 5},
        {0, 0x0007, 0x0003, 120, 120, 0x0001, FALSE, 0, FALSE, 0, TRUE, 4, TRUE, 0},
    };
    for (auto &r : rows) {
        UINT16 id[256] = {};
        id[51] = r.w51;
        id[53] = r.w53;
        id[64] = r.w64;
        id[67] = r.w67;
        id[68] = r.w68;
        id[88] = r.w88;
        EFI_ATA_COLLECTIVE_MODE bad = {}, m;
        bad.PioMode = {r.badPio, r.badPioMode};
        bad.UdmaMode = {r.badUdma, r.badUdmaMode};
        IdeInitModes(id, &bad, &m);
        SCOPED_TRACE(::testing::Message() << std::hex << r.w53 << " " << r.w68 << " " << r.w88);
        EXPECT_EQ(r.pioValid, m.PioMode.Valid);
        if (r.pioValid) {
            EXPECT_EQ(r.pio, m.PioMode.Mode);
        }
        EXPECT_EQ(r.udmaValid, m.UdmaMode.Valid);
        if (r.udmaValid) {
            EXPECT_EQ(r.udma, m.UdmaMode.Mode);
        }
    }
}

class IdeInitDriver : public UefiTest {};

TEST_F(IdeInitDriver, BindsTheAddInFunctionAndProgramsItsTiming)
{
    ASSERT_EQ(EFI_SUCCESS, IdeInitEntry(UefiSimCoreImage(), gST));
    std::string img = makeImage(tmp, "addin.img", 1024 * 1024);
    EFI_HANDLE disk = nullptr, controller = nullptr, chipset = nullptr;
    std::string other = makeImage(tmp, "ich.img", 1024 * 1024);
    ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(other, UefiSimAtaPrimaryMaster, UefiSimAtaSetup(), nullptr, &chipset));
    ASSERT_EQ(EFI_SUCCESS, UefiSimAttachAtaDisk(img, UefiSimAtaAddInMaster, UefiSimAtaSetup(), &disk, &controller));
    gBS->ConnectController(chipset, nullptr, nullptr, FALSE);
    gBS->ConnectController(controller, nullptr, nullptr, FALSE);
    EFI_GUID initGuid = EFI_IDE_CONTROLLER_INIT_PROTOCOL_GUID;
    EFI_IDE_CONTROLLER_INIT_PROTOCOL *init = nullptr;
    EXPECT_EQ(EFI_UNSUPPORTED, gBS->HandleProtocol(chipset, &initGuid, (VOID **)&init)) << "not the add-in function";
    ASSERT_EQ(EFI_SUCCESS, gBS->HandleProtocol(controller, &initGuid, (VOID **)&init));
    EXPECT_EQ(1, init->ChannelCount);
    BOOLEAN enabled = FALSE;
    UINT8 devices = 0;
    EXPECT_EQ(EFI_SUCCESS, init->GetChannelInfo(init, 0, &enabled, &devices));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(1, devices);
    EXPECT_EQ(EFI_INVALID_PARAMETER, init->GetChannelInfo(init, 1, &enabled, &devices));
    EFI_ATA_COLLECTIVE_MODE *modes = nullptr, any = {};
    EXPECT_EQ(EFI_NOT_READY, init->CalculateMode(init, 0, 0, &modes));
    EXPECT_EQ(EFI_NOT_READY, init->SetTiming(init, 0, 0, &any));
    // the identification data the bus driver reads through the pass-through
    EFI_GUID ptGuid = EFI_ATA_PASS_THRU_PROTOCOL_GUID;
    EFI_ATA_PASS_THRU_PROTOCOL *pt = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->HandleProtocol(controller, &ptGuid, (VOID **)&pt));
    EFI_ATA_COMMAND_BLOCK acb = {};
    EFI_ATA_STATUS_BLOCK asb = {};
    UINT16 id[256];
    acb.AtaCommand = 0xEC;
    acb.AtaDeviceHead = 0xE0;
    EFI_ATA_PASS_THRU_COMMAND_PACKET pk = {};
    pk.Acb = &acb;
    pk.Asb = &asb;
    pk.InDataBuffer = id;
    pk.InTransferLength = 512;
    pk.Protocol = EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN;
    ASSERT_EQ(EFI_SUCCESS, pt->PassThru(pt, 0, 0, &pk, nullptr));
    EXPECT_EQ(EFI_INVALID_PARAMETER, init->SubmitData(init, 0, 1, id));
    ASSERT_EQ(EFI_SUCCESS, init->SubmitData(init, 0, 0, id));
    ASSERT_EQ(EFI_SUCCESS, init->CalculateMode(init, 0, 0, &modes));
    EXPECT_TRUE(modes->PioMode.Valid);
    EXPECT_EQ(4u, modes->PioMode.Mode);
    EXPECT_TRUE(modes->UdmaMode.Valid);
    EXPECT_EQ(5u, modes->UdmaMode.Mode);
    EXPECT_EQ(EFI_INVALID_PARAMETER, init->SetTiming(init, 0, 0, nullptr));
    EXPECT_EQ(EFI_SUCCESS, init->SetTiming(init, 0, 0, modes));
    PbFree(modes);
    EXPECT_EQ(1u << 19, UefiSimAtaAddInRegister(0x144));
    EXPECT_EQ(0x8A2C6F01u & 0xFCu, UefiSimAtaAddInRegister(0x14C));
    EXPECT_EQ(EFI_SUCCESS, init->SubmitData(init, 0, 0, nullptr));
    EXPECT_EQ(EFI_NOT_READY, init->CalculateMode(init, 0, 0, &modes));
    EXPECT_EQ(EFI_SUCCESS, gBS->DisconnectController(controller, nullptr, nullptr));
    EXPECT_EQ(EFI_UNSUPPORTED, gBS->HandleProtocol(controller, &initGuid, (VOID **)&init));
}

} // namespace
